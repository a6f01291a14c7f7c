#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/files.hpp>
#include <vestrilo/core/error.hpp>
#include <vestrilo/core/sign_in.hpp>
#include <vestrilo/core/sign_in_page.hpp>

namespace vestrilo::core {
namespace {

const SignInPageTexts kTexts{"it", "Accesso riuscito", "Puoi tornare al launcher.",
                             "Accesso non riuscito", "Riprova dal launcher."};

TEST(ResultPage, IsTheWholePageWithTheOutcomesTextsAndColour) {
    const std::string style =
        "<style>\n"
        "html,body{margin:0;height:100%;background:#0a1528;color:#f4f7fb;font-family:Manrope,"
        "\"Segoe UI\",system-ui,sans-serif}\n"
        "main{min-height:100%;display:grid;place-items:center;padding:24px;box-sizing:border-box}"
        "\n"
        ".card{max-width:440px;text-align:center;background:#10284a;border:1px solid "
        "rgba(201,214,232,.14);border-radius:16px;padding:40px 32px}\n"
        ".dot{width:14px;height:14px;border-radius:50%;background:#25bdb2;margin:0 auto "
        "20px;box-shadow:0 0 24px #25bdb2}\n"
        "h1{font-size:1.4rem;margin:0 0 10px;font-weight:800;letter-spacing:-.01em}p{margin:0;"
        "color:#a9b8cd;line-height:1.6}\n"
        ".brand{margin-top:28px;font-weight:800;letter-spacing:.02em;color:#ffb547}\n"
        "</style>";
    const std::string expected =
        "<!doctype html><html lang=\"it\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
        "content=\"width=device-width,initial-scale=1\"><title>Vestrilo</title>" +
        style +
        "</head><body><main><div class=\"card\"><div class=\"dot\"></div><h1>Accesso "
        "riuscito</h1><p>Puoi tornare al launcher.</p><div "
        "class=\"brand\">Vestrilo</div></div></main></body></html>";
    EXPECT_EQ(result_page(kTexts, true), expected);

    const std::string failure = result_page(kTexts, false);
    EXPECT_NE(failure.find("<h1>Accesso non riuscito</h1><p>Riprova dal launcher.</p>"),
              std::string::npos);
    EXPECT_NE(failure.find("background:#ff8a7a;margin:0 auto 20px;box-shadow:0 0 24px #ff8a7a}"),
              std::string::npos);
    EXPECT_EQ(failure.find("#25bdb2"), std::string::npos);
    EXPECT_NE(failure.back(), '\n');
}

TEST(ResultPage, EscapesTheLanguageTitleAndBodyInEveryLanguage) {
    const SignInPageTexts hostile{"it\" onload=\"x", "A & <b>", "\"quoted\" l'ok", "", ""};
    const std::string page = result_page(hostile, true);
    EXPECT_NE(page.find("<html lang=\"it&quot; onload=&quot;x\">"), std::string::npos);
    EXPECT_NE(page.find("<h1>A &amp; &lt;b&gt;</h1>"), std::string::npos);
    EXPECT_NE(page.find("<p>&quot;quoted&quot; l'ok</p>"), std::string::npos);

    // The five interface languages, as the front end hands their texts over.
    const SignInPageTexts languages[] = {
        {"it", "Accesso riuscito", "Torna al launcher", "Accesso non riuscito", "Riprova"},
        {"en", "Signed in", "Back to the launcher", "Sign-in failed", "Try again"},
        {"de", "Angemeldet", "Zurück zum Launcher", "Anmeldung fehlgeschlagen", "Erneut"},
        {"fr", "Connecté", "Retour au « launcher »", "Échec de connexion", "Réessayez"},
        {"es", "Sesión iniciada", "Vuelve al launcher", "Inicio fallido", "Inténtalo"},
    };
    for (const auto& texts : languages) {
        SCOPED_TRACE(texts.lang);
        const std::string ok = result_page(texts, true);
        EXPECT_NE(ok.find("lang=\"" + texts.lang + "\""), std::string::npos);
        EXPECT_NE(ok.find("<h1>" + texts.title_ok + "</h1><p>" + texts.body_ok + "</p>"),
                  std::string::npos);
        const std::string error = result_page(texts, false);
        EXPECT_NE(error.find("<h1>" + texts.title_error + "</h1><p>" + texts.body_error + "</p>"),
                  std::string::npos);
    }
}

// What the other end of a connection receives from send_reply, through a real socket pair.
std::string received(std::uint16_t status, std::string_view body) {
    std::array<int, 2> pair{};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()), 0);
    const base::files::UniqueFd ours(pair[0]);
    const base::files::UniqueFd theirs(pair[1]);
    send_reply(ours.get(), status, body);
    std::string bytes;
    std::array<std::uint8_t, 4096> buffer{};
    for (;;) {
        const auto got =
            base::files::read_some(theirs.get(), buffer, base::files::Interrupted::retry);
        if (!got || *got == 0) break;  // the sending side was shut down after the body
        bytes.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    return bytes;
}

TEST(SendReply, WritesTheStatusLineSixHeadersAndTheBodyThenShutsDown) {
    const std::string headers =
        "Content-Type: text/html; charset=utf-8\r\n"
        "Content-Length: {}\r\n"
        "Cache-Control: no-store\r\n"
        "Referrer-Policy: no-referrer\r\n"
        "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n"
        "Connection: close\r\n\r\n";
    const auto with_length = [&](std::string_view length) {
        std::string text = headers;
        text.replace(text.find("{}"), 2, length);
        return text;
    };
    struct Case {
        const char* name;
        std::uint16_t status;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {"200 with a page", 200, "<p>ok</p>",
         "HTTP/1.1 200 OK\r\n" + with_length("9") + "<p>ok</p>"},
        {"400 empty", 400, "", "HTTP/1.1 400 Bad Request\r\n" + with_length("0")},
        {"404 empty", 404, "", "HTTP/1.1 404 Not Found\r\n" + with_length("0")},
        {"any other status is sent as Not Found", 500, "",
         "HTTP/1.1 500 Not Found\r\n" + with_length("0")},
        {"the length counts bytes", 200, "è", "HTTP/1.1 200 OK\r\n" + with_length("2") + "è"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(received(c.status, c.body), c.expected);
    }
    const std::string page = result_page({"it", "Già fatto", "", "", ""}, true);
    const std::string reply = received(200, page);
    EXPECT_NE(reply.find("Content-Length: " + std::to_string(page.size()) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(reply.substr(reply.size() - page.size()), page);
}

TEST(PkceChallenge, IsS256AsInTheExampleOfRfc7636) {
    // RFC 7636 appendix B.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    EXPECT_EQ(pkce_challenge(random_token(32)).size(), 43U);
}

TEST(RandomToken, IsUrlSafeBase64OfFreshBytes) {
    struct Case {
        std::size_t bytes;
        std::size_t characters;
    };
    const Case cases[] = {{0, 0}, {1, 2}, {24, 32}, {32, 43}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string token = random_token(c.bytes);
        EXPECT_EQ(token.size(), c.characters);
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123"
                                          "456789-_"),
                  std::string::npos);
        const auto decoded = base::encoding::base64url_decode(token);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->size(), c.bytes);
    }
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i)
        seen.insert(random_token(24));
    EXPECT_EQ(seen.size(), 64U);
}

TEST(AuthorizationAddress, AppendsThePairsInOrderAfterTheEndpointsOwnQuery) {
    const AuthorizationRequest request{
        "100000000000000001", "http://127.0.0.1:4321/auth/callback", "st", "no", "ch", "pt BR"};
    const std::string pairs =
        "client_id=100000000000000001&redirect_uri=http%3A%2F%2F127.0.0.1%3A4321%2Fauth%"
        "2Fcallback&response_type=code&scope=openid+profile+email+offline_access&state=st&nonce="
        "no&code_challenge=ch&code_challenge_method=S256&ui_locales=pt+BR";
    struct Case {
        const char* name;
        std::string_view endpoint;
        std::string expected;
    };
    const Case cases[] = {
        {"no query", "https://id.example/auth", "https://id.example/auth?" + pairs},
        {"a query of its own", "https://id.example/auth?tenant=a",
         "https://id.example/auth?tenant=a&" + pairs},
        {"an empty query", "https://id.example/auth?", "https://id.example/auth?" + pairs},
        {"a fragment stays last", "https://id.example/auth#x",
         "https://id.example/auth?" + pairs + "#x"},
        {"not an address", "/auth", "Auth(\"indirizzo di accesso: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto address = authorization_address(c.endpoint, request);
        if (address)
            EXPECT_EQ(*address, c.expected);
        else
            EXPECT_EQ(error_diagnostic(address.error()).rfind(c.expected, 0), 0U)
                << error_diagnostic(address.error());
    }
}

TEST(RequestTarget, TakesTheTargetOfAGetLineOnly) {
    struct Case {
        const char* name;
        std::string_view head;
        std::string_view target;
    };
    const Case cases[] = {
        {"a GET", "GET /auth/callback?a=1 HTTP/1.1\r\nHost: x\r\n\r\n", "/auth/callback?a=1"},
        {"no version", "GET /x\r\n\r\n", "/x"},
        {"no line feed at all", "GET /x HTTP/1.1", "/x"},
        {"trailing white space", "GET /x \t\r\n", "/x"},
        {"a POST", "POST /auth/callback HTTP/1.1\r\n\r\n", ""},
        {"get in lower case", "get /x HTTP/1.1\r\n\r\n", ""},
        {"no target", "GET\r\n\r\n", ""},
        {"two spaces: an empty target", "GET  /x HTTP/1.1\r\n\r\n", ""},
        {"a target without its slash", "GET x HTTP/1.1\r\n\r\n", ""},
        {"an absolute target", "GET http://127.0.0.1/x HTTP/1.1\r\n\r\n", ""},
        {"not UTF-8", "GET /\xFF HTTP/1.1\r\n\r\n", ""},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(request_target(c.head), c.target);
    }
}

TEST(IsLoopbackPeer, AcceptsOnly127Slash8AndColonColon1) {
    const auto v4 = [](const char* text) {
        sockaddr_storage peer{};
        auto& address = reinterpret_cast<sockaddr_in&>(peer);
        address.sin_family = AF_INET;
        EXPECT_EQ(::inet_pton(AF_INET, text, &address.sin_addr), 1);
        return peer;
    };
    const auto v6 = [](const char* text) {
        sockaddr_storage peer{};
        auto& address = reinterpret_cast<sockaddr_in6&>(peer);
        address.sin6_family = AF_INET6;
        EXPECT_EQ(::inet_pton(AF_INET6, text, &address.sin6_addr), 1);
        return peer;
    };
    struct Case {
        const char* name;
        sockaddr_storage peer;
        bool loopback;
    };
    sockaddr_storage unix_peer{};
    unix_peer.ss_family = AF_UNIX;
    const Case cases[] = {
        {"127.0.0.1", v4("127.0.0.1"), true},
        {"127.255.0.9", v4("127.255.0.9"), true},
        {"10.0.0.1", v4("10.0.0.1"), false},
        {"128.0.0.1", v4("128.0.0.1"), false},
        {"0.0.0.0", v4("0.0.0.0"), false},
        {"::1", v6("::1"), true},
        {"::ffff:127.0.0.1", v6("::ffff:127.0.0.1"), true},
        {"::ffff:192.168.1.1", v6("::ffff:192.168.1.1"), false},
        {"fe80::1", v6("fe80::1"), false},
        {"a Unix socket", unix_peer, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_loopback_peer(c.peer), c.loopback);
    }
}

}  // namespace
}  // namespace vestrilo::core
