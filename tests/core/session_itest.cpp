/*
 * Drives AuthClient's session handling against a loopback HTTP server, a fake clock and an
 * in-memory store for the refresh token. A session lives in one slot of the client, while its
 * refresh token is also written to the store, so the tests watch both places together with the
 * requests that reach the server. They cover handing out and refreshing tokens, restoring a
 * session from the store and signing out. The tests with threads hold a server reply at a gate,
 * wait until another caller queues at the session lock, and then open it, so the interleaving does
 * not depend on timing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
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

// The loopback server plays the account service: a discovery document naming itself, a
// token endpoint at "/token" that answers as each test scripts it, and a revocation endpoint
// at "/revoke" that accepts everything unless a test says otherwise.
struct Fixture {
    // Passing an issuer points the client somewhere else, for example at a port that refuses
    // connections, while the local server keeps running. The client's store is built around the
    // shared StoreState, so a test can script failures and read counters through `store` after the
    // client has taken ownership of its MemoryStore.
    explicit Fixture(std::optional<std::string> issuer = std::nullopt) {
        test::serve_discovery(server, server.url("/token"), server.url("/revoke"));
        server.route("POST", "/revoke", HttpResponse::status_only(200));
        auth = test::auth_client(issuer.value_or(server.url("/")),
                                 std::make_unique<test::MemoryStore>(store), clock);
    }

    // A signed-in session whose access token has `left` to live.
    Session session(std::string access, std::optional<std::string> refresh,
                    std::chrono::seconds left) const {
        // The expiry is counted from the fake clock, so it moves only when a test advances that
        // clock. A negative `left` gives a session that has already expired. Claims stay unset.
        Session made;
        made.access_token = std::move(access);
        made.refresh_token = std::move(refresh);
        made.expires_at = clock->monotonic_now() + left;
        return made;
    }

    void answer_tokens(HttpResponse reply) { server.route("POST", "/token", std::move(reply)); }
    // Takes a handler instead of one fixed reply, for tests in which successive requests need
    // different answers.
    void answer_tokens(test::HttpHandler replies) {
        server.route("POST", "/token", std::move(replies));
    }
    [[nodiscard]] std::size_t refreshes() const { return server.count("/token"); }
    [[nodiscard]] std::size_t revocations() const { return server.count("/revoke"); }
    // Looking takes the session out, so this empties the slot as a side effect. Call it only when
    // the test no longer needs the session.
    [[nodiscard]] bool slot_empty() const { return !auth->take_session().has_value(); }

    // Members are destroyed in reverse order, so the client declared last goes first, while the
    // server, clock and store it works with still exist.
    HttpServer server;
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    std::shared_ptr<StoreState> store = std::make_shared<StoreState>();
    std::unique_ptr<AuthClient> auth;
};

// Folds a token or an error into one string, so a single comparison covers both. An error reads as
// its diagnostic form, such as Unauthorized or Offline("...").
std::string outcome(const Result<std::string>& token) {
    return token ? *token : error_diagnostic(token.error());
}

TEST(ValidAccessToken, HandsOutTheTokenWithMoreThanSixtySecondsLeftAndRefreshesAtSixty) {
    Fixture fixture;
    fixture.answer_tokens(HttpResponse::json(R"({"access_token":"nuovo","expires_in":900})"));
    fixture.auth->set_session(fixture.session("vecchio", "r-1", 15min));

    // Leaves 61 s, one second more than the margin at which a token is refreshed.
    fixture.clock->advance(15min - 61s);
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "vecchio");
    EXPECT_EQ(fixture.refreshes(), 0u);

    fixture.clock->advance(1s);  // exactly 60 s left
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "nuovo");
    EXPECT_EQ(fixture.refreshes(), 1u);

    // The new token lives 900 s from the refresh.
    fixture.clock->advance(900s - 61s);
    // 839 s after the refresh, 61 s remain of the 900 s, so the same token is handed out without
    // another request.
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "nuovo");
    EXPECT_EQ(fixture.refreshes(), 1u);
}

TEST(ValidAccessToken, ComparesTheExpiryToTheNanosecond) {
    Fixture fixture;
    fixture.answer_tokens(HttpResponse::json(R"({"access_token":"nuovo"})"));
    fixture.auth->set_session([&] {
        // One nanosecond beyond 60 s is still enough to hand out the old token. Advancing by that
        // nanosecond reaches exactly 60 s and triggers the refresh, so a comparison rounded to
        // seconds would fail here.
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

    // The first call finds the slot empty, reads the store and refreshes. The second is served
    // from the slot, which is why one refresh is counted for two calls.
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "nuovo");
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "nuovo");
    ASSERT_EQ(fixture.refreshes(), 1u);
    // The `&` after the value makes the match exact at its end: a longer token that merely begins
    // with "salvato" would not match.
    EXPECT_NE(fixture.server.requests_to("/token")[0].body.find("refresh_token=salvato&"),
              std::string::npos);
    // Stored again: a refresh always writes the store.
    EXPECT_EQ(fixture.store->sets, 1);
    // The reply brought no new refresh token, so the old one stays in use and is the one written
    // back.
    EXPECT_EQ(fixture.store->token, "salvato");
}

TEST(ValidAccessToken, WithoutAnyRefreshTokenIsUnauthorizedWithoutARequest) {
    struct Case {
        const char* name;
        std::optional<Session> session;
    };
    // Used only to build the session in the table. Each case then runs on a Fixture of its own.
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
        // One read of the store in both cases: an expired session without a refresh token falls
        // back to the store just as an empty slot does, and finds nothing there.
        EXPECT_EQ(fixture.store->gets, 1);
    }
}

// The caller sees the store's own error rather than Unauthorized, so a keychain that cannot be
// read is not mistaken for being signed out. restore_session differs: it reports the same failure
// as no session.
TEST(ValidAccessToken, AFailingStoreIsReturnedUnchanged) {
    Fixture fixture;
    fixture.store->get_fails = Error::config("portachiavi: rotto");
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), R"(Config("portachiavi: rotto"))");
    EXPECT_EQ(fixture.server.request_count(), 0u);
}

TEST(ValidAccessToken, ConcurrentCallersCauseOneRefreshAndShareItsToken) {
    Fixture fixture;
    // The gate keeps the reply to the refresh back. Without it the first caller could finish
    // before the others had started, and the test would pass without any contention.
    auto held = std::make_shared<test::Gate>();
    fixture.answer_tokens(
        HttpResponse::json(R"({"access_token":"nuovo","expires_in":900})").hold_head(held));
    fixture.auth->set_session(fixture.session("vecchio", "r-1", 30s));

    constexpr int kCallers = 6;
    // Sized before the threads start, and each thread writes its own element, so the results need
    // no lock. They are read after the joins.
    std::vector<std::string> tokens(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] { tokens[i] = outcome(fixture.auth->valid_access_token()); });
    ASSERT_TRUE(held->wait_until_reached(1));
    // The others wait at the session lock while the one refresh hangs.
    ASSERT_TRUE(eventually([&] { return fixture.auth->session_waiting() == kCallers - 1; }));
    // The five waiting callers now get the lock one after another. Each has to look at the slot
    // again and find the fresh token; acting on the expiry it could have seen before waiting would
    // send a second refresh.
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
    // With no time left the first call refreshes at once. set_session has already written r-1 to
    // the store, as the next line checks.
    fixture.auth->set_session(fixture.session("a-1", "r-1", 0s));
    EXPECT_EQ(fixture.store->token, "r-1");

    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "a-2");
    EXPECT_EQ(fixture.store->token, "r-2");
    // Uses up the whole 900 s of a-2, so the next call must refresh again.
    fixture.clock->advance(900s);
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "a-3");
    EXPECT_EQ(fixture.store->token, "r-3");

    // The request bodies show which token was spent each time. The second must carry r-2, since a
    // service that rotates refresh tokens may refuse one already used.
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
    // The second row would get a token from the token endpoint if the client went on after the
    // 401, so Unauthorized there shows that a refusal of the discovery request already ends the
    // session.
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
        // A refusal is final: the token leaves the store as well as the slot. Left in the store,
        // it would be picked up and sent again by the next call.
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
    // The refusal calls for a delete, and the store rejects it. The caller still gets Unauthorized
    // and nothing is logged, whereas sign_out_session logs an error when its delete fails.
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
    // The first request meets a 503, the second succeeds. A 503 says nothing about the refresh
    // token, so it must neither be deleted nor count as refused.
    fixture.answer_tokens(test::respond_in_order(
        {HttpResponse::json(R"({"error":"temporarily_unavailable"})", 503),
         HttpResponse::json(R"({"access_token":"nuovo","expires_in":900})")}));
    fixture.auth->set_session(fixture.session("vecchio", "r-1", -5s));
    // set_session has already written the store once, so the count is taken here and compared
    // after the failed call.
    const int sets_before = fixture.store->sets;

    EXPECT_EQ(outcome(fixture.auth->valid_access_token()),
              R"(Offline("server 503 Service Unavailable"))");
    // A failed refresh writes nothing and removes nothing, which leaves r-1 ready for the next
    // attempt.
    EXPECT_EQ(fixture.store->sets, sets_before);
    EXPECT_EQ(fixture.store->removes, 0);
    EXPECT_EQ(fixture.store->token, "r-1");

    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "nuovo");
    EXPECT_EQ(fixture.refreshes(), 2u);
}

TEST(ValidAccessToken, AnUnreachableServiceFailsEveryCallAndKeepsTheSession) {
    const test::RefusedPort refused;
    // The issuer points at a port that refuses connections, so the client already fails at
    // discovery and no token request can be made.
    Fixture fixture(refused.url("/"));
    fixture.auth->set_session(fixture.session("vecchio", "r-1", -5s));

    // The second call shows that the first failure did not turn into a sign-out: it again ends in
    // Offline, not in Unauthorized.
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call);
        const auto token = fixture.auth->valid_access_token();
        ASSERT_FALSE(token.has_value());
        // Checks only the kind of error, because the text describes the failed connection and is
        // not fixed.
        EXPECT_TRUE(token.error().is<errors::Offline>()) << error_diagnostic(token.error());
    }
    // The expired session is still in the slot. It is kept for its refresh token, although its
    // access token is no longer handed out.
    const auto kept = fixture.auth->take_session();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->access_token, "vecchio");
    EXPECT_EQ(fixture.store->removes, 0);
}

TEST(ValidAccessToken, AFailedStoreStillHandsOutTheNewTokenAndClearsKeychainOk) {
    Fixture fixture;
    fixture.answer_tokens(
        HttpResponse::json(R"({"access_token":"segreto-a","refresh_token":"segreto-r"})"));
    // This write succeeds because the failure is scripted only afterwards. keychain_ok() is
    // therefore true at first, and its change must come from the refresh.
    fixture.auth->set_session(fixture.session("vecchio", "r-vecchio", 0s));
    ASSERT_TRUE(fixture.auth->keychain_ok());
    fixture.store->set_fails = Error::config("portachiavi: nessun servizio");

    const Capture capture;
    // The refresh token could not be saved, but the access token is valid, so the call succeeds.
    // The failure shows in the flag and in one logged error.
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "segreto-a");
    EXPECT_FALSE(fixture.auth->keychain_ok());
    EXPECT_TRUE(capture.contains(Level::error, "portachiavi: token di rinnovo non salvato"));
    EXPECT_EQ(capture.field_of("portachiavi: token di rinnovo non salvato", "error"),
              "configurazione: portachiavi: nessun servizio");
    // Both new tokens contain "segreto", so one search over the records catches either of them
    // leaking into the log.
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
    // Without a refresh token there is nothing to write, so the store count stays at 1. The flag
    // also stays false although the store would work again, because it changes with an attempt to
    // write and not with the session. The access token is replaced all the same, as the last line
    // shows.
    fixture.auth->set_session(fixture.session("a-2", std::nullopt, 10min));
    EXPECT_EQ(fixture.store->sets, 1);
    EXPECT_FALSE(fixture.auth->keychain_ok());
    EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "a-2");
}

// Taking the session is not signing out: the refresh token remains stored, and the next request
// for a token starts a new session from it. To end a session for good the stored token has to be
// deleted too, as sign_out_session does.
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

TEST(SessionSubject, IsTheClaimsSubjectOfTheSessionHeldAndNothingElse) {
    Fixture fixture;
    EXPECT_EQ(fixture.auth->session_subject(), std::nullopt) << "no session";
    fixture.auth->set_session(fixture.session("a-1", "r-1", 10min));
    EXPECT_EQ(fixture.auth->session_subject(), std::nullopt) << "a session without claims";
    auto with_claims = fixture.session("a-2", "r-2", 10min);
    // The first claim is the subject, and it comes back unchanged. Claims belong to the session in
    // the slot, so the two sessions before this one give no subject.
    with_claims.claims = AccountClaims{"anna-123", "anna@example.com", "Anna"};
    fixture.auth->set_session(std::move(with_claims));
    EXPECT_EQ(fixture.auth->session_subject(), "anna-123");
    EXPECT_EQ(fixture.refreshes(), 0U) << "nothing is sent";
}

// Names the alternative that is held, and adds the diagnostic for a failure. The last line relies
// on RestoreFailed being the one left: std::get throws if the variant holds something else.
std::string kind_of(const RestoreOutcome& restored) {
    if (std::holds_alternative<RestoredSession>(restored)) return "restored";
    if (std::holds_alternative<NoSession>(restored)) return "no session";
    return "failed: " + error_diagnostic(std::get<RestoreFailed>(restored).error);
}

// The pairs of a form body, decoded, in order.
std::vector<std::pair<std::string, std::string>> form_pairs(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t start = 0;
    while (start <= body.size()) {
        // The last pair has no `&` after it, so find returns npos and min turns that into the end
        // of the body. The next start is then size + 1 and the loop ends; with npos itself, end +
        // 1 would wrap to 0 and start over. For "a=1&b" the starts are 0, 4 and 6, giving {a, 1}
        // and {b, empty}.
        const auto end = std::min(body.find('&', start), body.size());
        const std::string pair = body.substr(start, end - start);
        // Splits at the first `=`, so later ones stay in the value. A pair without any becomes a
        // name with an empty value.
        const auto eq = pair.find('=');
        pairs.emplace_back(test::percent_decode(pair.substr(0, eq), true),
                           eq == std::string::npos
                               ? std::string()
                               : test::percent_decode(pair.substr(eq + 1), true));
        start = end + 1;
    }
    return pairs;
}

TEST(RestoreSession, TellsTheThreeOutcomesApartAndKeepsTheStoreRight) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool store_fails;
        HttpResponse token_reply;
        std::string outcome;
        std::optional<std::string> stored_after;
        std::size_t refreshes;
        bool session_after;
    };
    // The refusals (invalid_grant, a bare 400, a 401 with a page that is not JSON) mean the token
    // is dead: it is deleted and the outcome is no session. Another OAuth error or a 503 leaves
    // the token in place and reports a failure, so a later attempt can still use it. The first two
    // rows script a 500 that must not be reached, which their refresh count of 0 checks.
    const Case cases[] = {
        {"nothing stored", std::nullopt, false, HttpResponse::status_only(500), "no session",
         std::nullopt, 0, false},
        {"the store fails", "r-1", true, HttpResponse::status_only(500), "no session", "r-1", 0,
         false},
        {"invalid_grant", "r-1", false, HttpResponse::json(R"({"error":"invalid_grant"})", 400),
         "no session", std::nullopt, 1, false},
        {"a bare 400", "r-1", false, HttpResponse::status_only(400), "no session", std::nullopt, 1,
         false},
        {"a 401 with an HTML page", "r-1", false,
         HttpResponse::text("<html>no</html>", 401, "text/html"), "no session", std::nullopt, 1,
         false},
        {"another OAuth error", "r-1", false,
         HttpResponse::json(R"({"error":"invalid_client"})", 401),
         R"(failed: Auth("invalid_client "))", "r-1", 1, false},
        {"a server error", "r-1", false, HttpResponse::status_only(503),
         R"(failed: Offline("server 503 Service Unavailable"))", "r-1", 1, false},
        {"accepted, rotated", "r-1", false,
         HttpResponse::json(R"({"access_token":"a-2","refresh_token":"r-2","expires_in":900})"),
         "restored", "r-2", 1, true},
        {"accepted, not rotated", "r-1", false, HttpResponse::json(R"({"access_token":"a-2"})"),
         "restored", "r-1", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        fixture.store->token = c.stored;
        if (c.store_fails) fixture.store->get_fails = Error::config("portachiavi: bloccato");
        fixture.answer_tokens(c.token_reply);

        const Capture capture;
        EXPECT_EQ(kind_of(fixture.auth->restore_session()), c.outcome);
        // Holds for the failed outcomes too: the error travels in the result and is not logged
        // here.
        EXPECT_TRUE(capture.records().empty());
        fixture.store->get_fails.reset();
        EXPECT_EQ(fixture.store->token, c.stored_after);
        EXPECT_EQ(fixture.refreshes(), c.refreshes);
        // Comes last because slot_empty() removes the session it finds.
        EXPECT_EQ(!fixture.slot_empty(), c.session_after);
    }
}

TEST(RestoreSession, ACallerAskingForATokenMeanwhileWaitsAndSendsNothing) {
    Fixture fixture;
    fixture.store->token = "r-1";
    auto held = std::make_shared<test::Gate>();
    // The second reply is a trap. If the waiting caller sent a refresh of its own it would get
    // invalid_grant, and its token would read Unauthorized instead of a-2.
    fixture.answer_tokens(test::respond_in_order(
        {HttpResponse::json(R"({"access_token":"a-2","refresh_token":"r-2","expires_in":900})")
             .hold_head(held),
         HttpResponse::json(R"({"error":"invalid_grant"})", 400)}));

    RestoreOutcome restored;
    std::thread restore([&] { restored = fixture.auth->restore_session(); });
    // The restore has now sent its request and still holds the session lock. Starting the caller
    // earlier could let it get the lock first.
    ASSERT_TRUE(held->wait_until_reached(1));
    std::string token;
    std::thread caller([&] { token = outcome(fixture.auth->valid_access_token()); });
    ASSERT_TRUE(eventually([&] { return fixture.auth->session_waiting() == 1; }));
    // Once the restore has filled the slot, the caller gets the lock and finds a-2 with 900 s
    // left, so it has no reason to send anything.
    held->open();
    restore.join();
    caller.join();

    // `restored` and `token` are written by the threads, so they are read only after both joins.
    EXPECT_EQ(kind_of(restored), "restored");
    EXPECT_EQ(token, "a-2");
    EXPECT_EQ(fixture.refreshes(), 1u);
    EXPECT_EQ(fixture.store->token, "r-2");
}

TEST(SignOutSession, RevokesTheRefreshTokenThenDeletesItAndEmptiesTheSlot) {
    struct Case {
        const char* name;
        std::optional<std::string> session_refresh;  // none: no session at all
        std::optional<std::string> stored;
        std::optional<std::string> revoked;  // none: no revocation sent
    };
    const Case cases[] = {
        {"the session's own token", "r-sessione", "r-salvato", "r-sessione"},
        {"no session: the stored token", std::nullopt, "r-salvato", "r-salvato"},
        {"a session without one: the stored token", "", "r-salvato", "r-salvato"},
        {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        // Three states in one field: none leaves the slot empty, an empty string makes a session
        // without a refresh token, and other text is the session's refresh token.
        if (c.session_refresh) {
            fixture.auth->set_session(fixture.session(
                "a-1", c.session_refresh->empty() ? std::nullopt : c.session_refresh, 10min));
        }
        // Set after set_session, which has just written the session's own token to the store.
        // Giving the store a different value lets the first row tell which of the two is revoked.
        // The remove counter is cleared so that it counts the sign-out alone.
        fixture.store->token = c.stored;
        fixture.store->removes = 0;

        const Capture capture;
        fixture.auth->sign_out_session();
        EXPECT_TRUE(capture.records().empty());
        EXPECT_TRUE(fixture.slot_empty());
        EXPECT_FALSE(fixture.store->token.has_value());
        // The delete is made once even when nothing was stored.
        EXPECT_EQ(fixture.store->removes, 1);
        EXPECT_EQ(fixture.refreshes(), 0u);

        const auto sent = fixture.server.requests_to("/revoke");
        // Stops the case here when the count is wrong, so that sent[0] is never read from an empty
        // list.
        ASSERT_EQ(sent.size(), c.revoked ? 1u : 0u);
        if (c.revoked) {
            EXPECT_EQ(sent[0].method, "POST");
            EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
            // The client names itself by client_id in the body, so no Authorization header goes
            // with it.
            EXPECT_EQ(sent[0].header("Authorization"), "");
            const std::vector<std::pair<std::string, std::string>> expected = {
                {"token", *c.revoked},
                {"token_type_hint", "refresh_token"},
                {"client_id", std::string(test::kClientId)}};
            EXPECT_EQ(form_pairs(sent[0].body), expected);
        }
        // Signed out for good: no token is to be had, and none is asked for.
        const auto requests = fixture.server.request_count();
        EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "Unauthorized");
        EXPECT_EQ(fixture.server.request_count(), requests);
    }
}

TEST(SignOutSession, AFailedRevocationCostsOneWarningAndTheTokenIsForgottenAnyway) {
    const test::RefusedPort refused;
    struct Case {
        const char* name;
        std::optional<HttpResponse> revoke_reply;  // none: the endpoint does not answer
        std::string error;                         // the WARN's field; "": no WARN; "*": any text
        // False serves a discovery document without a revocation endpoint. Sign-out then has
        // nowhere to revoke the token, which is not treated as a failure and gives no warning.
        bool revocation_listed = true;
        const char* endpoint = nullptr;  // the document's revocation endpoint, as written
    };
    const Case cases[] = {
        {"accepted", HttpResponse::status_only(200), ""},
        {"accepted with a body", HttpResponse::json(R"({"ignored":true})"), ""},
        {"no revocation endpoint", std::nullopt, "", false},
        {"answered 503", HttpResponse::status_only(503),
         "connessione non riuscita: server 503 Service Unavailable"},
        {"answered 400", HttpResponse::json(R"({"error":"unsupported_token_type"})", 400),
         "risposta inattesa del server (400): "},
        {"unreachable", std::nullopt, "*"},
        {"an endpoint that is no address", std::nullopt, "*", true, "revoca"},
        {"an endpoint without a host", std::nullopt, "*", true, "file:///revoke"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        std::string revoke_url = fixture.server.url("/revoke");
        // A listed endpoint without a scripted reply is moved to the refusing port. A row that
        // spells out its own endpoint overrides this on the next line.
        if (!c.revoke_reply && c.revocation_listed) revoke_url = refused.url("/revoke");
        if (c.endpoint != nullptr) revoke_url = c.endpoint;
        if (c.revocation_listed) {
            test::serve_discovery(fixture.server, fixture.server.url("/token"), revoke_url);
        } else {
            test::serve_discovery(fixture.server, fixture.server.url("/token"));
        }
        if (c.revoke_reply) fixture.server.route("POST", "/revoke", *c.revoke_reply);
        // The refresh token contains "segreto", so the search at the end of the case would find it
        // in a log record, including those written about a failed revocation.
        fixture.auth->set_session(fixture.session("a-1", "segreto-r", 10min));

        const Capture capture;
        fixture.auth->sign_out_session();
        const auto warned = capture.field_of("revoca del token non riuscita", "error");
        if (c.error.empty()) {
            EXPECT_TRUE(capture.records().empty());
        } else {
            // One WARN of its own (the HTTP client may add its own line of a failed connect).
            std::size_t warnings = 0;
            for (const auto& record : capture.records())
                warnings += record.message == "revoca del token non riuscita" ? 1 : 0;
            EXPECT_EQ(warnings, 1u);
            EXPECT_TRUE(capture.contains(Level::warn, "revoca del token non riuscita"));
            ASSERT_TRUE(warned.has_value());
            // A "*" row still needs an error field, but its text comes from a failed connection or
            // an unusable address and is not compared.
            if (c.error != "*") {
                EXPECT_EQ(*warned, c.error);
            }
        }
        for (const auto& record : capture.records())
            EXPECT_EQ(record.text().find("segreto"), std::string::npos) << record.text();
        // Counts what reached the fixture's own server. Attempts on the refusing port or on an
        // unusable address do not show up here, so those rows expect 0 although the sign-out tried
        // to revoke.
        EXPECT_EQ(fixture.revocations(), c.revoke_reply && c.revocation_listed ? 1u : 0u);
        // Holds for each row: whatever becomes of the revocation, the local session and the stored
        // token are gone. A service that is down cannot keep the user signed in on this device.
        EXPECT_TRUE(fixture.slot_empty());
        EXPECT_FALSE(fixture.store->token.has_value());
    }
}

TEST(SignOutSession, AFailedDeleteIsAnErrorAndTheSessionIsGoneAnyway) {
    Fixture fixture;
    fixture.auth->set_session(fixture.session("a-1", "r-1", 10min));
    // Scripted after set_session and before the sign-out, so the delete is the step that fails.
    // The revocation is still sent and the slot is still emptied; the failure is logged as an
    // error because a refresh token may remain in the store.
    fixture.store->remove_fails = Error::config("portachiavi: bloccato");

    const Capture capture;
    fixture.auth->sign_out_session();
    EXPECT_TRUE(capture.contains(Level::error, "portachiavi: token di rinnovo non cancellato"));
    EXPECT_EQ(capture.field_of("portachiavi: token di rinnovo non cancellato", "error"),
              "configurazione: portachiavi: bloccato");
    EXPECT_EQ(fixture.revocations(), 1u);
    EXPECT_TRUE(fixture.slot_empty());
}

TEST(SignOutSession, CancelsTheSignInWaitingForItsBrowser) {
    Fixture fixture;
    base::runtime::CancelSource waiting;
    // Taken before the source is moved into the client, since afterwards the test has no other way
    // to see the cancellation.
    const auto token = waiting.token();
    (void)fixture.auth->replace_pending_sign_in(std::move(waiting));
    fixture.auth->sign_out_session();
    EXPECT_TRUE(token.is_cancelled());
    // The pending sign-in is removed as well as cancelled, so a later caller does not find a
    // source that has already been used.
    EXPECT_FALSE(fixture.auth->take_pending_sign_in().has_value());
}

// A refresh or a restore that meets a sign-out never leaves a session behind, whichever of
// them reaches the session lock first, and never sends a refresh token twice.
TEST(SignOutSession, ARefreshOrARestoreRacingItNeverBringsTheSessionBack) {
    // Says which operation gets the session lock first. Its request is held at the gate while the
    // other one queues behind it.
    enum class First { refresh, restore, sign_out };
    struct Case {
        const char* name;
        First first;
    };
    const Case cases[] = {
        {"a refresh in flight, then the sign-out", First::refresh},
        {"a restore in flight, then the sign-out", First::restore},
        {"a revocation in flight, then a refresh", First::sign_out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        auto held = std::make_shared<test::Gate>();
        HttpResponse rotated =
            HttpResponse::json(R"({"access_token":"a-2","refresh_token":"r-2","expires_in":900})");
        // The sign-out's own request is the one held here. The token endpoint still answers with a
        // rotated pair, so a refresh that wrongly went out afterwards would succeed and show up as
        // a-2.
        if (c.first == First::sign_out) {
            fixture.answer_tokens(rotated);
            fixture.server.route("POST", "/revoke", HttpResponse::status_only(200).hold_head(held));
        } else {
            fixture.answer_tokens(rotated.hold_head(held));
        }
        // A restore starts from the store, so the slot is left empty. The other two start from a
        // session with 10 s left, which is below the 60 s margin and makes valid_access_token
        // refresh.
        if (c.first == First::restore) {
            fixture.store->token = "r-1";
        } else {
            fixture.auth->set_session(fixture.session("a-1", "r-1", 10s));
        }

        // At most one of the two threads writes this in any row, and the test reads it after both
        // joins. In the restore row nobody asks for a token and it stays empty.
        std::string token;
        std::thread first([&] {
            if (c.first == First::refresh) token = outcome(fixture.auth->valid_access_token());
            if (c.first == First::restore) (void)fixture.auth->restore_session();
            if (c.first == First::sign_out) fixture.auth->sign_out_session();
        });
        // From here the first operation holds the lock with its request under way, so the second
        // is sure to come after it.
        ASSERT_TRUE(held->wait_until_reached(1));
        std::thread second([&] {
            if (c.first == First::sign_out) {
                token = outcome(fixture.auth->valid_access_token());
            } else {
                fixture.auth->sign_out_session();
            }
        });
        // Opening the gate before the second operation is queued could let the first one finish
        // alone, and nothing would race.
        ASSERT_TRUE(eventually([&] { return fixture.auth->session_waiting() == 1; }));
        held->open();
        first.join();
        second.join();

        EXPECT_TRUE(fixture.slot_empty());
        EXPECT_FALSE(fixture.store->token.has_value());
        // The token the sign-out revoked is the last one the service handed out.
        const auto revoked = fixture.server.requests_to("/revoke");
        ASSERT_EQ(revoked.size(), 1u);
        // When a refresh or restore goes first, it swaps r-1 for r-2 before the sign-out gets the
        // lock, so the sign-out must read the token after waiting and revoke r-2. When the
        // sign-out goes first no refresh takes place, and r-1 is the token revoked.
        EXPECT_EQ(form_pairs(revoked[0].body)[0].second,
                  c.first == First::sign_out ? "r-1" : "r-2");
        EXPECT_EQ(fixture.refreshes(), c.first == First::sign_out ? 0u : 1u);
        // A refresh that came first still hands a-2 to its caller, although the sign-out then
        // drops the session. A refresh that waited behind the sign-out finds neither session nor
        // stored token and gets Unauthorized.
        const char* handed_out = c.first == First::refresh    ? "a-2"
                                 : c.first == First::sign_out ? "Unauthorized"
                                                              : "";
        EXPECT_EQ(token, handed_out);

        // Whichever order was taken, one more call ends in Unauthorized without a request, so
        // neither the slot nor the store kept anything to refresh from.
        const auto requests = fixture.server.request_count();
        EXPECT_EQ(outcome(fixture.auth->valid_access_token()), "Unauthorized");
        EXPECT_EQ(fixture.server.request_count(), requests);
    }
}

}  // namespace
}  // namespace vestrilo::core
