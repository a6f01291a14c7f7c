/*
 * Drives the fetch of the OpenID configuration document through a real HTTP client against
 * loopback servers. A call to fetch_discovery checks the status, the body and the issuer of the
 * reply, then keeps a good document in a cell of the client and returns a pointer to it; a failure
 * is returned but not kept. Where callers must overlap, a gate holds back the head of the reply
 * until the others are seen waiting at the cell. Because a success stays in its client, the tests
 * that run through a table build a new client for each case.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vestrilo/core/auth.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/discovery.hpp>
#include <vestrilo/core/error.hpp>
#include <vestrilo/core/http.hpp>

#include "core/core_fixture.hpp"

namespace vestrilo::core {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::HttpResponse;
using test::HttpServer;

constexpr std::string_view kDocumentPath = "/.well-known/openid-configuration";

// Discovery reads no token; a store that holds nothing is all the client needs.
std::unique_ptr<AuthClient> client_for(std::string_view issuer) {
    return test::auth_client(issuer, std::make_unique<test::EmptyStore>(),
                             std::make_shared<test::FakeClock>());
}

// The token endpoint is only carried along in the document; no test here sends a request to it.
std::string document(std::string_view issuer) {
    return test::discovery_document(issuer, std::string(issuer) + "/token");
}

// Turns success and failure into one text, so a single comparison covers both and a mismatch
// prints the error itself.
std::string outcome(const Result<const Discovery*>& result) {
    return result ? "ok" : error_diagnostic(result.error());
}

TEST(FetchDiscovery, AsksTheRootOfABareOriginIssuerOnceAndKeepsTheDocument) {
    HttpServer server;
    const std::string issuer = server.url("");
    server.route("GET", std::string(kDocumentPath),
                 HttpResponse::json(R"({"issuer":")" + issuer +
                                    R"(","authorization_endpoint":"a","token_endpoint":"t",)"
                                    R"("revocation_endpoint":"r","end_session_endpoint":"e"})"));
    const auto auth = client_for(issuer);

    const auto first = auth->fetch_discovery();
    ASSERT_TRUE(first.has_value()) << outcome(first);
    // The fields stand in the order of the struct, with the end of session before the revocation,
    // while the reply lists those two the other way round. Texts such as "a" pass because the
    // fetch does not require the endpoints to be full addresses.
    EXPECT_EQ(**first, (Discovery{issuer, "a", "t", "e", "r"}));
    const auto request = server.last_request();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->method, "GET");
    EXPECT_EQ(request->target, kDocumentPath);
    EXPECT_FALSE(request->headers.contains("Authorization"));
    EXPECT_TRUE(request->body.empty());

    // Served from the cell: no request, even with the account service gone.
    server.stop_accepting();
    const auto again = auth->fetch_discovery();
    ASSERT_TRUE(again.has_value());
    // These are pointers, so equality means the same kept object and not merely equal contents.
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(FetchDiscovery, AnIssuerWithAPathHasItsDocumentBesideTheLastSegment) {
    HttpServer server;
    struct Case {
        std::string issuer;
        std::string path;
    };
    // The document's path is resolved relative to the issuer, which replaces what follows the last
    // "/". With "/realms/x/" nothing follows it and x stays; with "/realms/x" the x itself is
    // replaced.
    const Case cases[] = {
        {server.url("/realms/x/"), "/realms/x/.well-known/openid-configuration"},
        {server.url("/realms/x"), "/realms/.well-known/openid-configuration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.issuer);
        // Without this the first case's route would still answer under "/realms/x/", and a wrong
        // path in the second case could go unnoticed.
        server.clear_routes();
        server.route("GET", c.path, HttpResponse::json(document(c.issuer)));
        EXPECT_EQ(outcome(client_for(c.issuer)->fetch_discovery()), "ok");
    }
}

TEST(FetchDiscovery, ConcurrentCallersCauseOneRequestAndShareTheDocument) {
    HttpServer server;
    const std::string issuer = server.url("");
    auto held = std::make_shared<test::Gate>();
    server.route("GET", std::string(kDocumentPath),
                 HttpResponse::json(document(issuer)).hold_head(held));
    const auto auth = client_for(issuer);

    constexpr int kCallers = 6;
    // Sized before the threads start, so each one writes its own element and the vector never
    // moves; an element still empty afterwards means its caller stored nothing.
    std::vector<std::optional<Result<const Discovery*>>> results(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] { results[i] = auth->fetch_discovery(); });
    ASSERT_TRUE(held->wait_until_reached(1));
    // Everyone but the fetcher queues at the cell's gate before the reply is let go.
    ASSERT_TRUE(eventually([&] { return auth->discovery_waiting() == kCallers - 1; }));
    held->open();
    for (auto& caller : callers)
        caller.join();

    EXPECT_EQ(server.request_count(), 1u);
    for (const auto& result : results) {
        ASSERT_TRUE(result.has_value() && result->has_value());
        EXPECT_EQ(**result, *results.front().value());
    }
}

TEST(FetchDiscovery, AFailureIsNotKeptAndTheNextCallerFetchesAgain) {
    HttpServer server;
    const std::string issuer = server.url("");
    server.route("GET", std::string(kDocumentPath),
                 test::respond_in_order(
                     {HttpResponse::status_only(503), HttpResponse::json(document(issuer))}));
    const auto auth = client_for(issuer);

    EXPECT_EQ(outcome(auth->fetch_discovery()), R"(Offline("server 503 Service Unavailable"))");
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(outcome(auth->fetch_discovery()), "ok");
    EXPECT_EQ(outcome(auth->fetch_discovery()), "ok");
    // Three calls, two requests: the 503, the good document, and then an answer from the cell.
    EXPECT_EQ(server.request_count(), 2u);
}

TEST(FetchDiscovery, WhenTheFetchOfTheFirstCallerFailsTheNextWaiterFetchesItself) {
    HttpServer server;
    const std::string issuer = server.url("");
    auto held = std::make_shared<test::Gate>();
    // Only the first reply is held; the second goes out at once, when a waiter takes over the
    // fetch.
    server.route("GET", std::string(kDocumentPath),
                 test::respond_in_order({HttpResponse::status_only(503).hold_head(held),
                                         HttpResponse::json(document(issuer))}));
    const auto auth = client_for(issuer);

    constexpr int kCallers = 4;
    std::vector<std::optional<Result<const Discovery*>>> results(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] { results[i] = auth->fetch_discovery(); });
    ASSERT_TRUE(held->wait_until_reached(1));
    ASSERT_TRUE(eventually([&] { return auth->discovery_waiting() == kCallers - 1; }));
    held->open();
    for (auto& caller : callers)
        caller.join();

    int failures = 0;
    for (const auto& result : results) {
        ASSERT_TRUE(result.has_value());
        if (!result->has_value()) ++failures;
    }
    // Of the four callers the first gets the 503, one waiter fetches again, and the other two are
    // served from the cell. The error therefore reaches one caller only, and two requests are
    // enough.
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(server.request_count(), 2u);
}

TEST(FetchDiscovery, ChecksTheStatusTheDocumentAndTheIssuer) {
    HttpServer server;
    // The client is given the issuer with its trailing slash, while most documents below name it
    // without one, so the "ok" cases also show that trailing slashes do not count in the
    // comparison.
    const std::string issuer = server.url("/");
    const std::string bare = server.url("");
    struct Case {
        const char* name;
        HttpResponse reply;
        std::string expected;
    };
    // The letter case row differs from the expected issuer only in its scheme, "HTTP" for "http",
    // and is still refused. Among the statuses, 401 and 404 have errors of their own, 503 and 599
    // count as offline, and 418 falls to the general server error.
    const Case cases[] = {
        {"issuer without a trailing slash", HttpResponse::json(document(bare)), "ok"},
        {"issuer with extra trailing slashes", HttpResponse::json(document(bare + "///")), "ok"},
        {"issuer in other letter case",
         HttpResponse::json(document("HTTP://127.0.0.1:" + std::to_string(server.port()))),
         R"(Auth("emittente diverso da quello atteso"))"},
        {"another issuer", HttpResponse::json(document("https://id.altro.invalid")),
         R"(Auth("emittente diverso da quello atteso"))"},
        {"without the optional endpoints", HttpResponse::json(document(bare)), "ok"},
        {"without token_endpoint",
         HttpResponse::json(R"({"issuer":")" + bare + R"(","authorization_endpoint":"a"})"),
         R"(Auth("configurazione OIDC: error decoding response body"))"},
        {"an HTML page", HttpResponse::text("<html>ciao</html>", 200, "text/html"),
         R"(Auth("configurazione OIDC: error decoding response body"))"},
        {"401", HttpResponse::status_only(401), "Unauthorized"},
        {"404", HttpResponse::status_only(404), R"(NotFound(""))"},
        {"503", HttpResponse::status_only(503), R"(Offline("server 503 Service Unavailable"))"},
        {"599", HttpResponse::status_only(599), R"(Offline("server 599 <unknown status code>"))"},
        {"418", HttpResponse::status_only(418), R"(Server { status: 418, message: "" })"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("GET", std::string(kDocumentPath), c.reply);
        // A client reused from an earlier "ok" case would answer from its cell and never see this
        // reply.
        EXPECT_EQ(outcome(client_for(issuer)->fetch_discovery()), c.expected);
    }
}

TEST(FetchDiscovery, ABodyCutShortIsAnUnreadableDocument) {
    HttpServer server;
    const std::string issuer = server.url("");
    // Ten bytes end inside the opening of the JSON object, so what arrives cannot be parsed as a
    // document.
    server.route("GET", std::string(kDocumentPath),
                 HttpResponse::json(document(issuer)).cut_body_at(10));
    const auto result = client_for(issuer)->fetch_discovery();
    ASSERT_FALSE(result.has_value());
    const auto* auth = result.error().get_if<errors::Auth>();
    ASSERT_NE(auth, nullptr) << error_diagnostic(result.error());
    // Only the start of the text is fixed, since the rest tells how the reading failed. The next
    // check makes sure that this detail does not carry the server's address into the message.
    EXPECT_EQ(auth->text.rfind("configurazione OIDC: ", 0), 0u) << auth->text;
    EXPECT_EQ(auth->text.find("127.0.0.1"), std::string::npos) << auth->text;
}

TEST(FetchDiscovery, AnUnreachableServiceIsOfflineWithoutItsAddress) {
    const test::RefusedPort refused;
    const auto auth = client_for(refused.url(""));
    const auto result = auth->fetch_discovery();
    ASSERT_FALSE(result.has_value());
    const auto* offline = result.error().get_if<errors::Offline>();
    ASSERT_NE(offline, nullptr) << error_diagnostic(result.error());
    // The port number is searched for because it would show up in the text if the address had been
    // copied into it.
    EXPECT_EQ(offline->text.find(std::to_string(refused.port())), std::string::npos)
        << offline->text;
}

}  // namespace
}  // namespace vestrilo::core
