#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/core/auth.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/error.hpp>
#include <vestrilo/core/http.hpp>
#include <vestrilo/core/tokens.hpp>

#include "core/core_fixture.hpp"

namespace vestrilo::core {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;
using test::HttpServer;
using test::kClientId;

// The loopback server as the account service: its discovery document names itself as the
// issuer and "/token" as the token endpoint, unless a test says otherwise.
struct AccountService {
    AccountService() {
        test::serve_discovery(server, server.url("/token"));
        auth = test::auth_client(server.url("/"), std::make_unique<test::EmptyStore>(), clock);
    }

    HttpServer server;
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    std::unique_ptr<AuthClient> auth;
};

template <class T>
std::string outcome(const Result<T>& result) {
    return result ? "ok" : error_diagnostic(result.error());
}

TEST(ReadTokenResponse, TurnsEveryReplyIntoATokenOrTheErrorItsCallersActOn) {
    HttpServer server;
    const auto client = *http::make_http_client({http::Timeouts{2s, 2s}});
    struct Case {
        const char* name;
        HttpResponse reply;
        std::string expected;
    };
    const Case cases[] = {
        {"a token", HttpResponse::json(R"({"access_token":"a","expires_in":60})"), "ok"},
        {"201 is a success too", HttpResponse::json(R"({"access_token":"a"})", 201), "ok"},
        {"200 naming invalid_grant without a token",
         HttpResponse::json(R"({"error":"invalid_grant"})"),
         R"(Auth("risposta del server: error decoding response body"))"},
        {"200 with expires_in as a string",
         HttpResponse::json(R"({"access_token":"a","expires_in":"60"})"),
         R"(Auth("risposta del server: error decoding response body"))"},
        {"400 invalid_grant", HttpResponse::json(R"({"error":"invalid_grant"})", 400),
         "Unauthorized"},
        {"401 invalid_grant",
         HttpResponse::json(R"({"error":"invalid_grant","error_description":"x"})", 401),
         "Unauthorized"},
        {"400 another code without a description",
         HttpResponse::json(R"({"error":"invalid_client"})", 400), R"(Auth("invalid_client "))"},
        {"400 with a description",
         HttpResponse::json(R"({"error":"invalid_request","error_description":"manca qualcosa"})",
                            400),
         R"(Auth("invalid_request manca qualcosa"))"},
        {"invalid_grant in other letter case",
         HttpResponse::json(R"({"error":"Invalid_Grant"})", 400), R"(Auth("Invalid_Grant "))"},
        {"401 another code", HttpResponse::json(R"({"error":"invalid_client"})", 401),
         R"(Auth("invalid_client "))"},
        // A bare 400 or 401 is a refused refresh token: what many services answer to one
        // that is dead, replayed or unknown.
        {"400 with an HTML page", HttpResponse::text("<html>no</html>", 400, "text/html"),
         "Unauthorized"},
        {"400 without a body", HttpResponse::status_only(400), "Unauthorized"},
        {"401 without a body", HttpResponse::status_only(401), "Unauthorized"},
        {"401 with plain text", HttpResponse::text("Unauthorized", 401), "Unauthorized"},
        {"400 whose body has neither key", HttpResponse::json(R"({"detail":"x"})", 400),
         "Unauthorized"},
        {"400 whose error is empty", HttpResponse::json(R"({"error":""})", 400), "Unauthorized"},
        {"400 whose error is null", HttpResponse::json(R"({"error":null})", 400), "Unauthorized"},
        // Other refusals without an OAuth error keep their status text.
        {"403 with an HTML page", HttpResponse::text("<html>no</html>", 403, "text/html"),
         R"(Auth("403 Forbidden "))"},
        {"404 without a body", HttpResponse::status_only(404), R"(Auth("404 Not Found "))"},
        {"429 whose body has neither key", HttpResponse::json(R"({"detail":"x"})", 429),
         R"(Auth(" "))"},
        {"403 invalid_grant", HttpResponse::json(R"({"error":"invalid_grant"})", 403),
         "Unauthorized"},
        {"503", HttpResponse::json(R"({"error":"invalid_grant"})", 503),
         R"(Offline("server 503 Service Unavailable"))"},
        {"500", HttpResponse::status_only(500), R"(Offline("server 500 Internal Server Error"))"},
        {"599", HttpResponse::status_only(599), R"(Offline("server 599 <unknown status code>"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("POST", "/token", c.reply);
        http::Request request;
        request.method = http::Method::post;
        request.url = server.url("/token");
        auto reply = client.send(std::move(request));
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(outcome(read_token_response(std::move(*reply))), c.expected);
    }
}

TEST(ReadTokenResponse, ABodyCutShortIsTheServersFaultNotTheTokens) {
    HttpServer server;
    server.route("POST", "/token",
                 HttpResponse::json(R"({"access_token":"segreto-accesso"})").cut_body_at(5));
    const auto client = *http::make_http_client({http::Timeouts{2s, 2s}});
    http::Request request;
    request.method = http::Method::post;
    request.url = server.url("/token");
    auto reply = client.send(std::move(request));
    ASSERT_TRUE(reply.has_value());
    const auto read = read_token_response(std::move(*reply));
    ASSERT_FALSE(read.has_value());
    const auto* auth = read.error().get_if<errors::Auth>();
    ASSERT_NE(auth, nullptr) << error_diagnostic(read.error());
    EXPECT_EQ(auth->text.rfind("risposta del server: ", 0), 0u) << auth->text;
}

TEST(TokenRequest, PostsTheRefreshGrantAsAPublicClient) {
    AccountService service;
    service.server.route("POST", "/token", HttpResponse::json(R"({"access_token":"nuovo"})"));

    ASSERT_EQ(outcome(service.auth->token_request("a b+c/d=é")), "ok");
    const auto sent = service.server.requests_to("/token");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(sent[0].body,
              "grant_type=refresh_token&refresh_token=a+b%2Bc%2Fd%3D%C3%A9&client_id=" +
                  std::string(kClientId));
    EXPECT_FALSE(sent[0].headers.contains("Authorization"));
}

TEST(TokenRequest, KeepsTheSentRefreshTokenUnlessTheReplyRotatesIt) {
    AccountService service;
    struct Case {
        const char* name;
        std::string reply;
        std::string refresh_token;
        std::chrono::seconds lifetime;
    };
    const Case cases[] = {
        {"access token only", R"({"access_token":"nuovo"})", "vecchio", 300s},
        {"rotated", R"({"access_token":"nuovo","refresh_token":"ruotato","expires_in":900})",
         "ruotato", 900s},
        {"rotated to an empty text", R"({"access_token":"nuovo","refresh_token":""})", "", 300s},
        {"refresh token null", R"({"access_token":"nuovo","refresh_token":null})", "vecchio", 300s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.server.route("POST", "/token", HttpResponse::json(c.reply));
        const auto session = service.auth->token_request("vecchio");
        ASSERT_TRUE(session.has_value()) << outcome(session);
        EXPECT_EQ(session->access_token, "nuovo");
        EXPECT_EQ(session->refresh_token, c.refresh_token);
        EXPECT_FALSE(session->claims.has_value());
        EXPECT_EQ(session->expires_at, service.clock->monotonic_now() + c.lifetime);
    }
}

TEST(TokenRequest, ChecksTheIdTokenOfTheReplyWithoutANonce) {
    AccountService service;
    const test::TestKey key;
    const auto exp =
        std::to_string(std::chrono::floor<std::chrono::seconds>(service.clock->wall_now())
                           .time_since_epoch()
                           .count() +
                       600);
    const std::string issuer = service.server.url("");
    struct Case {
        const char* name;
        std::string payload;
        std::string expected;
    };
    const Case cases[] = {
        {"good",
         R"({"iss":")" + issuer + R"(","sub":"u-1","aud":")" + std::string(kClientId) +
             R"(","exp":)" + exp + R"(,"nonce":"qualsiasi","email":"u@example.com"})",
         "ok"},
        {"another audience",
         R"({"iss":")" + issuer + R"(","sub":"u-1","aud":"altro","exp":)" + exp + "}",
         R"(Auth("ID token: destinatario"))"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.server.route("POST", "/token",
                             HttpResponse::json(R"({"access_token":"nuovo","id_token":")" +
                                                test::signed_id_token(key, c.payload) + R"("})"));
        const auto session = service.auth->token_request("vecchio");
        EXPECT_EQ(outcome(session), c.expected);
        if (session) {
            EXPECT_EQ(session->claims, (AccountClaims{"u-1", "u@example.com", std::nullopt}));
        }
    }
}

TEST(TokenRequest, StopsAtDiscoveryAndAtATokenEndpointItCannotSendTo) {
    struct Case {
        const char* name;
        std::optional<HttpResponse> document;  // none: the usual one
        std::string token_endpoint;            // "": the usual one
        std::string expected;
    };
    const Case cases[] = {
        {"discovery answered 503", HttpResponse::status_only(503), "",
         R"(Offline("server 503 Service Unavailable"))"},
        {"discovery answered 401", HttpResponse::status_only(401), "", "Unauthorized"},
        {"a relative token endpoint", std::nullopt, "/token", "Offline"},
        {"a token endpoint of another scheme", std::nullopt, "ftp://127.0.0.1/token", "Offline"},
        {"a token endpoint with no host", std::nullopt, "https:///token", "Offline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountService service;
        service.server.route("POST", "/token", HttpResponse::json(R"({"access_token":"nuovo"})"));
        if (c.document)
            service.server.route("GET", "/.well-known/openid-configuration", *c.document);
        if (!c.token_endpoint.empty()) test::serve_discovery(service.server, c.token_endpoint);
        const auto session = service.auth->token_request("vecchio");
        ASSERT_FALSE(session.has_value());
        const auto diagnostic = error_diagnostic(session.error());
        EXPECT_EQ(diagnostic.substr(0, c.expected.size()), c.expected) << diagnostic;
        EXPECT_EQ(service.server.count("/token"), 0u);
    }
}

TEST(TokenRequest, AnUnreachableTokenEndpointIsOffline) {
    AccountService service;
    const test::RefusedPort refused;
    test::serve_discovery(service.server, refused.url("/token"));
    const auto session = service.auth->token_request("vecchio");
    ASSERT_FALSE(session.has_value());
    EXPECT_TRUE(session.error().is<errors::Offline>()) << error_diagnostic(session.error());
}

}  // namespace
}  // namespace vestrilo::core
