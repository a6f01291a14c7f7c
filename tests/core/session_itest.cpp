#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/core/auth.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/error.hpp>
#include <vestrilo/core/http.hpp>
#include <vestrilo/core/session.hpp>

#include "core/core_fixture.hpp"

namespace vestrilo::core {
namespace {

using namespace std::chrono_literals;
using base::log::Capture;
using base::log::Level;
using test::eventually;
using test::HttpResponse;
using test::HttpServer;
using test::StoreState;

// The loopback server plays the account service: a discovery document naming itself and a
// token endpoint at "/token" that answers as each test scripts it.
struct Fixture {
    explicit Fixture(std::optional<std::string> issuer = std::nullopt) {
        test::serve_discovery(server, server.url("/token"));
        auth = test::auth_client(issuer.value_or(server.url("/")),
                                 std::make_unique<test::MemoryStore>(store), clock);
    }

    // A signed-in session whose access token has `left` to live.
    Session session(std::string access, std::optional<std::string> refresh,
                    std::chrono::seconds left) const {
        Session made;
        made.access_token = std::move(access);
        made.refresh_token = std::move(refresh);
        made.expires_at = clock->monotonic_now() + left;
        return made;
    }

    void answer_tokens(HttpResponse reply) { server.route("POST", "/token", std::move(reply)); }
    void answer_tokens(test::HttpHandler replies) {
        server.route("POST", "/token", std::move(replies));
    }
    [[nodiscard]] std::size_t refreshes() const { return server.count("/token"); }

    HttpServer server;
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    std::shared_ptr<StoreState> store = std::make_shared<StoreState>();
    std::unique_ptr<AuthClient> auth;
};

std::string outcome(const Result<std::string>& token) {
    return token ? *token : error_diagnostic(token.error());
}

TEST(ValidAccessToken, HandsOutTheTokenWithMoreThanSixtySecondsLeftAndRefreshesAtSixty) {
    Fixture fixture;
    fixture.answer_tokens(HttpResponse::json(R"({"access_token":"nuovo","expires_in":900})"));
    fixture.auth->set_session(fixture.session("vecchio", "r-1", 15min));

    fixture.clock->advance(15min - 61s);
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "vecchio");
    EXPECT_EQ(fixture.refreshes(), 0u);

    fixture.clock->advance(1s);  // exactly 60 s left
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "nuovo");
    EXPECT_EQ(fixture.refreshes(), 1u);

    // The new token lives 900 s from the refresh.
    fixture.clock->advance(900s - 61s);
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "nuovo");
    EXPECT_EQ(fixture.refreshes(), 1u);
}

TEST(ValidAccessToken, ComparesTheExpiryToTheNanosecond) {
    Fixture fixture;
    fixture.answer_tokens(HttpResponse::json(R"({"access_token":"nuovo"})"));
    fixture.auth->set_session([&] {
        auto made = fixture.session("vecchio", "r-1", 60s);
        made.expires_at += 1ns;
        return made;
    }());
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "vecchio");
    fixture.clock->advance(1ns);
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "nuovo");
}

TEST(ValidAccessToken, WithNoSessionTheStoredTokenFillsTheSlot) {
    Fixture fixture;
    fixture.store->token = "salvato";
    fixture.answer_tokens(HttpResponse::json(R"({"access_token":"nuovo","expires_in":900})"));

    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "nuovo");
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "nuovo");
    ASSERT_EQ(fixture.refreshes(), 1u);
    EXPECT_NE(fixture.server.requests_to("/token")[0].body.find("refresh_token=salvato&"),
              std::string::npos);
    // Stored again: a refresh always writes the store.
    EXPECT_EQ(fixture.store->sets, 1);
    EXPECT_EQ(fixture.store->token, "salvato");
}

TEST(ValidAccessToken, WithoutAnyRefreshTokenIsUnauthorizedWithoutARequest) {
    struct Case {
        const char* name;
        std::optional<Session> session;
    };
    Fixture probe;
    const Case cases[] = {
        {"no session", std::nullopt},
        {"an expired session without a refresh token", probe.session("vecchio", std::nullopt, -1s)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        if (c.session) fixture.auth->set_session(*c.session);
        EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "Unauthorized");
        EXPECT_EQ(fixture.server.request_count(), 0u);
        EXPECT_EQ(fixture.store->gets, 1);
    }
}

TEST(ValidAccessToken, AFailingStoreIsReturnedUnchanged) {
    Fixture fixture;
    fixture.store->get_fails = Error::config("portachiavi: rotto");
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), R"(Config("portachiavi: rotto"))");
    EXPECT_EQ(fixture.server.request_count(), 0u);
}

TEST(ValidAccessToken, ConcurrentCallersCauseOneRefreshAndShareItsToken) {
    Fixture fixture;
    auto held = std::make_shared<test::Gate>();
    fixture.answer_tokens(
        HttpResponse::json(R"({"access_token":"nuovo","expires_in":900})").hold_head(held));
    fixture.auth->set_session(fixture.session("vecchio", "r-1", 30s));

    constexpr int kCallers = 6;
    std::vector<std::string> tokens(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] { tokens[i] = outcome(fixture.auth->valid_access_token()); });
    ASSERT_TRUE(held->wait_until_reached(1));
    // The others wait at the session lock while the one refresh hangs.
    ASSERT_TRUE(eventually([&] { return fixture.auth->session_waiting() == kCallers - 1; }));
    held->open();
    for (auto& caller : callers)
        caller.join();

    EXPECT_EQ(fixture.refreshes(), 1u);
    for (const auto& token : tokens)
        EXPECT_EQ(token, "nuovo");
}

TEST(ValidAccessToken, ARotatedRefreshTokenIsStoredAndSentNextTime) {
    Fixture fixture;
    fixture.answer_tokens(test::respond_in_order(
        {HttpResponse::json(R"({"access_token":"a-2","refresh_token":"r-2","expires_in":900})"),
         HttpResponse::json(R"({"access_token":"a-3","refresh_token":"r-3","expires_in":900})")}));
    fixture.auth->set_session(fixture.session("a-1", "r-1", 0s));
    EXPECT_EQ(fixture.store->token, "r-1");

    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "a-2");
    EXPECT_EQ(fixture.store->token, "r-2");
    fixture.clock->advance(900s);
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "a-3");
    EXPECT_EQ(fixture.store->token, "r-3");

    const auto sent = fixture.server.requests_to("/token");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].body.find("refresh_token=r-1&"), std::string::npos);
    EXPECT_NE(sent[1].body.find("refresh_token=r-2&"), std::string::npos);
}

TEST(ValidAccessToken, ARefusedRefreshTokenEmptiesTheSessionAndTheStore) {
    struct Case {
        const char* name;
        HttpResponse discovery;  // status 200: the usual document
        HttpResponse tokens;
    };
    const Case cases[] = {
        {"invalid_grant", HttpResponse::status_only(200),
         HttpResponse::json(R"({"error":"invalid_grant","error_description":"revocato"})", 400)},
        {"discovery answered 401", HttpResponse::status_only(401),
         HttpResponse::json(R"({"access_token":"mai"})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        if (c.discovery.status != 200)
            fixture.server.route("GET", "/.well-known/openid-configuration", c.discovery);
        fixture.answer_tokens(c.tokens);
        fixture.auth->set_session(fixture.session("vecchio", "r-1", 10s));

        EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "Unauthorized");
        EXPECT_EQ(fixture.store->removes, 1);
        EXPECT_FALSE(fixture.store->token.has_value());
        EXPECT_FALSE(fixture.auth->take_session().has_value());

        // Nothing left to try: no request at all.
        const auto requests = fixture.server.request_count();
        EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "Unauthorized");
        EXPECT_EQ(fixture.server.request_count(), requests);
    }
}

TEST(ValidAccessToken, AFailedDeleteAfterARefusalChangesNothingAndLogsNothing) {
    Fixture fixture;
    fixture.store->remove_fails = Error::config("portachiavi: bloccato");
    fixture.answer_tokens(HttpResponse::json(R"({"error":"invalid_grant"})", 400));
    fixture.auth->set_session(fixture.session("vecchio", "r-1", 10s));

    const Capture capture;
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "Unauthorized");
    EXPECT_EQ(fixture.store->removes, 1);
    EXPECT_TRUE(capture.records().empty());
}

TEST(ValidAccessToken, AnOutageKeepsTheExpiredSessionAndTheNextCallTriesAgain) {
    Fixture fixture;
    fixture.answer_tokens(test::respond_in_order(
        {HttpResponse::json(R"({"error":"temporarily_unavailable"})", 503),
         HttpResponse::json(R"({"access_token":"nuovo","expires_in":900})")}));
    fixture.auth->set_session(fixture.session("vecchio", "r-1", -5s));
    const int sets_before = fixture.store->sets;

    EXPECT_EQ(outcome(fixture.auth->valid_access_token()),
              R"(Offline("server 503 Service Unavailable"))");
    EXPECT_EQ(fixture.store->sets, sets_before);
    EXPECT_EQ(fixture.store->removes, 0);
    EXPECT_EQ(fixture.store->token, "r-1");

    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "nuovo");
    EXPECT_EQ(fixture.refreshes(), 2u);
}

TEST(ValidAccessToken, AnUnreachableServiceFailsEveryCallAndKeepsTheSession) {
    const test::RefusedPort refused;
    Fixture fixture(refused.url("/"));
    fixture.auth->set_session(fixture.session("vecchio", "r-1", -5s));

    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        const auto token = fixture.auth->valid_access_token();
        ASSERT_FALSE(token.has_value());
        EXPECT_TRUE(token.error().is<errors::Offline>()) << error_diagnostic(token.error());
    }
    const auto kept = fixture.auth->take_session();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->access_token, "vecchio");
    EXPECT_EQ(fixture.store->removes, 0);
}

TEST(ValidAccessToken, AFailedStoreStillHandsOutTheNewTokenAndClearsKeychainOk) {
    Fixture fixture;
    fixture.answer_tokens(
        HttpResponse::json(R"({"access_token":"segreto-a","refresh_token":"segreto-r"})"));
    fixture.auth->set_session(fixture.session("vecchio", "r-vecchio", 0s));
    ASSERT_TRUE(fixture.auth->keychain_ok());
    fixture.store->set_fails = Error::config("portachiavi: nessun servizio");

    const Capture capture;
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "segreto-a");
    EXPECT_FALSE(fixture.auth->keychain_ok());
    EXPECT_TRUE(capture.contains(Level::error, "portachiavi: token di rinnovo non salvato"));
    EXPECT_EQ(capture.field_of("portachiavi: token di rinnovo non salvato", "error"),
              "configurazione: portachiavi: nessun servizio");
    for (const auto& record : capture.records())
        EXPECT_EQ(record.text().find("segreto"), std::string::npos) << record.text();

    // The session went on in memory, and the next successful store sets the flag again.
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "segreto-a");
    fixture.store->set_fails.reset();
    fixture.auth->store_refresh_token("r-nuovo");
    EXPECT_TRUE(fixture.auth->keychain_ok());
}

TEST(SetSession, StoresTheRefreshTokenAndLeavesEverythingAloneWithoutOne) {
    Fixture fixture;
    fixture.store->set_fails = Error::config("portachiavi: x");
    fixture.auth->set_session(fixture.session("a-1", "r-1", 10min));
    EXPECT_EQ(fixture.store->sets, 1);
    EXPECT_FALSE(fixture.auth->keychain_ok());

    fixture.store->set_fails.reset();
    fixture.auth->set_session(fixture.session("a-2", std::nullopt, 10min));
    EXPECT_EQ(fixture.store->sets, 1);
    EXPECT_FALSE(fixture.auth->keychain_ok());
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "a-2");
}

TEST(TakeSession, EmptiesTheSlotAndLeavesTheStore) {
    Fixture fixture;
    fixture.answer_tokens(HttpResponse::json(R"({"access_token":"dal-negozio"})"));
    fixture.auth->set_session(fixture.session("a-1", "r-1", 10min));
    const auto taken = fixture.auth->take_session();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->access_token, "a-1");
    EXPECT_FALSE(fixture.auth->take_session().has_value());
    EXPECT_EQ(fixture.store->token, "r-1");
    // With the slot empty the stored token is the one refreshed.
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "dal-negozio");
}

}  // namespace
}  // namespace vestrilo::core
