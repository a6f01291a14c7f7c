/*
 * Turns a request's query or form body into a `Params`, and fills a response with a complete HTML
 * page. Both readers hand their name and value pairs to one collector, which notices a repeated
 * name.
 */
#include "web.hpp"

#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/text.hpp>
#include <vestrilo/core/sign_in_page.hpp>

namespace vestrilo::devstore {

namespace {

Params collect(auto&& pairs) {
    Params params;
    for (auto&& [name, value] : pairs) {
        // The pairs still hold repeats, and `added` is false when the name was already in the map:
        // "a=1&a=2" leaves a = "2" and `single` false.
        auto [where, added] = params.values.insert_or_assign(name, value);
        if (!added) params.single = false;
    }
    return params;
}

}  // namespace

const std::string& Params::get(std::string_view name) const {
    // Static, so that the reference returned for an absent name outlives the call; a found value
    // lives only as long as its Params.
    static const std::string kNone;
    const auto found = values.find(name);
    return found == values.end() ? kNone : found->second;
}

Params query_params(const httplib::Request& request) {
    return collect(request.params);
}

Params form_params(const httplib::Request& request) {
    const std::string type = request.get_header_value("Content-Type");
    // Drops parameters such as "; charset=utf-8". Without a ";", find gives npos and substr keeps
    // the whole value.
    const std::string_view bare = std::string_view(type).substr(0, type.find(';'));
    // The body is decoded whatever its type, so values may be present while `form` is false;
    // callers have to look at both.
    Params params = collect(base::encoding::form_decode_pairs(request.body));
    params.form = bare == "application/x-www-form-urlencoded";
    return params;
}

void html_page(httplib::Response& response, int status, std::string_view title,
               std::string_view body) {
    std::string page = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">";
    page += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
    page += "<title>" + base::text::escape_markup(title) + "</title><style>";
    page +=
        "body{margin:0;min-height:100vh;display:grid;place-items:center;background:#0a1528;"
        "color:#f4f7fb;font-family:system-ui,sans-serif}"
        "main{background:#10284a;border-radius:16px;padding:32px;min-width:320px}"
        "label{display:block;margin:12px 0}input{display:block;width:100%;margin-top:4px;"
        "padding:8px;box-sizing:border-box}button{margin:12px 8px 0 0;padding:8px 16px}"
        ".error{color:#ffb4a8}";
    page += "</style></head><body><main><h1>" + base::text::escape_markup(title) + "</h1>";
    page += body;
    page += "</main></body></html>";
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Frame-Options", "DENY");
    // The inline style block above needs 'unsafe-inline'. A form can still be submitted, since
    // default-src does not govern form targets.
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
    response.set_content(page, "text/html; charset=utf-8");
}

}  // namespace vestrilo::devstore
