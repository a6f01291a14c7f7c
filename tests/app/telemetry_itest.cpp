// Usage data through the production telemetry link, against the loopback API: recording with
// and without consent, the upload's batches and its outcome table, the consent sync once per
// decision and account (also across a restart), the withdrawal, and the periodic task.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vestrilo/app/telemetry.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/core/state_file.hpp>

#include "app_fixture.hpp"
#include "core/core_fixture.hpp"
#include "counting_waiter.hpp"

namespace vestrilo::app {
namespace {

using namespace std::chrono_literals;
using base::json::Value;
using test::CountingWaiter;
using test::HttpResponse;

constexpr std::string_view kTelemetry = "/v1/telemetry";
constexpr std::string_view kConsents = "/v1/me/consents";

// Meets both conditions for consent: the setting is true and its version is the current privacy
// notice. Passing nullopt as the subject leaves the account unset, which means signed out.
core::State consenting_state(std::optional<std::string> subject = std::string("anna-1")) {
    core::State state = test::empty_state();
    state.settings.telemetry = true;
    state.settings.telemetry_version = std::string(core::kPrivacyNoticeVersion);
    if (subject) state.account = core::Account{std::nullopt, std::nullopt, subject};
    return state;
}

class TelemetryTest : public test::SandboxTest {
  protected:
    // Each App starts from no "telemetry.json", as on a first start.
    test::TestApp& make(core::State state) {
        // Uses sandbox_paths because on the first call there is no App yet to ask for its paths.
        std::filesystem::remove(test::sandbox_paths(sandbox()).telemetry_file);
        // The same server and the same link_ serve each App that a test makes, so requests from an
        // earlier App stay in the counts until a test clears them.
        fixture_ = test::make_test_app_with(sandbox(), std::move(state), [this](AppParts& parts) {
            parts.config.api_base = test::url(api_.server.url("/"));
            parts.http = api_.api.http();
            parts.links.telemetry = link_;
        });
        return *fixture_;
    }
    // Usable only after make, as fixture_ is null until then. Another make replaces the App, so a
    // reference kept from before it is dangling.
    App& app() { return *fixture_->app; }
    std::string file() { return sandbox().read(rel(app().paths.telemetry_file)); }
    bool file_exists() { return std::filesystem::exists(app().paths.telemetry_file); }
    // The sandbox reads by a path relative to its own root, whereas the App's paths include that
    // root.
    std::string rel(const std::filesystem::path& path) {
        return std::filesystem::relative(path, sandbox().path()).string();
    }
    // Returns a copy, so a test can compare it with later states of the queue. A null queue reads
    // as an empty one.
    std::vector<core::Event> queued() {
        return app().telemetry.with([](const std::shared_ptr<core::TelemetryQueue>& queue) {
            return queue ? queue->events : std::vector<core::Event>{};
        });
    }
    // The build version is fixed, so batches made from these events can differ only by product and
    // by the account signed in at the time of recording.
    void record(std::string name, std::optional<std::string> product = std::string("p1")) {
        link_->record_event(app(), name, std::move(product), "1.0", R"({"n":1})");
    }
    // The events of each upload request, by name, in request order.
    std::vector<std::vector<std::string>> uploads() {
        std::vector<std::vector<std::string>> out;
        for (const auto& request : api_.server.requests_to(kTelemetry)) {
            std::vector<std::string> names;
            const Value body = Value::parse(request.body);
            for (const auto& e : body["events"])
                names.push_back(e["name"]);
            out.push_back(names);
        }
        return out;
    }
    // Changes the account in memory without saving the state. Events already queued keep the
    // account they were recorded under.
    void set_account(std::optional<std::string> subject) {
        app().state.with([&](core::State& s) {
            if (subject) {
                s.account = core::Account{std::nullopt, std::nullopt, subject};
            } else {
                s.account.reset();
            }
        });
    }

    test::LoopbackApi api_;
    std::shared_ptr<TelemetryService> link_ = std::make_shared<TelemetryService>();
    // Declared last and therefore destroyed first, while the server and the link that its App uses
    // still exist.
    std::unique_ptr<test::TestApp> fixture_;
};

TEST_F(TelemetryTest, RecordingFollowsTheConsentTable) {
    struct Case {
        std::optional<bool> telemetry;
        std::optional<std::string> version;
        bool queued;
    };
    // Consent to a different notice version counts as none, and a refusal stays one even with the
    // current version. The accepting row has to remain last, because the checks after the loop
    // look at the App it leaves behind.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false},
        {true, "privacy-2025-01-01", false},
        {false, std::string(core::kPrivacyNoticeVersion), false},
        {true, std::string(core::kPrivacyNoticeVersion), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.value_or("none"));
        auto state = consenting_state();
        state.settings.telemetry = c.telemetry;
        state.settings.telemetry_version = c.version;
        make(std::move(state));
        record("launcher.play");
        EXPECT_EQ(queued().size(), c.queued ? 1U : 0U);
        // A refused event does not even create the file, while an accepted one is on disk as soon
        // as record_event returns, without a flush.
        EXPECT_EQ(file_exists(), c.queued);
    }
    const auto event = queued().at(0);
    EXPECT_EQ(event.account, "anna-1");
    EXPECT_EQ(event.build_version, "1.0");
    EXPECT_EQ(event.props, Value({{"n", 1}}));
    EXPECT_EQ(file(), core::write_telemetry(queued()));
}

TEST_F(TelemetryTest, SignedOutEventsCarryNoAccountAndTheCapHolds) {
    make(consenting_state(std::nullopt));
    // The bound is inclusive, so one event more than the cap is recorded. The oldest, named "0",
    // has to give way, which leaves "1" at the front.
    for (std::size_t i = 0; i <= core::kTelemetryCap; ++i)
        record(std::to_string(i));
    const auto events = queued();
    ASSERT_EQ(events.size(), core::kTelemetryCap);
    EXPECT_EQ(events.front().name, "1");
    EXPECT_FALSE(events.front().account);
}

TEST_F(TelemetryTest, BatchesOfFiftyShareProductBuildAndAccount) {
    api_.server.route("POST", std::string(kTelemetry), HttpResponse::status_only(204));
    make(consenting_state());
    // C shares its product with A although B lies between them, so grouping must look past
    // neighbours: A and C form the first batch and B the second. The 120 events for p3 are then
    // cut into 50, 50 and 20, the last one ending in "x119", which makes five requests.
    record("A", "p1");
    record("B", "p2");
    record("C", "p1");
    for (int i = 0; i < 120; ++i)
        record("x" + std::to_string(i), "p3");
    link_->flush_telemetry(app());
    const auto sent = uploads();
    ASSERT_EQ(sent.size(), 5U);
    EXPECT_EQ(sent[0], (std::vector<std::string>{"A", "C"}));
    EXPECT_EQ(sent[1], (std::vector<std::string>{"B"}));
    EXPECT_EQ(sent[2].size(), 50U);
    EXPECT_EQ(sent[3].size(), 50U);
    EXPECT_EQ(sent[4].size(), 20U);
    EXPECT_EQ(sent[4].back(), "x119");
    const auto body = Value::parse(api_.server.requests_to(kTelemetry)[0].body);
    EXPECT_EQ(body["product"], "p1");
    EXPECT_EQ(body["build_version"], "1.0");
    EXPECT_EQ(body["install_id"], test::empty_state().install_id.text());
    // The account decides which events share a batch and whether the token goes along, but it is
    // not written into the events sent.
    EXPECT_FALSE(body["events"][0].contains("account"));
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(file(), "[]");
}

TEST_F(TelemetryTest, OnlyTheSignedInAccountsEventsGoWithTheToken) {
    api_.server.route("POST", std::string(kTelemetry), HttpResponse::status_only(204));
    // Three events are recorded under three different accounts, one of them absent, so they cannot
    // share a batch and each gets its own request.
    make(consenting_state("bruno-2"));
    record("other account");
    set_account(std::nullopt);
    record("signed out");
    set_account("anna-1");
    record("mine");
    // What counts is who is signed in now, "anna-1". The first two batches are not dropped or held
    // back; they go out without the token, so they are not sent in her name.
    link_->flush_telemetry(app());
    const auto requests = api_.server.requests_to(kTelemetry);
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_FALSE(requests[0].headers.contains("Authorization"));
    EXPECT_FALSE(requests[1].headers.contains("Authorization"));
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer test-access-token");
}

TEST_F(TelemetryTest, UploadOutcomes) {
    struct Case {
        const char* what;
        std::vector<int> statuses;  // one per batch, in order; 0: no reply at all
        std::size_t left;           // events still queued after the run
        bool warned;
        bool postponed;
    };
    // A and B have different products, so there are two batches and the statuses answer them in
    // turn. A 400 discards the refused batch and lets the next one go. With 401, 429, 503 or no
    // reply the batch is kept for later: after 204 and then 429, A is gone and B is the one event
    // left.
    const Case cases[] = {
        {"delivered", {204, 200}, 0, false, false},
        {"400 drops the batch and goes on", {400, 204}, 0, true, false},
        {"503 keeps everything", {503}, 2, false, true},
        {"401 keeps everything", {401}, 2, false, true},
        {"429 after a delivery keeps the rest", {204, 429}, 1, false, true},
        {"offline keeps everything", {0}, 2, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        api_.server.clear_routes();
        // Held by shared_ptr so that the handler has its own hold on the list and can shorten it,
        // although a lambda's captures by value are const.
        auto statuses = std::make_shared<std::vector<int>>(c.statuses);
        api_.server.route("POST", std::string(kTelemetry), [statuses](const test::HttpRequest&) {
            const int status = statuses->front();
            // The last status is kept and repeated, so a list of one answers further requests the
            // same way and front() has an entry to read.
            if (statuses->size() > 1) statuses->erase(statuses->begin());
            if (status == 0) {
                HttpResponse none;
                none.no_reply = true;
                return none;
            }
            return HttpResponse::json(R"({"message":"events is a list"})", status);
        });
        make(consenting_state());
        record("A", "p1");
        record("B", "p2");
        // Recording has already written this file. Removing it makes the comparison below prove
        // that the flush saves the queue itself, even when nothing was delivered.
        std::filesystem::remove(app().paths.telemetry_file);
        const base::log::Capture capture;
        link_->flush_telemetry(app());
        EXPECT_EQ(queued().size(), c.left);
        EXPECT_EQ(file(), core::write_telemetry(queued()));
        EXPECT_EQ(capture.contains(base::log::Level::warn, "telemetria: lotto rifiutato dall'API"),
                  c.warned);
        if (c.warned) {
            EXPECT_EQ(capture.field_of("telemetria: lotto rifiutato dall'API", "message"),
                      "events is a list");
        }
        EXPECT_EQ(capture.contains(base::log::Level::info, "telemetria: invio rimandato"),
                  c.postponed);
    }
}

TEST_F(TelemetryTest, WithoutTokenEveryBatchStillGoesOut) {
    api_.server.route("POST", std::string(kTelemetry), HttpResponse::status_only(204));
    make(consenting_state());
    record("A");
    // The state still names the account and just the token is missing. The flush then sends
    // without the header instead of postponing, unlike the 401 case above, where the server
    // refuses.
    fixture_->session->token.reset();
    link_->flush_telemetry(app());
    ASSERT_EQ(api_.server.count(kTelemetry), 1U);
    EXPECT_FALSE(api_.server.requests_to(kTelemetry)[0].headers.contains("Authorization"));
    EXPECT_TRUE(queued().empty());
}

TEST_F(TelemetryTest, AnUploadWithoutConsentEmptiesTheQueue) {
    // Two ways to lack consent: a yes given to a different notice version, and no decision at all,
    // for which the setting is cleared too.
    for (const auto& version :
         {std::optional<std::string>("privacy-2025-01-01"), std::optional<std::string>()}) {
        auto state = consenting_state();
        make(state);
        // Recorded while the consent still holds; otherwise the event would be refused and there
        // would be nothing for the flush to drop.
        record("A");
        app().state.with([&](core::State& s) {
            s.settings.telemetry_version = version;
            if (!version) s.settings.telemetry.reset();
        });
        link_->flush_telemetry(app());
        EXPECT_TRUE(queued().empty());
        EXPECT_EQ(file(), "[]");
    }
    // Covers both rounds, since make does not clear the server's requests.
    EXPECT_EQ(api_.server.count(kTelemetry), 0U);
}

TEST_F(TelemetryTest, WithdrawalEmptiesTheQueueAndTheFileAtOnce) {
    make(consenting_state());
    record("A");
    record("B");
    // With consent still given nothing is dropped.
    link_->save_telemetry(app());
    EXPECT_EQ(queued().size(), 2U);
    // Changing the setting drops nothing by itself; the save_telemetry call that follows checks
    // the consent and empties both the queue and the file.
    app().state.with([](core::State& s) { s.settings.telemetry = false; });
    link_->save_telemetry(app());
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(file(), "[]");
    // Re-reading the file as a later start would finds nothing to send either.
    EXPECT_TRUE(core::load_telemetry(app().paths.telemetry_file, fixture_->clock->wall_now())
                    .events.empty());
}

TEST_F(TelemetryTest, ConsentIsSyncedOncePerDecisionAndAccount) {
    api_.server.route("POST", std::string(kConsents), HttpResponse::status_only(204));
    struct Case {
        std::optional<bool> telemetry;
        std::optional<std::string> version;
        std::optional<bool> granted;  // what is sent; none: nothing
    };
    // A yes to another notice version is not reported, as it does not count as consent. A no is
    // reported even if it was given for another version, and the request then names the current
    // version, as the body checked below shows.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {true, "privacy-2025-01-01", std::nullopt},
        {false, "privacy-2025-01-01", false},
        {true, std::string(core::kPrivacyNoticeVersion), true},
    };
    for (const auto& c : cases) {
        // The server outlives the App of each round, so its counts must start again from zero
        // here.
        api_.server.clear_requests();
        auto state = consenting_state();
        state.settings.telemetry = c.telemetry;
        state.settings.telemetry_version = c.version;
        make(std::move(state));
        (void)link_->sync_consent(app());
        (void)link_->sync_consent(app());
        const auto sent = api_.server.requests_to(kConsents);
        // Of the two calls above at most one may send: after the first success the
        // telemetry_synced flag is set and the second has nothing to do.
        ASSERT_EQ(sent.size(), c.granted ? 1U : 0U);
        if (!c.granted) continue;
        EXPECT_EQ(sent[0].body, R"({"document_version":"privacy-2026-11-06","granted":)" +
                                    std::string(*c.granted ? "true" : "false") +
                                    R"(,"kind":"telemetry"})");
        EXPECT_EQ(sent[0].header("Authorization"), "Bearer test-access-token");
        // Across a restart: the state file says it went through.
        auto saved = core::load_state(app().paths.state_file);
        ASSERT_TRUE(saved);
        EXPECT_TRUE(saved->settings.telemetry_synced);
        // The new App starts from what was read back from disk, so the flag must have been saved
        // by the sync itself. The count of 1 below is still the request made before this restart.
        make(std::move(*saved));
        (void)link_->sync_consent(app());
        EXPECT_EQ(api_.server.count(kConsents), 1U);
    }
}

TEST_F(TelemetryTest, AFailedConsentSyncIsTriedAgain) {
    make(consenting_state());
    fixture_->session->token.reset();
    // Without a token the sync fails before contacting the server, hence the count of 0.
    EXPECT_FALSE(link_->sync_consent(app()));
    EXPECT_EQ(api_.server.count(kConsents), 0U);
    fixture_->session->token = "test-access-token";
    api_.server.route("POST", std::string(kConsents), HttpResponse::status_only(503));
    EXPECT_FALSE(link_->sync_consent(app()));
    // The flag has to stay false after a refusal; once set, it would keep the decision from being
    // sent again.
    EXPECT_FALSE(
        app().state.with([](const core::State& s) { return s.settings.telemetry_synced; }));
    api_.server.clear_routes();
    api_.server.route("POST", std::string(kConsents), HttpResponse::status_only(204));
    EXPECT_TRUE(link_->sync_consent(app()));
    // The refused request and the successful one. Clearing the routes does not clear the recorded
    // requests.
    EXPECT_EQ(api_.server.count(kConsents), 2U);
}

TEST_F(TelemetryTest, TheTaskUploadsAfterEachPauseOfTenMinutes) {
    api_.server.route("POST", std::string(kTelemetry), HttpResponse::status_only(204));
    make(consenting_state());
    record("A");
    CountingWaiter waiter(2);
    // Runs on the test's own thread and returns once the waiter ends it, so the checks need no
    // further waiting.
    run_telemetry_flushes(app(), waiter, waiter.source.token());
    // The waiter is built with 2 but asked three times, for 600 seconds each: two pauses are
    // followed by an upload round and the third ends the task. There is still just one request,
    // because the first round sends A and the second finds the queue empty.
    EXPECT_EQ(waiter.asked, (std::vector<std::chrono::milliseconds>(3, 600s)));
    EXPECT_EQ(api_.server.count(kTelemetry), 1U);
    EXPECT_EQ(file(), "[]");
}

}  // namespace
}  // namespace vestrilo::app
