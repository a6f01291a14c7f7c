// The delivery of the pending progress against the loopback API: what is sent, in which order,
// and what each reply leaves in memory and in "progressi.json".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/core/progress_api.hpp>

#include "app_fixture.hpp"
#include "core/core_fixture.hpp"
#include "support/sandbox.hpp"
#include "vestrilo/app/progress_delivery.hpp"

namespace vestrilo::app {
namespace {

namespace log = base::log;
using core::InAttesa;
using core::Progressi;
using test::HttpResponse;

// Must be a valid UUID, because the tests dereference the result of `Uuid::parse` unchecked. The
// body test also expects exactly this lower-case spelling back on the wire.
constexpr std::string_view kTicket = "9f3b2c1d-4e5f-4a6b-8c7d-0e1f2a3b4c5d";

// One achievement is enough to make the progress non-empty; an empty one handed to
// `add_pending_progress` leaves no entry behind, as a later test shows.
Progressi achieved(std::string id) {
    Progressi p;
    p.achievements.insert(std::move(id));
    return p;
}

// The test clock's Unix seconds, the unit of a ticket's `preso`.
std::int64_t fake_now() {
    // A fresh FakeClock stands in for the app's own. The two agree as long as both start at the
    // same instant and the test moves neither.
    return std::chrono::floor<std::chrono::seconds>(test::FakeClock().wall_now().time_since_epoch())
        .count();
}

// The issuer's host is under ".invalid", which never resolves, so the API root is the one address
// here that can lead anywhere.
core::LauncherConfig config_for(const std::string& api_root) {
    auto config = test::config_with_issuer("https://id.vestrilo.invalid");
    config.api_base = test::url(api_root);
    return config;
}

// `make` builds the app around a pending record, the test calls `upload_progress`, and the result
// is read in three places: the requests the loopback server received, the record in memory
// (`live`) and the file on disk (`saved`). The last two are checked apart because a run can leave
// memory alone and still write the file, or leave both untouched.
class ProgressDelivery : public test::SandboxTest {
  protected:
    // An app signed in as "sub-1" (none: signed out) over the loopback API, with `pending`.
    void make(InAttesa pending, std::optional<std::string> subject = std::string("sub-1"),
              std::optional<std::string> api_root = std::nullopt) {
        auto state = test::empty_state();
        if (subject) state.account = core::Account{"Ada", "ada@example.com", *subject};
        // The loopback server answers unless the test names another root, as the one with a closed
        // port does.
        const auto root = api_root.value_or(api_.server.url("/"));
        // The lambda holds `root` and `pending` by reference and moves `pending` into the app, so
        // it has to run before `make` returns. A second call of `make` in one test replaces the
        // app but keeps the sandbox, and with it any file the previous app wrote.
        fixture_ = test::make_test_app_with(sandbox(), std::move(state), [&](AppParts& parts) {
            parts.config = config_for(root);
            parts.http = api_.api.http();
            parts.pending = std::make_shared<InAttesa>(std::move(pending));
        });
    }
    App& app() { return *fixture_->app; }
    // Copies the record out inside `with`, so the tests compare a snapshot and no reference
    // outlives the call.
    InAttesa live() {
        return app().pending.with([](const auto& p) { return *p; });
    }
    // A missing file gives none, which differs from a file holding an empty record: the first
    // means that no save took place. The sandbox reads by relative path, hence the conversion from
    // the app's absolute one.
    std::optional<std::string> saved() {
        if (!std::filesystem::exists(app().paths.pending_file)) return std::nullopt;
        return sandbox().read(
            std::filesystem::relative(app().paths.pending_file, sandbox().root()).string());
    }

    // Declared before the app, so it is destroyed after it and the app does not outlive the server
    // it talks to.
    test::LoopbackApi api_;
    std::unique_ptr<test::TestApp> fixture_;
};

TEST_F(ProgressDelivery, NothingPendingAsksNothingAndWritesNothing) {
    InAttesa empty_account;
    empty_account.per_account["sub-1"];  // an account without products is nothing pending
    make(empty_account);
    upload_progress(app());
    // The session is not even asked for a token, so whether anything is pending is decided before
    // that step.
    EXPECT_EQ(fixture_->session->token_requests, 0);
    EXPECT_EQ(api_.server.request_count(), 0U);
    EXPECT_EQ(saved(), std::nullopt);
}

// With "sub-1" signed in, the entry of "sub-2" is enough to fetch a token but not to send a
// request. The save happens all the same, with the record unchanged.
TEST_F(ProgressDelivery, OtherAccountsWaitButTheRecordIsSaved) {
    InAttesa pending;
    core::add_progress(pending, std::string("sub-2"), "alpha-run", std::nullopt, achieved("A1"));
    make(pending);
    upload_progress(app());
    EXPECT_EQ(fixture_->session->token_requests, 1);
    EXPECT_EQ(api_.server.request_count(), 0U);
    EXPECT_EQ(saved(), core::write_pending(pending));
}

TEST_F(ProgressDelivery, NoTokenSendsNothingAndLogsNothing) {
    InAttesa pending;
    core::add_progress(pending, std::string("sub-1"), "alpha-run", std::nullopt, achieved("A1"));
    make(pending);
    // Without a token the delivery stops before the save as well: the entry stays in memory and no
    // file appears, unlike in the test above, where a token was there but nothing could be sent.
    fixture_->session->token.reset();
    log::Capture capture;
    upload_progress(app());
    EXPECT_EQ(api_.server.request_count(), 0U);
    EXPECT_TRUE(capture.records().empty());
    EXPECT_EQ(live(), pending);
    EXPECT_EQ(saved(), std::nullopt);
}

TEST_F(ProgressDelivery, TheBodyInKeyOrderWithAndWithoutTicket) {
    api_.server.route("POST", "/v1/me/progress", HttpResponse::status_only(204));
    InAttesa pending;
    Progressi p;
    // A single number here, yet it is sent as a list of one, [5]. The scores keep their recorded
    // order, 3 before -1, while the achievements come out sorted, A_TWO before B_ONE.
    p.progress["CHAPTER"] = 5;
    p.scores["laps"] = {3, -1};
    p.achievements = {"B_ONE", "A_TWO"};
    // Built in another order than it is sent.
    core::add_progress(pending, std::string("sub-1"), "beta-quest", std::string("2.0"),
                       achieved("X1"));
    core::add_progress(pending, std::string("sub-1"), "alpha-run", std::nullopt, p);
    const auto now = fake_now();
    // The ticket belongs to beta-quest alone, so one run shows both forms of the body. It is taken
    // at the present time, which keeps it clear of the age limit.
    core::store_ticket(pending, "sub-1", "beta-quest", {*core::Uuid::parse(kTicket), now}, now);
    make(pending);
    upload_progress(app());

    const auto requests = api_.server.requests_to("/v1/me/progress");
    // A fatal check, since the lines below index both requests.
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer test-access-token");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    // The keys are in alphabetical order and the text is compared as a whole, so any change of
    // order fails. An absent version is sent as null, whereas an absent ticket leaves out its key
    // entirely.
    EXPECT_EQ(
        requests[0].body,
        R"({"achievements":["A_TWO","B_ONE"],"product":"alpha-run","progress":{"CHAPTER":[5]},)"
        R"("scores":{"laps":[3,-1]},"version":null})");
    EXPECT_EQ(requests[1].body,
              R"({"achievements":["X1"],"product":"beta-quest","progress":{},"scores":{},)"
              R"("ticket":"9f3b2c1d-4e5f-4a6b-8c7d-0e1f2a3b4c5d","version":"2.0"})");
    // Equality with an empty record also covers `biglietti`: the delivered ticket has to go along
    // with its entry.
    EXPECT_EQ(live(), InAttesa{});
    EXPECT_EQ(saved(), R"({"per_account":{}})");
}

TEST_F(ProgressDelivery, AnExpiredTicketIsNotSentSoTheProgressIsNotRefusedWithIt) {
    api_.server.route("POST", "/v1/me/progress", HttpResponse::status_only(204));
    const auto now = fake_now();
    InAttesa pending;
    core::add_progress(pending, std::string("sub-1"), "alpha-run", std::nullopt, achieved("A1"));
    core::add_progress(pending, std::string("sub-1"), "beta-quest", std::nullopt, achieved("B1"));
    // Set directly in the map, so that the two ages lie on either side of the limit: at 86399
    // seconds a ticket is still sent, at 86400 it no longer is.
    pending.biglietti["sub-1"]["alpha-run"] = {*core::Uuid::parse(kTicket), now - 86399};
    pending.biglietti["sub-1"]["beta-quest"] = {*core::Uuid::parse(kTicket), now - 86400};
    make(pending);
    upload_progress(app());
    const auto requests = api_.server.requests_to("/v1/me/progress");
    ASSERT_EQ(requests.size(), 2U);
    // Products go out in key order, so the first request is alpha-run with the younger ticket and
    // the second is beta-quest without one.
    EXPECT_NE(requests[0].body.find(R"("ticket":")"), std::string::npos) << requests[0].body;
    EXPECT_EQ(requests[1].body.find(R"("ticket")"), std::string::npos) << requests[1].body;
    EXPECT_EQ(live(), InAttesa{});  // both delivered, the stale ticket removed with its entry
}

// Replies fall into three groups. Success removes the entry silently, a refusal removes it with a
// warning, and anything else keeps it for another delivery with an info line. A redirect such as
// 302 belongs to the last group.
TEST_F(ProgressDelivery, OutcomeTable) {
    struct Case {
        int status;
        bool removed;
        std::optional<std::string> status_field;  // the refusal names the status
    };
    for (const auto& c : {
             Case{201, true, std::nullopt},
             Case{204, true, std::nullopt},
             Case{403, true, std::nullopt},
             Case{404, true, std::nullopt},
             Case{410, true, std::nullopt},
             Case{400, true, "400"},
             Case{409, true, "409"},
             Case{422, true, "422"},
             Case{401, false, std::nullopt},
             Case{426, false, std::nullopt},
             Case{429, false, std::nullopt},
             Case{500, false, std::nullopt},
             Case{503, false, std::nullopt},
             Case{302, false, std::nullopt},
         }) {
        SCOPED_TRACE(c.status);
        // Routes of the previous row are cleared first, so that its reply cannot answer for this
        // one.
        api_.server.clear_routes();
        api_.server.route("POST", "/v1/me/progress",
                          HttpResponse::json(R"({"message":"no"})", c.status));
        InAttesa pending;
        core::add_progress(pending, std::string("sub-1"), "alpha-run", std::nullopt,
                           achieved("A1"));
        // With a ticket stored, removal has to clear two maps before the record equals an empty
        // one, and a kept entry has to keep its ticket too.
        core::store_ticket(pending, "sub-1", "alpha-run", {*core::Uuid::parse(kTicket), 7}, 7);
        make(pending);
        log::Capture capture;
        upload_progress(app());

        EXPECT_EQ(live() == InAttesa{}, c.removed);
        // The file follows memory in each row, including those where nothing was removed.
        EXPECT_EQ(saved(), core::write_pending(live()));
        const bool ok = c.status < 300;
        // For 204 both log checks expect false; 403 is removed without success and expects the
        // warning; 500 is kept and expects the info line.
        const bool refused = c.removed && !ok;
        EXPECT_EQ(capture.contains(log::Level::warn, "progressi rifiutati dall'API"), refused);
        EXPECT_EQ(capture.contains(log::Level::info, "progressi da riconsegnare"), !c.removed);
        if (refused) {
            EXPECT_EQ(capture.field_of("progressi rifiutati dall'API", "slug"), "alpha-run");
            EXPECT_EQ(capture.field_of("progressi rifiutati dall'API", "status"), c.status_field);
            // A refusal carries either "status" or "error", not both: 409 is logged with its
            // number, 403 with an error.
            EXPECT_EQ(capture.field_of("progressi rifiutati dall'API", "error").has_value(),
                      !c.status_field.has_value());
        }
        if (!c.removed) {
            EXPECT_EQ(core::ticket_for(live(), "sub-1", "alpha-run"),
                      std::optional(*core::Uuid::parse(kTicket)));
            EXPECT_EQ(capture.field_of("progressi da riconsegnare", "slug"), "alpha-run");
        }
    }
}

TEST_F(ProgressDelivery, UnreachableApiTriesEveryEntryAndKeepsThemAll) {
    InAttesa pending;
    // Three entries show that a failed request does not end the run: each of them must leave its
    // own log line.
    for (const auto* slug : {"alpha-run", "beta-quest", "gamma-go"}) {
        core::add_progress(pending, std::string("sub-1"), slug, std::nullopt, achieved("A1"));
    }
    // Nothing listens on a port the loopback server has given up.
    std::string closed;
    {
        // The server gives its port up at the end of this block, while the address copied into
        // `closed` lives on.
        test::HttpServer gone;
        closed = gone.url("/");
    }
    make(pending, std::string("sub-1"), closed);
    log::Capture capture;
    upload_progress(app());
    std::size_t kept = 0;
    for (const auto& record : capture.records()) {
        if (record.message == "progressi da riconsegnare") ++kept;
    }
    EXPECT_EQ(kept, 3U);
    EXPECT_EQ(live(), pending);
    EXPECT_EQ(saved(), core::write_pending(pending));
}

TEST_F(ProgressDelivery, EntriesWithoutAccountGoLastUnderTheSignedInAccount) {
    api_.server.route("POST", "/v1/me/progress", HttpResponse::status_only(204));
    InAttesa pending;
    // An entry without an account is stored under the empty key, which sorts before "sub-1", and
    // alpha-run sorts before zeta-run. Neither key order explains NEW going first, so the delivery
    // must put these entries last on purpose.
    core::add_progress(pending, std::nullopt, "alpha-run", std::nullopt, achieved("OLD"));
    core::add_progress(pending, std::string("sub-1"), "zeta-run", std::nullopt, achieved("NEW"));
    core::add_progress(pending, std::string("sub-2"), "alpha-run", std::nullopt, achieved("OTHER"));
    make(pending);
    upload_progress(app());
    const auto requests = api_.server.requests_to("/v1/me/progress");
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_NE(requests[0].body.find("\"NEW\""), std::string::npos);
    EXPECT_NE(requests[1].body.find("\"OLD\""), std::string::npos);
    // The entry of "sub-2" is left as it was. On disk an entry is a pair of version and progress,
    // with null for no version.
    EXPECT_EQ(
        saved(),
        R"({"per_account":{"sub-2":{"alpha-run":[null,{"achievements":["OTHER"],"scores":{},"progress":{}}]}}})");
}

TEST_F(ProgressDelivery, SignedOutDeliversOnlyWhatNoAccountClaimed) {
    api_.server.route("POST", "/v1/me/progress", HttpResponse::status_only(204));
    InAttesa pending;
    core::add_progress(pending, std::nullopt, "alpha-run", std::nullopt, achieved("OLD"));
    core::add_progress(pending, std::string("sub-1"), "zeta-run", std::nullopt, achieved("NEW"));
    // The state has no account, but the session double still hands out a token, so requests can be
    // sent. The entry under the empty key goes out, and that of "sub-1" waits for its owner.
    make(pending, std::nullopt);
    upload_progress(app());
    const auto requests = api_.server.requests_to("/v1/me/progress");
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_NE(requests[0].body.find("\"OLD\""), std::string::npos);
    EXPECT_EQ(live().per_account.size(), 1U);
}

TEST_F(ProgressDelivery, TicketsAndSessionProgressAreKeptAndWritten) {
    make(InAttesa{});
    const auto id = *core::Uuid::parse(kTicket);
    const auto now = fake_now();
    // Through the production link, as the launch hands it the ticket it was issued.
    PendingProgress link;
    link.store_ticket(app(), "sub-1", "alpha-run", id, now);
    EXPECT_EQ(core::ticket_for(live(), "sub-1", "alpha-run"), std::optional(id));
    EXPECT_EQ(live().biglietti.at("sub-1").at("alpha-run").preso, now);
    EXPECT_EQ(saved(), core::write_pending(live()));

    // Empty progress is dropped before it creates an entry, so the record gains no account without
    // products.
    add_pending_progress(app(), std::nullopt, "alpha-run", std::string("1.0"), {});
    EXPECT_TRUE(live().per_account.empty());
    add_pending_progress(app(), std::nullopt, "alpha-run", std::string("1.0"), achieved("A1"));
    // With no account given, the progress lands under the empty key, the one `upload_progress`
    // delivers last.
    EXPECT_EQ(live().per_account.at("").at("alpha-run").version, "1.0");
    EXPECT_EQ(saved(), core::write_pending(live()));
}

TEST_F(ProgressDelivery, AFailedSaveWarnsAndKeepsTheChangeInMemory) {
    make(InAttesa{});
    // A folder where the file should be: the rename over it fails.
    std::filesystem::create_directories(app().paths.pending_file / "occupied");
    log::Capture capture;
    // The failed save is logged and not thrown to the caller, and the entry added in memory is not
    // rolled back.
    add_pending_progress(app(), std::string("sub-1"), "alpha-run", std::nullopt, achieved("A1"));
    EXPECT_TRUE(capture.contains(log::Level::warn, "progressi in attesa non salvati"));
    EXPECT_TRUE(capture.field_of("progressi in attesa non salvati", "error").has_value());
    EXPECT_EQ(live().per_account.at("sub-1").size(), 1U);
}

}  // namespace
}  // namespace vestrilo::app
