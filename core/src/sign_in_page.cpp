#include "vestrilo/core/sign_in_page.hpp"

#include <sys/socket.h>

#include <string>

#include <vestrilo/base/files.hpp>
#include <vestrilo/base/text.hpp>

namespace vestrilo::core {
namespace {

constexpr std::string_view kSuccessColour = "#25bdb2";
constexpr std::string_view kFailureColour = "#ff8a7a";

std::string_view phrase(std::uint16_t status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        default:
            return "Not Found";
    }
}

}  // namespace

std::string result_page(const SignInPageTexts& texts, bool success) {
    const std::string colour(success ? kSuccessColour : kFailureColour);
    const std::string& title = success ? texts.title_ok : texts.title_error;
    const std::string& body = success ? texts.body_ok : texts.body_error;
    std::string page;
    page += "<!doctype html><html lang=\"" + base::text::escape_markup(texts.lang) + "\"><head>";
    page += "<meta charset=\"utf-8\">";
    page += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
    page += "<title>Vestrilo</title><style>\n";
    page +=
        "html,body{margin:0;height:100%;background:#0a1528;color:#f4f7fb;font-family:Manrope,"
        "\"Segoe UI\",system-ui,sans-serif}\n";
    page +=
        "main{min-height:100%;display:grid;place-items:center;padding:24px;box-sizing:border-"
        "box}\n";
    page +=
        ".card{max-width:440px;text-align:center;background:#10284a;border:1px solid "
        "rgba(201,214,232,.14);border-radius:16px;padding:40px 32px}\n";
    page += ".dot{width:14px;height:14px;border-radius:50%;background:" + colour +
            ";margin:0 auto 20px;box-shadow:0 0 24px " + colour + "}\n";
    page +=
        "h1{font-size:1.4rem;margin:0 0 10px;font-weight:800;letter-spacing:-.01em}p{margin:0;"
        "color:#a9b8cd;line-height:1.6}\n";
    page += ".brand{margin-top:28px;font-weight:800;letter-spacing:.02em;color:#ffb547}\n";
    page += "</style></head><body><main><div class=\"card\"><div class=\"dot\"></div>";
    page += "<h1>" + base::text::escape_markup(title) + "</h1>";
    page += "<p>" + base::text::escape_markup(body) + "</p>";
    page += "<div class=\"brand\">Vestrilo</div></div></main></body></html>";
    return page;
}

std::string reply_head(std::uint16_t status, std::size_t body_bytes) {
    std::string head =
        "HTTP/1.1 " + std::to_string(status) + " " + std::string(phrase(status)) + "\r\n";
    head += "Content-Type: text/html; charset=utf-8\r\n";
    head += "Content-Length: " + std::to_string(body_bytes) + "\r\n";
    head += "Cache-Control: no-store\r\n";
    head += "Referrer-Policy: no-referrer\r\n";
    head += "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n";
    head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

void send_reply(int connection, std::uint16_t status, std::string_view body) {
    // Outcomes deliberately dropped: a browser that went away is no failure of the sign-in.
    (void)base::files::write_all(connection, reply_head(status, body.size()));
    if (!body.empty()) (void)base::files::write_all(connection, body);
    (void)::shutdown(connection, SHUT_WR);
}

}  // namespace vestrilo::core
