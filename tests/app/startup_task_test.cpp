/*
 * Runs the start-up task to its end on the test's own thread, with a scripted waiter in place of
 * real time and recorders in place of the session, telemetry, jobs and library. The task restores
 * the stored session on a runtime worker and shows the result through the desktop, then goes round
 * a loop of library sync, update scheduling and a wait. The waiter ends that loop by cancelling
 * the token passed to the same run. So the session and the hooks are set first, then the task
 * runs, and the records are read once it has returned.
 */
#include "vestrilo/app/startup_task.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vestrilo/app/helpers.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/core/state_file.hpp>

#include "app/app_fixture.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

namespace log = base::log;
namespace rt = base::runtime;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Minimum and maximum are equal, so the pool keeps two threads, and a restore that blocks one of
// them leaves the other free.
rt::RuntimeOptions two_workers() {
    rt::RuntimeOptions options;
    options.workers.name = "vl-test";
    options.workers.min_threads = 2;
    options.workers.max_threads = 2;
    return options;
}

// Time as the task sees it, without sleeping: every wait answers at once. A wait of the loop
// (on `App.sync_wakeup`) ends early when a wake-up is banked, else "elapses" and moves the
// fake clock on; the restore's deadline either passes at once or, with `deadline_passes`
// false, is waited out by the restore, which then always wins. After `stop_after` loop waits
// the task is told to stop.
class ScriptedWaiter final : public Waiter {
  public:
    // Keeps a reference to the fixture's clock and the address of the application's wake-up. The
    // fixture must therefore outlive the waiter, and its app must be set before the waiter is
    // built.
    ScriptedWaiter(test::TestApp& fixture, int stop_after)
        : clock_(*fixture.clock),
          loop_wakeup_(&fixture.app->sync_wakeup),
          stop_after_(stop_after) {}

    // Serves both kinds of wait of the task and tells them apart by the address of the
    // notification: the one in App.sync_wakeup belongs to the loop, a different one to the
    // restore's deadline. True means woken, false means the time ran out or the stop came.
    bool wait(milliseconds duration, rt::Notify& wakeup, const rt::CancelToken& stop) override {
        bool woken = false;
        if (&wakeup != loop_wakeup_) {
            deadline_asks.push_back(duration);
            // The one place that can really block: with deadline_passes false it stays here until
            // the restore on the worker gives its wake-up. With true it reports a missed deadline
            // at once.
            woken = deadline_passes ? false : wakeup.wait(stop);
        } else {
            loop_waits.push_back(duration);
            // Takes a banked wake-up without blocking, so a wake-up serves one wait and the next
            // one elapses.
            woken = wakeup.try_wait();
            woken_early.push_back(woken);
            // The stop is given during the last counted wait, after the round's work. With
            // stop_after 1 the task thus does one full round before it ends.
            if (++loop_count_ >= stop_after_) stop_.cancel();
        }
        // A wait cut short costs no time on the fake clock.
        if (!woken) clock_.advance(duration);
        return woken;
    }

    // Has to be the token given to the run this waiter serves. With another one the stop would
    // never reach the loop, which would go round without end.
    [[nodiscard]] rt::CancelToken token() const { return stop_.token(); }

    bool deadline_passes = false;
    // Stays empty when the task asked for no deadline, which is how a start without a stored token
    // is recognised.
    std::vector<milliseconds> deadline_asks;
    std::vector<milliseconds> loop_waits;
    std::vector<bool> woken_early;

  private:
    test::FakeClock& clock_;
    // Used for the address comparison only, never waited on through this pointer.
    const rt::Notify* loop_wakeup_;
    int stop_after_;
    int loop_count_ = 0;
    rt::CancelSource stop_;
};

// The application handle, recording the sign-in state of every overview emitted; `on_overview`
// runs after each is recorded, on the emitting thread.
class SignInDesktop final : public test::QuietDesktop {
  public:
    // Other events are dropped before parsing, so their payload may have any form. An overview
    // without the sign-in state makes at() throw.
    void emit(std::string_view event, std::string_view payload) override {
        if (event != "overview") return;
        const auto state = nlohmann::json::parse(payload).at("sign_in").at("state");
        std::function<void(const std::string&)> hook;
        {
            const std::lock_guard lock(mutex_);
            shown_.push_back(state.get<std::string>());
            // Copied under the lock and called after it is released, so a hook may call shown() or
            // cause another overview without locking the mutex twice.
            hook = on_overview;
        }
        if (hook) hook(state.get<std::string>());
    }

    std::vector<std::string> shown() const {
        const std::lock_guard lock(mutex_);
        return shown_;
    }
    // Set it before the task starts: the assignment itself takes no lock.
    std::function<void(const std::string&)> on_overview;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> shown_;
};

// The cached account and the claims differ in every field, so the sign-in shown at the end tells
// which of the two it was made from.
const core::Account kCached{"Ada", "ada@example.com", "sub-ada"};
const core::AccountClaims kClaims{"sub-bea", "bea@example.com", "Bea"};

// The recorded properties are compared as text, so key order and spacing matter. The ordered type
// writes the keys in the order given here.
std::string launch_properties(bool first_run, const std::string& platform, bool signed_in) {
    return nlohmann::ordered_json{
        {"first_run", first_run}, {"platform", platform}, {"signed_in", signed_in}}
        .dump();
}

class StartupTask : public test::SandboxTest {
  protected:
    rt::Runtime runtime{two_workers()};
};

TEST(NextWait, BacksOffWhileOfflineAndWaitsAnHourOnline) {
    struct Case {
        std::optional<int> previous;
        bool online;
        int wait;
    };
    // Offline, the wait doubles from 15 up to a ceiling of 300: 240 gives 300 and not 480, 200
    // gives 300 and not 400. A previous wait above the ceiling, such as 301 or the online hour of
    // 3600, starts again at 15. So does 7, whose double of 14 is below the shortest wait. Online,
    // the previous wait plays no part.
    const Case cases[] = {
        {std::nullopt, false, 15}, {15, false, 30},
        {30, false, 60},           {60, false, 120},
        {120, false, 240},         {240, false, 300},
        {300, false, 300},         {3600, false, 15},
        {301, false, 15},          {7, false, 15},
        {200, false, 300},         {std::nullopt, true, 3600},
        {300, true, 3600},         {3600, true, 3600},
    };
    for (const auto& c : cases) {
        const auto previous =
            c.previous ? std::optional<seconds>(seconds(*c.previous)) : std::nullopt;
        EXPECT_EQ(next_wait(previous, c.online), seconds(c.wait))
            << "previous " << (c.previous ? std::to_string(*c.previous) : "none") << ", "
            << (c.online ? "online" : "offline");
    }
}

TEST_F(StartupTask, TurnsTheStoredSessionIntoTheSignInShown) {
    using Outcome = std::function<RestoreOutcome()>;
    // A successful read that found no token, which is a different thing from the failed read in
    // the credential store row.
    const core::Result<std::optional<std::string>> none = std::optional<std::string>{};
    const core::Result<std::optional<std::string>> token = std::optional<std::string>{"rt-1"};
    const Outcome restored = [] {
        return RestoredSession{kClaims};
    };
    const Outcome no_session = [] {
        return NoSession{};
    };
    const Outcome failed = [] {
        return RestoreFailed{core::Error::offline("rete assente")};
    };
    struct Case {
        const char* name;
        core::Result<std::optional<std::string>> stored;
        std::optional<core::Account> cached;
        Outcome outcome;
        bool slow;  // the restore ends only once "offline" has been shown
        std::vector<std::string> shown;
        core::SignIn final;
        bool online;
    };
    // A failed credential store ends like a missing token. Without new claims a restored session
    // keeps the cached account, while claims replace it. The last field of the expected sign-in is
    // true when a signed-out user has a cached account. It is also true without an account in the
    // last row, where offline had been shown before the session turned out to be gone. The online
    // flag is expected only after a successful restore.
    const Case cases[] = {
        {"no token, no account",
         none,
         std::nullopt,
         no_session,
         false,
         {"signed_out"},
         {core::SignInState::signed_out, std::nullopt, std::nullopt, false},
         false},
        {"no token, cached account",
         none,
         kCached,
         no_session,
         false,
         {"signed_out"},
         {core::SignInState::signed_out, "ada@example.com", "Ada", true},
         false},
        {"credential store fails",
         tl::unexpected(core::Error::auth("portachiavi")),
         std::nullopt,
         no_session,
         false,
         {"signed_out"},
         {core::SignInState::signed_out, std::nullopt, std::nullopt, false},
         false},
        {"stored token restored",
         token,
         kCached,
         restored,
         false,
         {"online"},
         {core::SignInState::online, "bea@example.com", "Bea", false},
         true},
        {"restored without claims keeps the cached account",
         token,
         kCached,
         [] { return RestoredSession{std::nullopt}; },
         false,
         {"online"},
         {core::SignInState::online, "ada@example.com", "Ada", false},
         true},
        {"refused token, cached account",
         token,
         kCached,
         no_session,
         false,
         {"signed_out"},
         {core::SignInState::signed_out, "ada@example.com", "Ada", true},
         false},
        {"refused token, no account",
         token,
         std::nullopt,
         no_session,
         false,
         {"signed_out"},
         {core::SignInState::signed_out, std::nullopt, std::nullopt, false},
         false},
        {"no network",
         token,
         kCached,
         failed,
         false,
         {"offline"},
         {core::SignInState::offline, "ada@example.com", "Ada", false},
         false},
        {"slow restore, then restored",
         token,
         kCached,
         restored,
         true,
         {"offline", "online"},
         {core::SignInState::online, "bea@example.com", "Bea", false},
         true},
        {"slow restore, then no session",
         token,
         std::nullopt,
         no_session,
         true,
         {"offline", "signed_out"},
         {core::SignInState::signed_out, std::nullopt, std::nullopt, true},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each row, because a run leaves files and state that would change the next row's
        // start.
        const test::Sandbox sandbox;
        core::State state = test::empty_state();
        state.account = c.cached;
        auto fixture = test::make_test_app(sandbox, state);
        auto desktop = std::make_shared<SignInDesktop>();
        // One loop wait is enough, since the sign-in is settled before the loop begins.
        ScriptedWaiter waiter(*fixture, 1);
        waiter.deadline_passes = c.slow;

        // The restore runs on a worker; a slow one waits until the page has been told
        // "offline", which this thread does only after the deadline has passed.
        std::promise<void> offline_shown;
        // Shared, because the restore hook keeps its own copy of the future and an ordinary future
        // cannot be copied.
        auto released = offline_shown.get_future().share();
        std::once_flag once;
        desktop->on_overview = [&](const std::string& shown) {
            // A promise can be fulfilled once; a second overview saying offline would otherwise
            // throw here.
            if (shown == "offline") std::call_once(once, [&] { offline_shown.set_value(); });
        };
        fixture->session->stored = c.stored;
        // The slow restore relies on deadline_passes being true in the same row. If the waiter
        // waited for the restore while the restore waited for offline to be shown, neither would
        // ever go on.
        fixture->session->on_restore = [&, released]() -> RestoreOutcome {
            if (c.slow) released.wait();
            return c.outcome();
        };

        run_startup_task(fixture->app, desktop, runtime, waiter, waiter.token());

        // The deadline is asked for only when a token was really read. A store error and an empty
        // result both give no deadline wait, yet the restore itself is still called once, as the
        // next check shows.
        const bool armed = c.stored && c.stored->has_value();
        EXPECT_EQ(waiter.deadline_asks, armed ? std::vector<milliseconds>{kRestoreDeadline}
                                              : std::vector<milliseconds>{});
        EXPECT_EQ(fixture->session->restores, 1);
        EXPECT_EQ(desktop->shown(), c.shown);
        EXPECT_EQ(fixture->app->sign_in.with([](const core::SignIn& s) { return s; }), c.final);
        EXPECT_EQ(fixture->app->online.load(), c.online);
        const auto events = fixture->telemetry->events();
        // Stops the row here if the event is absent, since the lines after it index the first
        // element.
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(events[0].name, "launcher.start");
        EXPECT_EQ(events[0].product, std::nullopt);
        // The sandbox holds no telemetry file, so the first-run flag is true in each row, and the
        // signed-in flag follows the final online state.
        EXPECT_EQ(events[0].properties,
                  launch_properties(true, fixture->app->config.platform, c.online));
    }
}

TEST_F(StartupTask, WhatTheUserDidWhileTheRestoreRanIsNotOverwritten) {
    const core::AccountClaims browser{"sub-cleo", "cleo@example.com", "Cleo"};
    const core::SignIn signed_out{core::SignInState::signed_out, std::nullopt, std::nullopt, false};
    const core::SignIn signed_in{core::SignInState::online, "cleo@example.com", "Cleo", false};
    using Meanwhile = std::function<void(App&, Desktop&)>;
    // Clears the account while the task still waits for the restore, so a late result must not
    // bring it back.
    const Meanwhile sign_out = [](App& app, Desktop& desktop) {
        reset_account_data(app, desktop, false);
    };
    // Uses claims that match neither the cached account nor kClaims, so the expected end cannot
    // come from the restore.
    const Meanwhile sign_in = [&browser](App& app, Desktop&) {
        set_sign_in(app, core::SignInState::online, browser);
    };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        std::function<RestoreOutcome()> outcome;
        core::SignIn final;
        std::optional<core::Account> account;
    };
    // The user's action wins over whatever the restore returns: success does not sign a signed-out
    // user in again, and a refusal or a network failure does not disturb a new sign-in.
    const Case cases[] = {
        {"signed out, then the session came back", sign_out,
         [] { return RestoredSession{kClaims}; }, signed_out, std::nullopt},
        {"signed out, then the restore failed", sign_out,
         [] { return RestoreFailed{core::Error::offline("rete assente")}; }, signed_out,
         std::nullopt},
        {"signed out, then the token was refused", sign_out, [] { return NoSession{}; }, signed_out,
         std::nullopt},
        {"signed in through the browser, then the token was refused", sign_in,
         [] { return NoSession{}; }, signed_in,
         core::Account{"Cleo", "cleo@example.com", "sub-cleo"}},
        {"signed in through the browser, then the restore failed", sign_in,
         [] { return RestoreFailed{core::Error::offline("rete assente")}; }, signed_in,
         core::Account{"Cleo", "cleo@example.com", "sub-cleo"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::Sandbox sandbox;
        core::State state = test::empty_state();
        state.account = kCached;
        auto fixture = test::make_test_app(sandbox, state);
        auto desktop = std::make_shared<SignInDesktop>();
        ScriptedWaiter waiter(*fixture, 1);
        fixture->session->stored = std::optional<std::string>{"rt-1"};
        // Doing the action inside the restore, before its outcome is returned, fixes the order:
        // the action is complete by the time the task sees the result. The deadline does not pass
        // here, so offline is not shown in between.
        fixture->session->on_restore = [&]() -> RestoreOutcome {
            c.meanwhile(*fixture->app, *desktop);
            return c.outcome();
        };

        run_startup_task(fixture->app, desktop, runtime, waiter, waiter.token());

        EXPECT_EQ(fixture->app->sign_in.with([](const core::SignIn& s) { return s; }), c.final);
        EXPECT_EQ(fixture->app->state.with([](const core::State& s) { return s.account; }),
                  c.account);
        // Read back from disk, because an account put right in memory alone would return at the
        // next launch.
        EXPECT_EQ(core::load_state(fixture->app->paths.state_file).value().account, c.account)
            << "what was saved";
        // False also in the rows signed in through the browser: setting the sign-in state does not
        // raise this separate flag.
        EXPECT_FALSE(fixture->app->online.load());
    }
}

TEST_F(StartupTask, TheLaunchIsAFirstRunOnlyWithoutATelemetryFile) {
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "telemetry.json present" : "no telemetry.json");
        const test::Sandbox sandbox;
        auto fixture = test::make_test_app(sandbox, test::empty_state());
        if (present) {
            // The folder has to exist before the write. The path is made relative because the
            // sandbox is given its files from its own root.
            std::filesystem::create_directories(fixture->app->paths.telemetry_file.parent_path());
            sandbox.write(
                std::filesystem::relative(fixture->app->paths.telemetry_file, sandbox.root())
                    .string(),
                "[]");
        }
        ScriptedWaiter waiter(*fixture, 1);
        run_startup_task(fixture->app, fixture->desktop, runtime, waiter, waiter.token());
        const auto events = fixture->telemetry->events();
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(events[0].properties,
                  launch_properties(!present, fixture->app->config.platform, false));
    }
}

// Every call of the parts the task drives, in one log, to see their order.
struct CallLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    void note(std::string what) {
        const std::lock_guard lock(mutex);
        calls.push_back(std::move(what));
    }
};

// Holds a reference, as the other logged parts do, so the log has to be declared before the
// application that owns them and outlive it.
class LoggedJobs final : public JobControl {
  public:
    explicit LoggedJobs(CallLog& log) : log_(log) {}
    tl::expected<void, core::CommandError> stop_job(App&, EventSink&, std::string_view,
                                                    bool) override {
        log_.note("stop_job");
        return {};
    }
    tl::expected<void, core::CommandError> enqueue_job(App&, Desktop&, std::string_view) override {
        log_.note("enqueue_job");
        return {};
    }
    void set_queue_auto(App&, std::string_view, bool) override { log_.note("set_queue_auto"); }
    void resume_queue(App&, Desktop&) override { log_.note("resume_queue"); }
    void schedule_auto_updates(App&, Desktop&) override { log_.note("schedule_auto_updates"); }

  private:
    CallLog& log_;
};

class LoggedTelemetry final : public TelemetryLink {
  public:
    explicit LoggedTelemetry(CallLog& log) : log_(log) {}
    void record_event(App&, std::string_view name, std::optional<std::string>,
                      std::optional<std::string>, std::string) override {
        log_.note("record_event " + std::string(name));
    }
    // Returns an error on purpose: the steps expected after it show that a failed consent sync
    // does not stop the start.
    core::Result<void> sync_consent(App&) override {
        log_.note("sync_consent");
        return core::fail(core::Error::offline("rete assente"));  // ignored by the task
    }
    void send_hardware_report(App&) override { log_.note("send_hardware_report"); }
    void flush_telemetry(App&) override { log_.note("flush_telemetry"); }
    void save_telemetry(App&) override { log_.note("save_telemetry"); }

  private:
    CallLog& log_;
};

class LoggedLibrary final : public LibraryLink {
  public:
    explicit LoggedLibrary(CallLog& log) : log_(log) {}
    void sync_library(App&, Desktop&) override { log_.note("sync_library"); }

  private:
    CallLog& log_;
};

TEST_F(StartupTask, RecordsSyncsConsentResumesTheQueueThenSyncsTheLibrary) {
    // make_test_app wires its own recorders; this test needs all of them on one log.
    CallLog calls;
    // Supplies the clock, session and desktop only; the application is built by hand below, so
    // that the logged parts can take the place of the usual recorders.
    auto fixture = std::make_unique<test::TestApp>();
    auto config = core::build_launcher_config();
    auto http = core::http::make_http_client();
    ASSERT_TRUE(config && http);
    auto made = make_app({
        .config = std::move(*config),
        .http = std::move(*http),
        .session = fixture->session,
        .paths = test::sandbox_paths(sandbox()),
        .state = test::empty_state(),
        .telemetry = nullptr,
        .pending = nullptr,
        .links = {.clock = fixture->clock,
                  .machine = &core::system_machine(),
                  .jobs = std::make_shared<LoggedJobs>(calls),
                  .telemetry = std::make_shared<LoggedTelemetry>(calls),
                  .library = std::make_shared<LoggedLibrary>(calls),
                  .progress = std::make_shared<test::RecordingProgress>(),
                  .notices = std::make_shared<test::RecordingNotifications>(),
                  .saves = std::make_shared<test::RecordingSaves>(),
                  .sessione = {}},
    });
    ASSERT_TRUE(made.has_value());
    fixture->app = std::move(*made);

    // Built after the application is in place, because it takes the address of its wake-up. Two
    // waits mean two rounds.
    ScriptedWaiter waiter(*fixture, 2);
    run_startup_task(fixture->app, fixture->desktop, runtime, waiter, waiter.token());

    // The first three calls happen once, before the loop. Then each of the two rounds syncs the
    // library and schedules updates. The comparison is exact, so a further call on any of the
    // three logged parts would fail it.
    const std::vector<std::string> want{
        "record_event launcher.start", "sync_consent", "resume_queue",          "sync_library",
        "schedule_auto_updates",       "sync_library", "schedule_auto_updates",
    };
    EXPECT_EQ(calls.calls, want);
}

TEST_F(StartupTask, WaitsBackOffOfflineAndStartAgainAfterAnOnlineHour) {
    auto fixture = test::make_test_app(sandbox(), test::empty_state());
    // What each sync leaves in `App.online`, round by round.
    const std::vector<bool> online_after{false, false, false, false, false,
                                         false, false, true,  false, false};
    std::size_t round = 0;
    // Sets the flag during the sync, before the loop chooses its wait, so the wait of a round
    // depends on what that same round found.
    fixture->library->on_sync = [&](App& app) {
        app.online.store(online_after.at(round++));
    };
    ScriptedWaiter waiter(*fixture, static_cast<int>(online_after.size()));
    run_startup_task(fixture->app, fixture->desktop, runtime, waiter, waiter.token());

    // Seven offline rounds climb from 15 to 300 and stay there for one more. The eighth is online
    // and waits 3600, after which the ninth starts at 15 again.
    const std::vector<milliseconds> want{seconds(15),  seconds(30),  seconds(60),  seconds(120),
                                         seconds(240), seconds(300), seconds(300), seconds(3600),
                                         seconds(15),  seconds(30)};
    EXPECT_EQ(waiter.loop_waits, want);
    EXPECT_EQ(fixture->library->syncs(), 10);
    EXPECT_EQ(fixture->jobs->schedules, 10);
    // Resuming the queue belongs to the start, not to the loop, so ten rounds still give one.
    EXPECT_EQ(fixture->jobs->resumes, 1);
}

TEST_F(StartupTask, AWakeUpCutsTheWaitShortAndTheBackOffGoesOn) {
    auto fixture = test::make_test_app(sandbox(), test::empty_state());
    // Given before the loop waits: kept by the notification for the first wait.
    fixture->app->sync_wakeup.notify_one();
    ScriptedWaiter waiter(*fixture, 3);
    run_startup_task(fixture->app, fixture->desktop, runtime, waiter, waiter.token());

    // The first wait ended early, yet the second is 30: the next step is worked out from the wait
    // that was asked for, not from the time that passed.
    EXPECT_EQ(waiter.loop_waits,
              (std::vector<milliseconds>{seconds(15), seconds(30), seconds(60)}));
    EXPECT_EQ(waiter.woken_early, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(fixture->library->syncs(), 3);
}

TEST_F(StartupTask, ARoundThatThrowsIsLoggedAndTheLoopGoesOn) {
    auto fixture = test::make_test_app(sandbox(), test::empty_state());
    int rounds = 0;
    // Throws in the first round only, so the second shows that the loop is still alive.
    fixture->library->on_sync = [&](App&) {
        if (rounds++ == 0) throw LockFailure();
    };
    // Has to exist before the run, since it is searched afterwards for the warning logged during
    // it.
    const log::Capture capture;
    ScriptedWaiter waiter(*fixture, 2);
    run_startup_task(fixture->app, fixture->desktop, runtime, waiter, waiter.token());

    EXPECT_EQ(fixture->library->syncs(), 2);
    EXPECT_EQ(fixture->jobs->schedules, 1) << "the round that threw stops there";
    // The failed round is followed by its normal wait, and the back-off continues from it. Without
    // that wait a lasting failure would repeat at once.
    EXPECT_EQ(waiter.loop_waits, (std::vector<milliseconds>{seconds(15), seconds(30)}));
    EXPECT_TRUE(capture.contains(log::Level::warn, "passo dell'avvio non riuscito"));
    EXPECT_EQ(capture.field_of("passo dell'avvio non riuscito", "error"), "lock");
}

// The production waits, on real time but never waited out: each ends through its wake-up
// or its stop, or is asked to wait nothing at all.
TEST(SystemWaiter, EndsOnTheWakeUpOrTheStop) {
    auto& waiter = system_waiter();
    {
        SCOPED_TRACE("a wake-up given before the wait");
        rt::Notify wakeup;
        wakeup.notify_one();
        // The hour is never meant to pass. If the earlier wake-up were lost, the test would hang
        // here instead of failing quickly.
        EXPECT_TRUE(waiter.wait(std::chrono::hours(1), wakeup, {}));
        EXPECT_FALSE(wakeup.try_wait()) << "the wait consumed it";
    }
    {
        SCOPED_TRACE("a wake-up from another thread");
        rt::Notify wakeup;
        // The launch policy forces a second thread; a deferred call would run inside get(). The
        // wake-up may come before or during the wait, and must end it in both cases.
        auto waited = std::async(std::launch::async,
                                 [&] { return waiter.wait(std::chrono::hours(1), wakeup, {}); });
        wakeup.notify_one();
        EXPECT_TRUE(waited.get());
    }
    {
        SCOPED_TRACE("stopped");
        rt::Notify wakeup;
        rt::CancelSource stop;
        stop.cancel();
        // Already cancelled before the wait begins. A stop gives false, the same answer as time
        // running out, so a caller has to look at the token to tell them apart.
        EXPECT_FALSE(waiter.wait(std::chrono::hours(1), wakeup, stop.token()));
    }
    {
        SCOPED_TRACE("no time to wait");
        rt::Notify wakeup;
        // With no wake-up banked, a zero wait reports that the time ran out.
        EXPECT_FALSE(waiter.wait(milliseconds::zero(), wakeup, {}));
    }
}

}  // namespace
}  // namespace vestrilo::app
