// The session watcher over a test `App` in a sandbox: real game processes (test::Game) ending
// when the test says, real journal files, the real "state.json", "progressi.json" and
// "telemetry.json"; the ticks driven one by one without waiting, the clock a FakeClock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <vestrilo/app/session_watcher.hpp>
#include <vestrilo/base/runtime.hpp>
#include <vestrilo/core/in_attesa.hpp>
#include <vestrilo/core/overview.hpp>
#include <vestrilo/core/state_file.hpp>
#include <vestrilo/core/telemetry.hpp>

#include "app_fixture.hpp"
#include "support/game_process.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr std::string_view kSlug = "gioco-uno";
constexpr std::string_view kOther = "gioco-due";
constexpr std::string_view kSubject = "sub-1";

// Counts from the creation of the desktop double onwards and skips events of other names, so a
// test has to expect the total and not the number since its last step.
int overviews(const test::FakeDesktop& desktop) {
    int count = 0;
    for (const auto& event : desktop.events()) {
        if (event.name == "overview") ++count;
    }
    return count;
}

// A test first edits `state` and calls `install`, then `start`, which builds the app and the
// watcher from it. After that it writes journals, lets games run and end with `play`, and drives
// the watcher tick by tick. Changes to `state` after `start` no longer reach the app.
class Watcher : public ::testing::Test {
  protected:
    void SetUp() override { state = signed_in_state(); }

    static core::State signed_in_state() {
        auto state = test::empty_state();
        state.account = core::Account{"Ada", "ada@example.org", std::string(kSubject)};
        state.settings.telemetry = true;
        // Consent is recorded for the current version of the privacy notice, so tests can count
        // the events that reach the telemetry queue.
        state.settings.telemetry_version = std::string(core::kPrivacyNoticeVersion);
        for (const auto slug : {kSlug, kOther}) {
            // The title becomes "Titolo gioco-uno", the text that the notifications are expected
            // to carry.
            state.library.push_back(
                core::LibraryEntry{std::string(slug), "Titolo " + std::string(slug), {}});
        }
        return state;
    }

    // Installs a record of the game at version 1.2.0 in its own folder of the sandbox.
    void install(std::string_view slug) {
        // Creates the folder on disk, but the record goes into the fixture's `state` alone, so
        // this has to come before `start`.
        const auto dir = sandbox->path("games") / slug;
        fs::create_directories(dir);
        state.games[std::string(slug)] = core::GameRecord{dir, "1.2.0", 10, "2026-01-01T00:00:00Z"};
    }

    void start() {
        test = test::make_test_app(*sandbox, state);
        // Built on this very app and desktop, so it comes after them and has to be remade whenever
        // they are.
        watcher.emplace(*test->app, *test->desktop);
        fs::create_directories(test->app->paths.journals_dir);
    }

    fs::path progress_journal(std::string_view slug) const {
        return test->app->paths.journals_dir / (std::string(slug) + ".progressi.jsonl");
    }
    // The name differs from the progress journal's by the missing ".progressi" alone. The two are
    // read separately: one feeds the pending deliveries, the other the telemetry queue.
    fs::path events_journal(std::string_view slug) const {
        return test->app->paths.journals_dir / (std::string(slug) + ".jsonl");
    }
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the next step. An existing file is replaced, not extended.
    static void write(const fs::path& path, std::string_view text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    // A game of `slug` that ran `length` and has ended, not yet collected.
    void play(std::string_view slug, std::chrono::milliseconds length) {
        games.push_back(std::make_unique<test::Game>(sandbox->path()));
        // Registered before the clock moves, so that `length` falls within the session.
        test->app->running_games.insert(std::string(slug), core::ChildProcess(games.back()->pid()));
        // A session lasts until it is booked, by the clock, not until its process ends. Time added
        // by a later `play` therefore counts for this game too if no tick or new launch of it
        // comes in between.
        test->clock->advance(length);
        games.back()->end();
        games.back()->collected();
    }

    // Ticks until the counter reaches `tick`.
    void tick_to(std::uint64_t tick) {
        // Runs as many ticks as are missing, and none if the counter is already there.
        // `tick_to(14)` followed by `tick_to(15)` thus runs the 15th tick alone.
        while (watcher->ticks() < tick)
            watcher->tick();
    }

    // Reads the state in memory, whatever the name suggests; tests that mean the disk call
    // `core::load_state`.
    core::State saved_state() {
        return test->app->state.with([](const core::State& s) { return s; });
    }
    // A null record, an unknown account and an unknown slug all give none. Progress made while
    // signed out is found with an empty account.
    std::optional<core::Voce> pending(std::string_view account, std::string_view slug) {
        return test->app->pending.with(
            [&](const std::shared_ptr<core::InAttesa>& record) -> std::optional<core::Voce> {
                if (!record) return std::nullopt;
                const auto by_account = record->per_account.find(account);
                if (by_account == record->per_account.end()) return std::nullopt;
                const auto found = by_account->second.find(slug);
                if (found == by_account->second.end()) return std::nullopt;
                return found->second;
            });
    }
    // A null queue reads as no events, so callers need not tell the two apart.
    std::vector<core::Event> queued_events() {
        return test->app->telemetry.with([](const std::shared_ptr<core::TelemetryQueue>& queue) {
            return queue ? queue->events : std::vector<core::Event>{};
        });
    }
    std::vector<core::Event> session_events() {
        std::vector<core::Event> out;
        // The events are moved out of a copy, so the app's own queue keeps them.
        for (auto& event : queued_events()) {
            if (event.name == "launcher.session") out.push_back(std::move(event));
        }
        return out;
    }

    // A new sandbox and state for the next row of a table, the old application gone first.
    void fresh() {
        // The order matters: the watcher works on the app, and the app and the game processes use
        // the sandbox, so each goes before what it depends on. Settings a test made in `state` are
        // lost as well and have to be made again.
        watcher.reset();
        test.reset();
        games.clear();
        sandbox = std::make_unique<test::Sandbox>();
        state = signed_in_state();
    }

    // The first member, hence the last to be destroyed: its folder is there until the app and the
    // games are gone.
    std::unique_ptr<test::Sandbox> sandbox = std::make_unique<test::Sandbox>();
    core::State state;
    std::unique_ptr<test::TestApp> test;
    std::optional<SessionWatcher> watcher;
    std::vector<std::unique_ptr<test::Game>> games;
};

TEST_F(Watcher, TicksWithoutAnEndedGameEmitAndAskNothing) {
    start();
    // Fourteen ticks are the longest run that stays short of the first periodic work, the resuming
    // of the queue on the 15th.
    tick_to(14);
    EXPECT_EQ(overviews(*test->desktop), 0);
    EXPECT_EQ(test->progress->uploads(), 0);
    EXPECT_EQ(test->jobs->resumes, 0);
    EXPECT_TRUE(test->saves->uploaded().empty());
}

TEST_F(Watcher, BooksAGameThatRanAlmostAMinute) {
    install(kSlug);
    start();
    // Just under a minute, so the fraction shows: 59.9 seconds are booked as 59, cut off and not
    // rounded, in the event and in the play time alike.
    play(kSlug, std::chrono::milliseconds(59'900));
    watcher->tick();

    const auto events = session_events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].product, std::string(kSlug));
    EXPECT_EQ(events[0].build_version, std::string("1.2.0"));
    EXPECT_EQ(events[0].props.dump(), R"({"seconds":59})");
    const auto playtime = saved_state().playtime.at(std::string(kSlug));
    EXPECT_EQ(playtime.seconds, 59U);
    EXPECT_EQ(playtime.sessions, 1U);
    // The play time is on disk, not only in memory.
    const auto on_disk = core::load_state(test->app->paths.state_file);
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->playtime.at(std::string(kSlug)).seconds, 59U);
    // After the booking's save upload; the tick's last overview shows nothing new after it.
    EXPECT_EQ(overviews(*test->desktop), 1);
    EXPECT_EQ(test->progress->uploads(), 1);
    // The save upload receives the version from the game's record, here the one `install` sets.
    EXPECT_EQ(test->saves->uploaded(),
              (std::vector<test::RecordingSaves::Upload>{{std::string(kSlug), "1.2.0"}}));
    EXPECT_TRUE(test->notifications->sent().empty());
    // The next tick has nothing left to book.
    watcher->tick();
    EXPECT_EQ(session_events().size(), 1U);
}

TEST_F(Watcher, TwoGamesEndedInOneTickAreBothBooked) {
    install(kSlug);
    install(kOther);
    start();
    // This game ends first, but both are booked by the same tick, after the clock has moved 30 and
    // then 10 seconds. That makes 40 seconds for the first and 10 for the second.
    play(kSlug, seconds(30));
    play(kOther, seconds(10));
    watcher->tick();

    EXPECT_EQ(session_events().size(), 2U);
    EXPECT_EQ(saved_state().playtime.at(std::string(kSlug)).seconds, 40U);
    EXPECT_EQ(saved_state().playtime.at(std::string(kOther)).seconds, 10U);
    // One per booking; the tick's last shows nothing new after the second.
    EXPECT_EQ(overviews(*test->desktop), 2);
    EXPECT_EQ(test->progress->uploads(), 2);
    EXPECT_EQ(test->saves->uploaded().size(), 2U);
}

TEST_F(Watcher, AnnouncesOnlyTheAchievementsNotRecordedBefore) {
    install(kSlug);
    // Three earlier sessions, so this is not a first one. What decides is the list of recorded
    // achievements on the next line.
    state.playtime[std::string(kSlug)] = core::Playtime{100, 3, std::nullopt};
    state.notified[std::string(kSlug)] = {"ALPHA"};
    start();
    // Achievements come in two forms, as an object and as a bare array, and both count. The score
    // is negative to show that its sign survives.
    write(progress_journal(kSlug),
          "{\"achievement\":\"ALPHA\"}\n{\"achievement\":\"BETA\"}\n"
          "[\"GAMMA\"]\n{\"score\":\"giri\",\"value\":-12}\n");
    play(kSlug, seconds(5));
    watcher->tick();

    const auto sent = test->notifications->sent();
    ASSERT_EQ(sent.size(), 1U);
    // Two, not three: ALPHA was recorded before, which leaves BETA and GAMMA.
    EXPECT_EQ(sent[0].notification, Notification(Achievements{"Titolo gioco-uno", 2}));
    EXPECT_EQ(sent[0].slug, kSlug);
    // The notification goes out after the state has been released, so sending it does not hold up
    // other users of the state.
    EXPECT_FALSE(sent[0].state_held);
    EXPECT_EQ(saved_state().notified.at(std::string(kSlug)),
              (std::set<std::string>{"ALPHA", "BETA", "GAMMA"}));

    const auto voce = pending(kSubject, kSlug);
    ASSERT_TRUE(voce);
    EXPECT_EQ(voce->version, std::string("1.2.0"));
    // ALPHA is delivered again although it was not announced again: the record of notified
    // achievements filters the notification, not what goes to the API.
    EXPECT_EQ(voce->progressi.achievements,
              (std::set<std::string, std::less<>>{"ALPHA", "BETA", "GAMMA"}));
    EXPECT_EQ(voce->progressi.scores.at("giri"), std::vector<std::int64_t>{-12});
    // The journal has been consumed. It goes once its content is pending, as the test of the
    // killed launcher shows.
    EXPECT_FALSE(fs::exists(progress_journal(kSlug)));
    // "progressi.json" holds what memory holds.
    EXPECT_EQ(core::load_pending(test->app->paths.pending_file).per_account,
              test->app->pending.with([](const auto& record) { return record->per_account; }));
}

// Neither row has a record of notified achievements. In the first session ALPHA and BETA are
// announced as two; in a later one the same two are recorded in silence, so that only what comes
// after them will be new.
TEST_F(Watcher, FirstSessionAnnouncesWhileALaterOneOnlyRecords) {
    struct Case {
        const char* name;
        std::uint32_t sessions_before;
        std::size_t announced;  // notifications sent
    };
    for (const Case& row : {Case{"first session", 0, 1}, Case{"later session", 1, 0}}) {
        SCOPED_TRACE(row.name);
        fresh();
        install(kSlug);
        if (row.sessions_before > 0) {
            state.playtime[std::string(kSlug)] = core::Playtime{60, row.sessions_before, {}};
        }
        start();
        write(progress_journal(kSlug), "{\"achievement\":\"ALPHA\"}\n{\"achievement\":\"BETA\"}\n");
        play(kSlug, seconds(5));
        watcher->tick();
        const auto sent = test->notifications->sent();
        ASSERT_EQ(sent.size(), row.announced);
        if (!sent.empty()) {
            EXPECT_EQ(sent[0].notification, Notification(Achievements{"Titolo gioco-uno", 2}));
        }
        EXPECT_EQ(saved_state().notified.at(std::string(kSlug)).size(), 2U);
    }
}

TEST_F(Watcher, ASessionWithoutProgressLeavesThePendingDeliveriesAlone) {
    struct Case {
        const char* name;
        std::optional<std::string> journal;
        bool pending_after;
    };
    // A lower-case achievement name and a line that is not JSON are both dropped. The score alone
    // is enough to make a pending entry.
    const Case cases[] = {
        {"no journal", std::nullopt, false},
        {"only unusable lines", "{\"achievement\":\"alpha\"}\nnot json\n", false},
        {"only a score", "{\"score\":\"giri\",\"value\":7}\n", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        fresh();
        install(kSlug);
        start();
        if (row.journal) write(progress_journal(kSlug), *row.journal);
        play(kSlug, seconds(5));
        watcher->tick();
        EXPECT_EQ(pending(kSubject, kSlug).has_value(), row.pending_after);
        // The file appears only when there is something to hold; a session that brought nothing
        // does not create an empty one.
        EXPECT_EQ(fs::exists(test->app->paths.pending_file), row.pending_after);
        EXPECT_TRUE(test->notifications->sent().empty());
        EXPECT_FALSE(saved_state().notified.contains(std::string(kSlug)));
        // The journal is removed even when none of its lines could be used, so the next session
        // does not read them again.
        EXPECT_FALSE(fs::exists(progress_journal(kSlug)));
        // Progress left by earlier sessions is retried whatever this one brought.
        EXPECT_EQ(test->progress->uploads(), 1);
    }
}

TEST_F(Watcher, TheEventsJournalGoesToTheTelemetryQueueWithTheInstalledVersion) {
    install(kSlug);
    start();
    write(events_journal(kSlug),
          "{\"name\":\"game.start\",\"props\":{\"livello\":3}}\n{\"name\":\"misc.x\"}\n");
    play(kSlug, seconds(5));
    watcher->tick();

    const auto events = queued_events();
    // The session's own event and "game.start" make two: "misc.x" does not get into the queue. The
    // session comes first although the journal was written before the booking.
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].name, "launcher.session");
    EXPECT_EQ(events[1].name, "game.start");
    EXPECT_EQ(events[1].build_version, std::string("1.2.0"));
    EXPECT_EQ(events[1].props.dump(), R"({"livello":3})");
    // The journal names no account; the signed-in one is added when the events are queued.
    EXPECT_EQ(events[1].account, std::string(kSubject));
    EXPECT_FALSE(fs::exists(events_journal(kSlug)));
}

TEST_F(Watcher, AGameWithoutARecordIsBookedWithoutAVersion) {
    start();  // no GameRecord: uninstalled while it ran
    write(progress_journal(kSlug), "{\"achievement\":\"ALPHA\"}\n");
    write(events_journal(kSlug), "{\"name\":\"game.start\"}\n");
    play(kSlug, seconds(5));
    watcher->tick();

    const auto events = queued_events();
    ASSERT_EQ(events.size(), 2U);
    // The missing version takes two forms: the session's event has none, while the events from the
    // journal carry an empty text. The pending entry and the save upload have none.
    EXPECT_EQ(events[0].build_version, std::nullopt);
    EXPECT_EQ(events[1].build_version, std::string());
    const auto voce = pending(kSubject, kSlug);
    ASSERT_TRUE(voce);
    EXPECT_EQ(voce->version, std::nullopt);
    EXPECT_EQ(test->saves->uploaded(),
              (std::vector<test::RecordingSaves::Upload>{{std::string(kSlug), std::nullopt}}));
}

TEST_F(Watcher, SignedOutProgressWaitsUnderTheEmptySubject) {
    state.account.reset();
    install(kSlug);
    start();
    fs::create_directories(state.games.at(std::string(kSlug)).dir);
    // Marks an update as waiting for the game to end, so the booking tries to queue it and meets
    // the refusal set on the next line.
    write(state.games.at(std::string(kSlug)).dir / "ready.json", "{}");
    test->jobs->enqueue_refusal = core::CommandError{"unauthorized", "non sei collegato"};
    write(progress_journal(kSlug), "{\"progress\":\"STELLE\",\"value\":4}\n");
    play(kSlug, seconds(5));
    watcher->tick();

    // The empty subject is the key under which `upload_progress` finds progress that no account
    // has claimed.
    const auto voce = pending("", kSlug);
    ASSERT_TRUE(voce);
    EXPECT_EQ(voce->progressi.progress.at("STELLE"), 4);
    // The delivery is asked for even though nobody is signed in; whether anything can be sent is
    // left to it.
    EXPECT_EQ(test->progress->uploads(), 1);
    // The refused queueing is dropped without a trace.
    EXPECT_EQ(test->jobs->queue_calls(), std::vector<std::string>{"enqueue_job gioco-uno"});
}

TEST_F(Watcher, AnUpdateThatWaitedForTheGameIsQueuedAfterTheBooking) {
    struct Case {
        const char* name;
        bool ready;                             // "ready.json" in the folder
        std::optional<std::string> error_code;  // the recorded job error
        std::optional<bool> automatic;          // the queue entry, none without one
        int hour;                               // local hour; automatic updates from 2 to 6
        bool queued;
    };
    // Two things queue an update. A "ready.json" does so whatever the error, the entry or the
    // hour. Otherwise the recorded error has to be "running", and then an automatic entry must
    // also be inside the window, while a user's entry or none at all is queued at any hour.
    const Case cases[] = {
        {"staged switch, any error", true, "offline", std::nullopt, 12, true},
        {"staged switch, automatic entry outside the window", true, std::nullopt, true, 12, true},
        {"running, user entry", false, "running", false, 12, true},
        {"running, no entry", false, "running", std::nullopt, 12, true},
        {"running, automatic entry outside the window", false, "running", true, 12, false},
        {"running, automatic entry inside the window", false, "running", true, 3, true},
        {"another error", false, "offline", false, 12, false},
        {"nothing waits", false, std::nullopt, std::nullopt, 12, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        fresh();
        install(kSlug);
        state.settings.update_window = core::Finestra{2, 6};
        if (row.automatic) state.queue.push_back({std::string(kSlug), false, 0, *row.automatic});
        start();
        // The window runs from 2 to 6, so hour 3 lies inside it and hour 12 outside.
        test->clock->set_wall(std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} +
                              std::chrono::hours{row.hour});
        if (row.ready) write(state.games.at(std::string(kSlug)).dir / "ready.json", "{}");
        if (row.error_code) {
            // Set after `start`, since these errors belong to the running app and not to the state
            // it is built from.
            test->app->job_errors.with([&](core::JobErrors& errors) {
                errors[std::string(kSlug)] = core::CommandError{*row.error_code, "x"};
            });
        }
        play(kSlug, seconds(5));
        watcher->tick();
        EXPECT_EQ(test->jobs->queue_calls(), row.queued
                                                 ? std::vector<std::string>{"enqueue_job gioco-uno"}
                                                 : std::vector<std::string>{});
        const bool error_left = test->app->job_errors.with(
            [](const core::JobErrors& errors) { return errors.contains(std::string(kSlug)); });
        // Queueing clears the recorded error. With "offline" and no staged switch nothing is
        // queued and the error stays; in the last row there was none to begin with.
        EXPECT_EQ(error_left, row.error_code.has_value() && !row.queued);
    }
}

TEST_F(Watcher, TheQueueIsResumedEvery15thTickAndTheWakeUpGivenOnTheEdgeOnly) {
    state.settings.update_window = core::Finestra{2, 6};
    start();  // the first look: noon, not allowed
    // Sets the wall clock to a given hour of one fixed day. It moves backwards too, which is how
    // the window can open a second time further down.
    const auto at = [&](int hour) {
        test->clock->set_wall(std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} +
                              std::chrono::hours{hour});
    };
    tick_to(14);
    EXPECT_EQ(test->jobs->resumes, 0);
    at(1);
    tick_to(15);
    // The queue is resumed outside the window as well; only the wake-up depends on the hour.
    EXPECT_EQ(test->jobs->resumes, 1);
    EXPECT_FALSE(test->app->sync_wakeup.try_wait());
    // The window has just opened, but the ticks up to 29 do not look at the clock, so the change
    // is noticed on the 30th.
    at(2);
    tick_to(29);
    EXPECT_FALSE(test->app->sync_wakeup.try_wait());  // only the 15th ticks look
    tick_to(30);
    EXPECT_TRUE(test->app->sync_wakeup.try_wait());
    EXPECT_FALSE(test->app->sync_wakeup.try_wait());  // one permit
    tick_to(45);
    EXPECT_FALSE(test->app->sync_wakeup.try_wait());  // still allowed: no new edge
    // The closed window has to be seen by a looking tick, here the 60th. Going from 2 straight to
    // 3 would be no edge, and the 75th tick would give no permit.
    at(7);
    tick_to(60);
    at(3);
    tick_to(75);
    EXPECT_TRUE(test->app->sync_wakeup.try_wait());  // false in between, then true again
    // Ticks 15, 30, 45, 60 and 75.
    EXPECT_EQ(test->jobs->resumes, 5);
}

TEST_F(Watcher, TheSessionCheckEvery60thTickSignsARefusedSessionOutAsExpired) {
    struct Case {
        const char* name;
        core::SignInState sign_in;
        bool online;
        std::optional<core::Error> token_error;  // none: a token
        int token_requests;
        core::SignInState after;
    };
    // The sign-in state and `online` are separate conditions: a session that is merely "offline"
    // is still checked if the app is online. Only a refusal signs out; an unreachable service
    // changes nothing.
    const Case cases[] = {
        {"refused", core::SignInState::online, true, core::Error::unauthorized(), 1,
         core::SignInState::signed_out},
        {"refused while offline", core::SignInState::offline, true, core::Error::unauthorized(), 1,
         core::SignInState::signed_out},
        {"token fine", core::SignInState::online, true, std::nullopt, 1, core::SignInState::online},
        {"service unreachable", core::SignInState::online, true, core::Error::offline("giu'"), 1,
         core::SignInState::online},
        {"not online", core::SignInState::online, false, core::Error::unauthorized(), 0,
         core::SignInState::online},
        {"signed out", core::SignInState::signed_out, true, core::Error::unauthorized(), 0,
         core::SignInState::signed_out},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        fresh();
        start();
        // Set after `start`, because a new app does not begin in the state the row needs.
        test->app->sign_in.with([&](core::SignIn& sign_in) { sign_in.state = row.sign_in; });
        test->app->online = row.online;
        test->session->token_error = row.token_error;
        tick_to(59);
        EXPECT_EQ(test->session->token_requests, 0);
        tick_to(60);
        EXPECT_EQ(test->session->token_requests, row.token_requests);
        const auto sign_in = test->app->sign_in.with([](const core::SignIn& s) { return s; });
        EXPECT_EQ(sign_in.state, row.after);
        // The mark goes with the change of state: a session the check signs out is expired, while
        // one that was signed out already is not.
        EXPECT_EQ(sign_in.expired, row.after != row.sign_in);
    }
}

TEST_F(Watcher, TheRetriesEvery300thTickSkipARunningGame) {
    install(kSlug);
    install(kOther);
    start();
    // Three reasons to retry or not: the first game has a pending save but is running, the second
    // has one and is idle, and the third has a full alert. Only the second is uploaded.
    test->app->save_alerts.with([](core::SlugMap<core::SaveAlert>& alerts) {
        alerts[std::string(kSlug)] = core::SaveAlert::pending;
        alerts[std::string(kOther)] = core::SaveAlert::pending;
        alerts["gioco-tre"] = core::SaveAlert::full;
    });
    // This process is still running when the ticks pass, unlike those of `play`, so nothing is
    // booked and the upload counted on tick 300 comes from the retry alone.
    test::Game running(sandbox->path());
    test->app->running_games.insert(std::string(kSlug), core::ChildProcess(running.pid()));

    tick_to(299);
    EXPECT_EQ(test->progress->uploads(), 0);
    tick_to(300);
    EXPECT_EQ(test->progress->uploads(), 1);
    EXPECT_EQ(test->saves->uploaded(),
              (std::vector<test::RecordingSaves::Upload>{{std::string(kOther), "1.2.0"}}));
    EXPECT_EQ(test->session->token_requests, 0);  // tick 300 also checked: still "checking"
    // 300 ticks divided by 15.
    EXPECT_EQ(test->jobs->resumes, 20);
}

// The loop waits 2 s before each tick, and the tick's work is done before the next wait.
class CountingWaiter final : public Waiter {
  public:
    // Holds the source by reference, so the source must outlive the waiter. `waits` has to be at
    // least 1: counting down from 0 would miss the stop and the loop would not end.
    CountingWaiter(base::runtime::CancelSource& stop, int waits) : stop_(stop), left_(waits) {}
    bool wait(std::chrono::milliseconds duration, base::runtime::Notify&,
              const base::runtime::CancelToken&) override {
        asked.push_back(duration);
        // Cancels during the last wait, so the tick that would follow it is not run: three waits
        // give two ticks.
        if (--left_ == 0) stop_.cancel();
        return false;
    }
    std::vector<std::chrono::milliseconds> asked;

  private:
    base::runtime::CancelSource& stop_;
    int left_;
};

TEST_F(Watcher, TheLoopWaitsTwoSecondsBeforeEachTick) {
    start();
    play(kSlug, seconds(5));
    base::runtime::CancelSource stop;
    CountingWaiter waiter(stop, 3);
    // The loop runs on the app directly; the fixture's own watcher does not tick in this test.
    run_session_watcher(*test->app, *test->desktop, waiter, stop.token());
    EXPECT_EQ(waiter.asked, std::vector<std::chrono::milliseconds>(3, kWatchTick));
    // Two ticks ran; the first booked the game.
    EXPECT_EQ(session_events().size(), 1U);
}

TEST_F(Watcher, ALaunchThatReplacesAnEndedSessionStillBooksIt) {
    install(kSlug);
    start();
    play(kSlug, seconds(40));
    // Started again before the watcher collected the first session.
    play(kSlug, seconds(15));
    // The second launch took the place of the first under the same slug, and this one tick books
    // both. The first session ended when it was replaced, so it keeps its 40 seconds and does not
    // gain the 15 that follow.
    watcher->tick();
    const auto playtime = saved_state().playtime.at(std::string(kSlug));
    EXPECT_EQ(playtime.sessions, 2U);
    EXPECT_EQ(playtime.seconds, 55U);
    const auto events = session_events();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[0].props.dump(), R"({"seconds":40})");
    EXPECT_EQ(events[1].props.dump(), R"({"seconds":15})");
}

// A launcher killed while a booking waits for the pending deliveries (a delivery holds them
// across its requests): the play time was saved, the achievements recorded, and the progress
// journal is still there, so the game's next session books what the killed run had read.
TEST_F(Watcher, ALauncherKilledBeforeTheProgressWasSavedLosesNothing) {
    install(kSlug);
    // The paths are worked out from the sandbox alone, because the app of the first run will exist
    // in the child process only.
    const auto journals = test::sandbox_paths(*sandbox).journals_dir;
    fs::create_directories(journals);
    const auto journal = journals / "gioco-uno.progressi.jsonl";
    write(journal,
          "{\"achievement\":\"ALPHA\"}\n{\"achievement\":\"BETA\"}\n"
          "{\"score\":\"giri\",\"value\":9}\n");

    // The child writes one byte when it has reached the point where it should be killed, which
    // spares the parent a guess at the time.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Forked before the parent builds an app of its own, so the child starts without a copy of
    // one.
    const pid_t launcher = ::fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
        // The first run: the delivery's lock held, the booking on a thread of its own.
        ::close(ready[0]);
        // Nothing may escape from here: an exception would carry the child into its copy of the
        // test framework. `_exit` ends it without running the parent's clean-up.
        try {
            auto run = test::make_test_app(*sandbox, state);
            // Taken before the booking starts, so the booking is certain to stop when it needs the
            // pending deliveries.
            const auto held = run->app->pending.lock();
            // The booking needs a thread of its own because it will block on the lock held by this
            // one. It is detached since it will not finish.
            std::thread([&] {
                book_session(*run->app, *run->desktop, {std::string(kSlug), 42});
            }).detach();
            // Once "state.json" holds the recorded achievements the booking has nothing left to
            // do before the pending deliveries.
            for (;;) {
                // Reads the file and not the memory, because only what is on disk survives the
                // kill. A read that fails is simply tried again.
                const auto saved = core::load_state(run->app->paths.state_file);
                if (saved && saved->notified.contains(std::string(kSlug))) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            (void)::write(ready[1], "k", 1);
            // Stays here until the kill. Leaving the block would release the lock and let the
            // booking finish.
            for (;;)
                ::pause();
        } catch (...) {
            ::_exit(1);
        }
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its writing end, so if the child ends early the read returns 0 instead
    // of blocking, and `reached` is false.
    const bool reached = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::kill(launcher, SIGKILL);
    int status = 0;
    // The child is collected before the outcome is checked, so a failed check leaves no process
    // behind.
    ASSERT_EQ(::waitpid(launcher, &status, 0), launcher);
    ASSERT_TRUE(reached) << "the first run ended before it was killed";
    ASSERT_TRUE(WIFSIGNALED(status));

    // The next start, over what the killed run left on disk.
    auto saved = core::load_state(test::sandbox_paths(*sandbox).state_file);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->playtime.at(std::string(kSlug)).seconds, 42U);
    // The journal outlives the kill because it is removed only after the pending record has been
    // saved. Had it gone earlier, the progress would now be nowhere.
    EXPECT_TRUE(fs::exists(journal));
    state = *saved;
    // The second app gets its pending record from the file, as a new start would, and so knows
    // nothing of what the killed run had only in memory.
    test = test::make_test_app_with(*sandbox, state, [&](AppParts& parts) {
        parts.pending = std::make_shared<core::InAttesa>(
            core::load_pending(test::sandbox_paths(*sandbox).pending_file));
    });
    watcher.emplace(*test->app, *test->desktop);
    EXPECT_FALSE(pending(kSubject, kSlug));

    // This session writes no journal of its own, so the progress found below can come only from
    // the lines the killed run left.
    play(kSlug, seconds(10));
    watcher->tick();
    const auto voce = pending(kSubject, kSlug);
    ASSERT_TRUE(voce);
    // Both are already recorded as notified, which does not keep them out of the delivery.
    EXPECT_EQ(voce->progressi.achievements, (std::set<std::string, std::less<>>{"ALPHA", "BETA"}));
    EXPECT_EQ(voce->progressi.scores.at("giri"), std::vector<std::int64_t>{9});
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(core::load_pending(test->app->paths.pending_file).per_account,
              test->app->pending.with([](const auto& record) { return record->per_account; }));
    const auto playtime = saved_state().playtime.at(std::string(kSlug));
    // 42 seconds from the killed run and 10 from this one. The first session is not booked again
    // although its journal was read again.
    EXPECT_EQ(playtime.seconds, 52U);
    EXPECT_EQ(playtime.sessions, 2U);
}

}  // namespace
}  // namespace vestrilo::app
