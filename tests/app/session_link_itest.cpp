// The session restore at start-up against a loopback account service (discovery and token
// endpoint). The refresh token is kept by an in-memory store here: the real `Keychain` has its
// own tests, and what matters is what the restore asks of the store and when.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <vestrilo/base/encoding.hpp>
#include <vestrilo/core/error.hpp>

#include "core/core_fixture.hpp"
#include "vestrilo/app/session_link.hpp"

namespace vestrilo::app {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;
using test::kClientId;

// One account service with the session under test. The session is built in the constructor's body
// because it needs the server's address, the clock and the store; declared last, it is also
// destroyed before them.
struct AccountService {
    AccountService() {
        test::serve_discovery(server, server.url("/token"));
        // The session owns its `MemoryStore`, but the token lives in the shared `StoreState`, so a
        // test can set it beforehand and read it afterwards without going through the session.
        session = std::make_unique<AccountSession>(
            test::config_with_issuer(server.url("/")),
            *core::http::make_http_client({core::http::Timeouts{2s, 2s}}),
            std::make_unique<test::MemoryStore>(store), clock);
    }

    // An unsigned ID token for the client, valid an hour past the fake clock's time.
    std::string id_token(std::string_view subject) const {
        // Reckoned from the fake clock, the same one the session holds, so the token's validity
        // does not depend on the real time.
        const auto exp = std::chrono::floor<std::chrono::seconds>(clock->wall_now() + 1h)
                             .time_since_epoch()
                             .count();
        // The JSON is put together as plain text, so a subject must not contain characters that
        // need escaping.
        const std::string payload = R"({"iss":")" + server.url("") + R"(","sub":")" +
                                    std::string(subject) + R"(","aud":")" + std::string(kClientId) +
                                    R"(","exp":)" + std::to_string(exp) +
                                    R"(,"email":"ada@example.invalid","name":"Ada"})";
        // Two encoded parts joined by a dot, header and claims, with no signature part after them.
        return base::encoding::base64url_encode(std::string_view(R"({"alg":"none"})")) + "." +
               base::encoding::base64url_encode(std::string_view(payload));
    }

    test::HttpServer server;
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    std::shared_ptr<test::StoreState> store = std::make_shared<test::StoreState>();
    std::unique_ptr<AccountSession> session;
};

// Turns the variant into text that a table can hold. `std::get` throws on any other alternative,
// so a new kind of outcome would fail here rather than pass for a failure.
std::string kind_of(const RestoreOutcome& outcome) {
    if (std::holds_alternative<RestoredSession>(outcome)) return "restored";
    if (std::holds_alternative<NoSession>(outcome)) return "no session";
    return "failed: " + std::string(core::error_code(std::get<RestoreFailed>(outcome).error));
}

TEST(SessionRestore, TellsTheThreeOutcomesApartAndKeepsTheStoreRight) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool store_fails;
        std::optional<HttpResponse> token_reply;  // none: the endpoint is never asked
        std::string outcome;
        std::optional<std::string> stored_after;
        bool refreshed;  // a token request was sent
    };
    // What sets the rows apart is the fate of "r-1". A refusal by the service deletes it and
    // counts as no session, a 503 keeps it and reports a failure, and a rotated token replaces it.
    // A store that cannot be read also counts as no session, but nothing is deleted.
    const Case cases[] = {
        {"nothing stored", std::nullopt, false, std::nullopt, "no session", std::nullopt, false},
        {"the store fails", "r-1", true, std::nullopt, "no session", "r-1", false},
        {"the service refuses the token", "r-1", false,
         HttpResponse::json(R"({"error":"invalid_grant"})", 400), "no session", std::nullopt, true},
        {"the service fails", "r-1", false, HttpResponse::status_only(503), "failed: offline",
         "r-1", true},
        {"accepted, with a rotated token", "r-1", false,
         HttpResponse::json(R"({"access_token":"a-2","refresh_token":"r-2","expires_in":900})"),
         "restored", "r-2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountService service;
        service.store->token = c.stored;
        if (c.store_fails) service.store->get_fails = core::Error::config("portachiavi: bloccato");
        // Without a route the row expects no token request at all, which the count at its end
        // confirms.
        if (c.token_reply) service.server.route("POST", "/token", *c.token_reply);

        const auto outcome = service.session->restore_session();
        EXPECT_EQ(kind_of(outcome), c.outcome);
        service.store->get_fails.reset();
        EXPECT_EQ(service.store->token, c.stored_after);
        EXPECT_EQ(service.server.count("/token"), c.refreshed ? 1U : 0U);
    }
}

TEST(SessionRestore, ARestoredSessionCarriesItsClaimsAndServesTheNextToken) {
    struct Case {
        const char* name;
        bool with_id_token;
        std::optional<core::AccountClaims> claims;
    };
    const Case cases[] = {
        {"with an ID token", true,
         core::AccountClaims{"utente-7", "ada@example.invalid", std::string("Ada")}},
        {"without one", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountService service;
        service.store->token = "r-1";
        // Left open here and closed when the route is set, so the ID token can be added in
        // between. The reply brings no new refresh token, which is why "r-1" is still stored at
        // the end.
        std::string reply = R"({"access_token":"a-2","expires_in":900)";
        if (c.with_id_token) reply += R"(,"id_token":")" + service.id_token("utente-7") + "\"";
        service.server.route("POST", "/token", HttpResponse::json(reply + "}"));

        const auto outcome = service.session->restore_session();
        ASSERT_TRUE(std::holds_alternative<RestoredSession>(outcome)) << kind_of(outcome);
        // Without an ID token the session is still restored; only the claims are none.
        EXPECT_EQ(std::get<RestoredSession>(outcome).claims, c.claims);

        // The restored session is the one handed out: no second refresh.
        const auto token = service.session->valid_access_token();
        ASSERT_TRUE(token.has_value());
        EXPECT_EQ(*token, "a-2");
        // Still the one request of the restore. The access token is good for 900 seconds and the
        // fake clock has not moved since.
        EXPECT_EQ(service.server.count("/token"), 1U);
        const auto stored = service.session->stored_refresh_token();
        // Two layers: the outer one says that the store could be read, the inner one whether it
        // holds a token.
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(*stored, std::optional<std::string>("r-1"));
        EXPECT_TRUE(service.session->keychain_ok());
    }
}

}  // namespace
}  // namespace vestrilo::app
