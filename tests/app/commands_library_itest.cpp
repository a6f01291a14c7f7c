// The library commands as the page calls them: through the dispatcher, with the real job queue
// over test runners, the real library sync against a loopback store, and real game folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <vestrilo/app/build_overview.hpp>
#include <vestrilo/app/helpers.hpp>
#include <vestrilo/app/job_queue.hpp>
#include <vestrilo/app/library_sync.hpp>
#include <vestrilo/core/game_folder.hpp>
#include <vestrilo/core/state_file.hpp>

#include "app_fixture.hpp"
#include "core/release_fixture.hpp"
#include "dispatch_harness.hpp"
#include "runner_wait.hpp"
#include "support/game_process.hpp"
#include "support/immutable.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;
using test::json_payload;
using test::rejected_code;
using test::resolved;

constexpr const char* kGame = "gioco-uno";
// Relative to the job's folder. The runner keeps this file open while its job runs, which lets a
// test see whether an uninstall removed it too early.
constexpr const char* kPart = ".cache/0000.part";

// How a job ends once the test lets it go: installed at a version, or failed with a code.
struct Ending {
    // When set, the runner leaves an app folder and a manifest behind and records the game at this
    // version.
    std::optional<std::string> version;
    // When set, it is stored as the job's error. A code that `is_transient_code` accepts also
    // keeps the product in the queue; another code drops it.
    std::optional<std::string> failure;
};

// Runners that act towards the queue and the folder as the job runner does. Each waits for the
// job gate while watching its token; once it holds the gate it opens a partial download in the
// folder and waits until the test ends its job (`end`) or its token fires. A cancelled runner
// may be held (`hold_cancelled`): it keeps its download open, and writes to it again only when
// `let_go` is called, before its cleanup. Every step is a note: "begun", "running",
// "held", "ended", each followed by the slug, and "lost {slug}" when the runner found its
// download gone from the folder as it closed it.
class TestRunners {
  public:
    // The returned function captures `this`, so this object must outlive each runner started from
    // it. The fixture's destructor sees to that by waiting for them.
    JobRunner runner() {
        return [this](App& app, Desktop& desktop, const JobStart& start) {
            run(app, desktop, start);
        };
    }
    // The ending is stored under the lock before the waiters are woken, so a test may call this
    // while the runner is still waiting for the gate.
    void end(const std::string& slug, Ending ending) {
        const std::lock_guard lock(mutex_);
        endings_[slug] = std::move(ending);
        changed_.notify_all();
    }
    // Call it before the job is cancelled: the runner reads the flag once, just after its token
    // fires. Nobody waits for the flag to become true, so there is no one to wake.
    void hold_cancelled() {
        const std::lock_guard lock(mutex_);
        hold_ = true;
    }
    void let_go() {
        const std::lock_guard lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }
    // Takes the full note, such as "running gioco-uno", and has no timeout. Notes are not cleared,
    // so one left by an earlier job for the same slug satisfies it at once.
    void wait_for(const std::string& note) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return has(note); });
    }
    bool noted(const std::string& note) const {
        const std::lock_guard lock(mutex_);
        return has(note);
    }
    std::vector<std::string> notes() const {
        const std::lock_guard lock(mutex_);
        return notes_;
    }
    // Until every runner that began has returned.
    static void wait_all_returned(App& app) { app.job_runners.wait_until_none(); }

  private:
    // The caller must already hold `mutex_`. Locking it here would deadlock, since the callers
    // take it themselves and it is not recursive.
    bool has(const std::string& note) const {
        return std::find(notes_.begin(), notes_.end(), note) != notes_.end();
    }
    void note(const std::string& what, const std::string& slug) {
        const std::lock_guard lock(mutex_);
        notes_.push_back(what + " " + slug);
        changed_.notify_all();
    }

    // One job from start to finish. It takes the gate, opens the download, waits for an ending or
    // a cancel, then either records the ending or cleans up. Both ways close the file before
    // touching the queue, and the gate is released after that.
    void run(App& app, Desktop& desktop, const JobStart& start) {
        note("begun", start.slug);
        auto permit = app.jobs_gate->acquire(start.cancel);
        // No permit means the token fired while the job was still waiting for its turn. There is
        // no download to close and no gate to release, but the job still needs its cleanup.
        if (!permit) {
            cleanup_cancelled_job(app, desktop, start.slug, start.folder);
            note("ended", start.slug);
            return;
        }
        note("running", start.slug);
        fs::create_directories(start.folder / ".cache");
        const fs::path part = start.folder / kPart;
        std::ofstream download(part, std::ios::binary);
        download << "first bytes";
        // Pushes the bytes out of the stream's buffer, so the folder holds a real partial download
        // before the runner settles down to wait.
        download.flush();

        // Returns without a value when the token fired, which is how the cancelled path is told
        // from an ended job.
        const auto ending = test::wait_for_ending(mutex_, changed_, endings_, start);
        if (!ending) {
            if (holding()) {
                // Noted before the lock below is taken, because `note` locks the same mutex.
                note("held", start.slug);
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !hold_; });
            }
            // Written after the hold, so a cancelled runner really is still using its file while a
            // test looks at the folder.
            download << "bytes written after the cancel";
            download.close();
            // The write itself would not reveal a loss, because Linux lets a process go on writing
            // to a file that has been unlinked. Looking the path up again does.
            if (!fs::exists(part)) note("lost", start.slug);
            cleanup_cancelled_job(app, desktop, start.slug, start.folder);
        } else {
            download.close();
            record(app, desktop, start, *ending);
        }
        // Released before the last note, so whoever sees "ended" knows the gate is free. The
        // runner has still to return at that point, which is why teardown waits on `job_runners`
        // and not on the note.
        permit->release();
        note("ended", start.slug);
    }

    bool holding() {
        const std::lock_guard lock(mutex_);
        return hold_;
    }

    // What the runner records at the end of a job that was not stopped.
    static void record(App& app, Desktop& desktop, const JobStart& start, const Ending& ending) {
        // The folder is completed before the state names the game, so a record does not appear
        // ahead of the files it points to.
        if (ending.version) {
            fs::create_directories(start.folder / "app");
            std::ofstream(start.folder / "manifest.json") << "{}";
            fs::remove_all(start.folder / ".cache");
        }
        app.jobs.with([&](core::JobsMap& jobs) { jobs.erase(start.slug); });
        update_state(app, [&](core::State& state) {
            // Success and lasting failures take the product out of the queue, while a transient
            // failure leaves it there to be tried again. With the ending "2.0.0" and no failure,
            // the first half of the test is already true and the entry goes.
            if (!ending.failure || !is_transient_code(*ending.failure)) {
                std::erase_if(state.queue,
                              [&](const core::QueueEntry& e) { return e.slug == start.slug; });
            }
            if (ending.version) {
                state.games[start.slug] =
                    core::GameRecord{start.folder, *ending.version, 11, "2026-12-01T10:00:00Z"};
            }
        });
        // Stored before the overview is emitted, so that the overview can already show the
        // failure.
        if (ending.failure) {
            app.job_errors.with([&](core::JobErrors& errors) {
                errors[start.slug] = core::CommandError{*ending.failure, "non riuscito"};
            });
        }
        emit_overview(app, desktop);
    }

    mutable std::mutex mutex_;
    // One condition serves the notes, the endings and the hold. Its waiters look for different
    // things, so each change must wake all of them, not just one.
    std::condition_variable changed_;
    std::vector<std::string> notes_;
    std::map<std::string, Ending> endings_;
    bool hold_ = false;
};

// Gives the same value on each call, so a test can put it in the state and later compare what is
// left against a fresh one.
core::Known known_floor() {
    return core::Known{"1.0.0", "2026-11-01T00:00:00Z", std::string(64, 'a')};
}

// Fixture that joins the real queue and library sync to the loopback store and to `runners_`. A
// test usually calls `make_library` first, sets up jobs or errors, sends a command by name, and
// then compares the state in memory, the saved state, the folder and the notes.
class LibraryCommands : public test::CommandTest {
  protected:
    ~LibraryCommands() override {
        if (!made_) return;
        // Teardown has an order: held runners are let go first, then the jobs are stopped, then
        // their return is awaited. A runner still on hold would keep that last wait from ending,
        // and one still alive would use `runners_` after its destruction.
        runners_.let_go();
        App& app = *test().app;
        // The slugs are copied out first, so the jobs are stopped outside the callback that reads
        // the map and not while walking it.
        const auto slugs = app.jobs.with([](core::JobsMap& jobs) {
            std::vector<std::string> all;
            for (const auto& [slug, handle] : jobs)
                all.push_back(slug);
            return all;
        });
        for (const auto& slug : slugs)
            (void)app.links.jobs->stop_job(app, *test().desktop, slug, true);
        runners_.wait_all_returned(app);
    }

    // Signed in ("online") over `state`, the library folder in the sandbox, the loopback store's
    // API and content network, the real queue and the real library sync.
    App& make_library(core::State state = test::empty_state()) {
        // Set on whatever state the test hands in, so the folders that `folder()` names are those
        // the launcher works on.
        state.settings.library_dir = sandbox().path("lib");
        make(std::move(state), [this](AppParts& parts) {
            parts.config = store_.config;
            parts.http = store_.api.api.http();
            // `runners_` belongs to the fixture and not to the app, so a test that calls this
            // several times goes on with the same notes and endings.
            parts.links.jobs = std::make_shared<JobQueue>(runners_.runner());
            parts.links.library = std::make_shared<LibrarySync>();
        });
        // Set once there is an app; the destructor skips its teardown without it.
        made_ = true;
        sign_in();
        return *test().app;
    }

    // The slug goes into the JSON unescaped, so it must not hold a quote or a backslash. Slashes
    // and dots are fine, which the tests of bad slugs rely on.
    test::Answer command(const std::string& name, const std::string& slug) {
        return only_answer(name, json_payload(R"({"slug":")" + slug + R"("})"));
    }

    // A copy of the state in memory. Tests compare it with `saved()` to tell a change that also
    // reached the disk from one that did not.
    core::State live() {
        return test().app->state.with([](const core::State& s) { return s; });
    }
    core::State saved() {
        auto loaded = core::load_state(test().app->paths.state_file);
        EXPECT_TRUE(loaded.has_value());
        // After a failed load the test is already marked as failed; an empty state lets it run on
        // to its other checks.
        return loaded ? *loaded : core::State{};
    }
    std::optional<core::CommandError> job_error(const std::string& slug) {
        return test().app->job_errors.with(
            [&](core::JobErrors& errors) -> std::optional<core::CommandError> {
                const auto* error = core::find_slug(errors, slug);
                return error ? std::optional(*error) : std::nullopt;
            });
    }
    void set_job_error(const std::string& slug, core::CommandError error) {
        test().app->job_errors.with([&](core::JobErrors& errors) { errors[slug] = error; });
    }
    // Counts since the app was made, so tests take the number before a command and look at the
    // difference.
    std::size_t overviews() {
        std::size_t count = 0;
        for (const auto& event : test().desktop->events())
            count += event.name == "overview" ? 1 : 0;
        return count;
    }
    std::size_t requests_to(const std::string& path) {
        return store_.api.server.requests_to(path).size();
    }
    fs::path folder(const std::string& slug = kGame) { return sandbox().path("lib/" + slug); }
    // A job for the product that holds the job gate.
    void running_job(const std::string& slug = kGame) {
        App& app = *test().app;
        // Goes straight to the queue instead of through a command, so the test's own command is
        // the first one the app sees.
        ASSERT_TRUE(app.links.jobs->enqueue_job(app, *test().desktop, slug));
        // "running" is noted before the download is created, so it proves that the job holds the
        // gate, not that the partial file exists yet.
        runners_.wait_for("running " + slug);
    }

    test::ReleaseStore store_;
    TestRunners runners_;
    bool made_ = false;
};

TEST_F(LibraryCommands, SignedOutTheyAreRefusedBeforeAnythingHappens) {
    make_library();
    sign_in(core::SignInState::signed_out);
    // `dismiss_error` is left out on purpose and tried separately below, since it works without an
    // account.
    for (const char* name : {"refresh", "get_game", "install", "resume", "uninstall"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(only_answer(name, json_payload(R"({"slug":"gioco-uno"})")), test::kUnauthorized);
    }
    // As the dispatcher's row has it, the page's dismissal needs no account.
    EXPECT_EQ(command("dismiss_error", kGame), resolved("null"));
    EXPECT_TRUE(store_.api.server.requests().empty()) << "no sync, no grant";
    EXPECT_TRUE(runners_.notes().empty());
    EXPECT_TRUE(live().queue.empty());
}

TEST_F(LibraryCommands, RefreshSyncsTheLibraryAndAnswersTheOverviewAsItIsThen) {
    make_library();
    store_.api.server.route(
        "GET", "/v1/me/library",
        test::HttpResponse::json(
            R"({"items":[{"slug":"gioco-uno","kind":"game","title":"Gioco Uno",)"
            R"("source":"purchase","granted_at":"2026-01-01T00:00:00Z"}]})"));
    const auto before = overviews();
    const auto answer = only_answer("refresh");
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(requests_to("/v1/me/library"), 1U);
    ASSERT_EQ(live().library.size(), 1U);
    EXPECT_EQ(test::without_order(answer.json),
              *core::serialize_overview(build_overview(*test().app)));
    // Comparing two overviews would also pass if both lacked the game, so the slug is looked for
    // by itself.
    EXPECT_NE(answer.json.find(R"("slug":"gioco-uno")"), std::string::npos) << answer.json;
    EXPECT_GT(overviews(), before) << "the sync emits the overview";
}

TEST_F(LibraryCommands, GetGameAddsTheProductThenSyncsAndQueuesIt) {
    make_library();
    store_.api.server.route("POST", "/v1/me/library/gioco-uno",
                            test::HttpResponse::status_only(201));
    store_.api.server.route("GET", "/v1/me/library", test::HttpResponse::json(R"({"items":[]})"));
    EXPECT_EQ(command("get_game", kGame), resolved("null"));

    const auto requests = store_.api.server.requests();
    ASSERT_GE(requests.size(), 2U);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/v1/me/library/gioco-uno");
    EXPECT_EQ(requests[0].headers.get("Authorization"), "Bearer test-access-token");
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_EQ(requests[1].target, "/v1/me/library") << "synced after the grant";
    // The second value of a queue entry is whether it is paused and the last whether it is
    // automatic. A product the user asked for is queued as neither.
    EXPECT_EQ(live().queue, (std::vector<core::QueueEntry>{{kGame, false, 0, false}}));
    runners_.wait_for("running gioco-uno");
}

TEST_F(LibraryCommands, GetGameLeavesAnAutomaticEntryAutomatic) {
    auto state = test::empty_state();
    state.queue = {{kGame, false, 0, true}};
    make_library(std::move(state));
    running_job();
    store_.api.server.route("POST", "/v1/me/library/gioco-uno",
                            test::HttpResponse::json(R"({"gia":"tuo"})"));
    // The grant is answered here with a 200 and a body, where a newly added product gave a 201
    // without one; the command accepts both.
    EXPECT_EQ(command("get_game", kGame), resolved("null"));
    // The last value stays true. `install` on the same kind of entry turns it to false.
    EXPECT_EQ(live().queue, (std::vector<core::QueueEntry>{{kGame, false, 0, true}}));
    EXPECT_EQ(test().app->job_runners.alive(kGame), 1U) << "still the one job";
}

// Two of the replies share status 403 and are told apart by their message, which picks
// `email_unverified` over `forbidden`. Both pass the API's text on as it is, while the 404 puts
// "non trovato: " before it.
TEST_F(LibraryCommands, GetGameRefusedByTheApiChangesNothingElse) {
    const struct {
        const char* name;
        test::HttpResponse reply;
        test::Answer answer;
    } cases[] = {
        {"forbidden", test::HttpResponse::json(R"({"message":"non in vendita qui"})", 403),
         rejected_code("forbidden", "non in vendita qui")},
        {"e-mail not verified",
         test::HttpResponse::json(R"({"message":"verify your email first"})", 403),
         rejected_code("email_unverified", "verify your email first")},
        {"unknown product", test::HttpResponse::json(R"({"message":"nessun prodotto"})", 404),
         rejected_code("not_found", "non trovato: nessun prodotto")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_library();
        // The store outlives each round's app, so earlier requests must go before the count of one
        // can hold.
        store_.api.server.clear_requests();
        store_.api.server.route("POST", "/v1/me/library/gioco-uno", c.reply);
        EXPECT_EQ(command("get_game", kGame), c.answer);
        EXPECT_EQ(store_.api.server.requests().size(), 1U) << "no sync";
        EXPECT_TRUE(live().queue.empty());
        EXPECT_TRUE(runners_.notes().empty()) << "no job";
    }
}

TEST_F(LibraryCommands, GetGameRefusesABadSlugBeforeAnyRequest) {
    make_library();
    // A slash, a way up the tree and a capital letter each break the rule for slugs.
    for (const char* slug : {"a/b", "../gioco", "Gioco"}) {
        SCOPED_TRACE(slug);
        const auto answer = command("get_game", slug);
        EXPECT_EQ(answer,
                  rejected_code(
                      "verification",
                      std::string("verifica non riuscita: nome di prodotto non valido: ") + slug))
            << answer.json;
    }
    EXPECT_TRUE(store_.api.server.requests().empty());
    // Not even a token was asked for, so the slug is checked before the session is involved.
    EXPECT_EQ(test().session->token_requests, 0);
}

TEST_F(LibraryCommands, InstallOfAQueuedProductOnlyMakesItTheUsers) {
    auto state = test::empty_state();
    state.queue = {{kGame, false, 0, true}};
    make_library(std::move(state));
    running_job();
    // Taken once the job is running, so that what the queue emitted on starting it is not counted
    // against the command.
    const auto overviews_before = overviews();

    EXPECT_EQ(command("install", kGame), resolved("null"));
    EXPECT_EQ(live().queue, (std::vector<core::QueueEntry>{{kGame, false, 0, false}}));
    // The change of owner is saved although no overview announces it.
    EXPECT_EQ(saved().queue, live().queue);
    EXPECT_EQ(overviews(), overviews_before);
    EXPECT_EQ(test().app->job_runners.alive(kGame), 1U) << "still the one job";
    EXPECT_FALSE(runners_.noted("ended gioco-uno"));
}

TEST_F(LibraryCommands, InstallQueuesANewJobAsTheUsers) {
    make_library();
    EXPECT_EQ(command("install", kGame), resolved("null"));
    EXPECT_EQ(live().queue, (std::vector<core::QueueEntry>{{kGame, false, 0, false}}));
    // The entry alone would not prove that a job was started; the runner's note does.
    runners_.wait_for("running gioco-uno");
    EXPECT_EQ(command("install", "Bad/slug"),
              rejected_code("verification",
                            "verifica non riuscita: nome di prodotto non valido: Bad/slug"));
}

TEST_F(LibraryCommands, ResumeClearsTheFailureAndLeavesARunningJobAlone) {
    make_library();
    running_job();
    set_job_error(kGame, {"offline", "connessione non riuscita: rete"});

    EXPECT_EQ(command("resume", kGame), resolved("null"));
    EXPECT_EQ(job_error(kGame), std::nullopt);
    EXPECT_EQ(test().app->job_runners.alive(kGame), 1U);
    const auto notes = runners_.notes();
    // A second job for the same product would have left a second "begun".
    EXPECT_EQ(std::count(notes.begin(), notes.end(), "begun gioco-uno"), 1);
    EXPECT_FALSE(runners_.noted("ended gioco-uno"));
}

TEST_F(LibraryCommands, ResumeOfAPausedEntryStartsANewJobAsTheUsers) {
    auto state = test::empty_state();
    state.queue = {{"altro", false, 0, false}, {kGame, true, 5000, true}};
    make_library(std::move(state));
    set_job_error(kGame, {"server", "risposta inattesa"});

    EXPECT_EQ(command("resume", kGame), resolved("null"));
    // Only the two flags of the resumed entry change: it is no longer paused or automatic. Its
    // place behind "altro" and its 5000 are kept, so resuming neither reorders the queue nor
    // resets that number.
    EXPECT_EQ(live().queue, (std::vector<core::QueueEntry>{{"altro", false, 0, false},
                                                           {kGame, false, 5000, false}}));
    EXPECT_EQ(saved().queue, live().queue);
    EXPECT_EQ(job_error(kGame), std::nullopt);
    runners_.wait_for("running gioco-uno");
}

TEST_F(LibraryCommands, DismissErrorForgetsTheFailureAndShowsIt) {
    make_library();
    // The second round finds the error already gone, so dismissing twice succeeds and emits
    // nothing the second time.
    for (const bool with_error : {true, false}) {
        SCOPED_TRACE(with_error ? "with an error" : "without one");
        if (with_error) set_job_error(kGame, {"rollback", "rifiutata"});
        const auto before = overviews();
        EXPECT_EQ(command("dismiss_error", kGame), resolved("null"));
        EXPECT_EQ(job_error(kGame), std::nullopt);
        // Without an error the page already shows what the overview would.
        EXPECT_EQ(overviews(), before + (with_error ? 1 : 0));
    }
    EXPECT_FALSE(fs::exists(test().app->paths.state_file)) << "nothing is saved";
}

TEST_F(LibraryCommands, UninstallWhileTheGameRunsChangesNothing) {
    auto state = test::empty_state();
    state.games[kGame] = core::GameRecord{folder(), "1.2.0", 11, "2026-12-01T10:00:00Z"};
    sandbox().mkdir("lib/gioco-uno/app");
    sandbox().write("lib/gioco-uno/manifest.json", "{}");
    state.queue = {{kGame, true, 0, false}};
    make_library(std::move(state));
    set_job_error(kGame, {"running", "il gioco e' in esecuzione"});
    test::Game game(folder() / "app");
    // The process is real and has to be registered as well, since this is the list of games the
    // launcher holds as running.
    test().app->running_games.insert(kGame, core::ChildProcess(game.pid()));

    // The refusal comes before the first change: files, record, queue entry, earlier error and
    // telemetry are all checked below to be as they were.
    EXPECT_EQ(command("uninstall", kGame), rejected_code("running", "il gioco e' in esecuzione"));
    EXPECT_TRUE(fs::exists(folder() / "app"));
    EXPECT_TRUE(fs::exists(folder() / "manifest.json"));
    EXPECT_EQ(live().games.size(), 1U);
    EXPECT_EQ(live().queue.size(), 1U);
    EXPECT_TRUE(job_error(kGame).has_value());
    EXPECT_TRUE(test().telemetry->events().empty());
    game.end();
}

TEST_F(LibraryCommands, UninstallOfAnInstalledGameRemovesItsFolderAndKeepsTheFloor) {
    auto state = test::empty_state();
    state.games[kGame] = core::GameRecord{folder(), "1.2.0", 11, "2026-12-01T10:00:00Z"};
    state.known[kGame] = known_floor();
    state.queue = {{kGame, true, 300, false}};
    sandbox().mkdir("lib/gioco-uno/app/saves");
    // For an installed game the whole folder goes, including what was saved under app/. A product
    // without a record is treated more carefully, as the next test shows.
    sandbox().write("lib/gioco-uno/app/saves/slot1", "mine");
    sandbox().write("lib/gioco-uno/manifest.json", "{}");
    make_library(std::move(state));
    set_job_error(kGame, {"offline", "rete"});
    const auto before = overviews();

    EXPECT_EQ(command("uninstall", kGame), resolved("null"));
    EXPECT_FALSE(fs::exists(folder()));
    // Memory and disk must agree: the game and its queue entry are gone from both, and the known
    // version stays in both.
    for (const auto& s : {live(), saved()}) {
        EXPECT_TRUE(s.games.empty());
        EXPECT_TRUE(s.queue.empty());
        ASSERT_EQ(s.known.size(), 1U);
        EXPECT_EQ(s.known.at(kGame), known_floor());
    }
    EXPECT_EQ(job_error(kGame), std::nullopt);
    EXPECT_GT(overviews(), before);
    const auto events = test().telemetry->events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].name, "launcher.uninstall");
    EXPECT_EQ(events[0].product, std::optional<std::string>(kGame));
    // The version comes from the game's record, which the same command removes.
    EXPECT_EQ(events[0].build_version, std::optional<std::string>("1.2.0"));
    EXPECT_EQ(events[0].properties, "{}");
}

TEST_F(LibraryCommands, UninstallOfAProductNeverInstalledRemovesOnlyWhatTheLauncherMade) {
    struct Case {
        const char* name;
        std::vector<std::string> launcher;  // files the launcher wrote
        std::vector<std::string> users;     // what someone else put there
        std::vector<std::string> left;      // the folder's listing after; empty: no folder
    };
    // Names are matched whole. "app.bak" stays although "app" goes, and ".config" stays although
    // ".cache" goes. The folder itself is removed when nothing of the user's is left in it.
    const Case cases[] = {
        {"no folder at all", {}, {}, {}},
        {"an unfinished install",
         {".staging.json", ".staging.tmp", ".cache/0000.part", ".staging/bin/game"},
         {},
         {}},
        {"every entry of the launcher",
         {"manifest.json", "ready.json", "ready.tmp", ".staging.json", "app/bin/game",
          ".old/bin/game", ".cache/ffff", ".staging/bin/game"},
         {},
         {}},
        {"a user's own files beside them",
         {"manifest.json", "app/bin/game", ".cache/0000.part"},
         {"note.txt", "mods/my-mod.pak", ".config/settings.ini", "app.bak"},
         {".config/", ".config/settings.ini", "app.bak", "mods/", "mods/my-mod.pak", "note.txt"}},
        {"only a user's file", {}, {"diario.txt"}, {"diario.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = test::empty_state();
        state.known[kGame] = known_floor();
        // Each round starts from an empty library, otherwise the user files kept by one case would
        // turn up in the next.
        sandbox().remove("lib");
        for (const auto& f : c.launcher)
            sandbox().write("lib/gioco-uno/" + f, "x");
        for (const auto& f : c.users)
            sandbox().write("lib/gioco-uno/" + f, "della persona");
        make_library(std::move(state));

        EXPECT_EQ(command("uninstall", kGame), resolved("null"));
        EXPECT_EQ(fs::exists(folder()), !c.left.empty());
        if (!c.left.empty()) {
            EXPECT_EQ(sandbox().list("lib/gioco-uno"), c.left);
        }
        for (const auto& f : c.users)
            EXPECT_EQ(sandbox().read("lib/gioco-uno/" + f), "della persona") << f;
        EXPECT_EQ(live().known.at(kGame), known_floor());
        const auto events = test().telemetry->events();
        // The uninstall is reported even when there was no folder to remove, but without a
        // version, as there is no record to take one from.
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(events[0].name, "launcher.uninstall");
        EXPECT_EQ(events[0].product, std::optional<std::string>(kGame));
        EXPECT_EQ(events[0].build_version, std::nullopt);
    }
}

TEST_F(LibraryCommands, UninstallNeverFollowsALinkOutOfTheFolder) {
    sandbox().mkdir("elsewhere/app");
    sandbox().write("elsewhere/app/keep", "keep");
    sandbox().write("elsewhere/manifest.json", "keep");
    sandbox().mkdir("lib/gioco-uno");
    // Both links carry names the launcher uses, so the uninstall does remove them. It must take
    // away the link itself and leave what it points to.
    fs::create_directory_symlink(sandbox().path("elsewhere/app"), folder() / "app");
    fs::create_symlink(sandbox().path("elsewhere/manifest.json"), folder() / "manifest.json");
    make_library();

    EXPECT_EQ(command("uninstall", kGame), resolved("null"));
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_EQ(sandbox().read("elsewhere/app/keep"), "keep");
    EXPECT_EQ(sandbox().read("elsewhere/manifest.json"), "keep");
}

TEST_F(LibraryCommands, UninstallThatCannotRemoveTheFolderKeepsTheRecords) {
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "installed" : "never installed");
        auto state = test::empty_state();
        if (installed) {
            state.games[kGame] = core::GameRecord{folder(), "1.2.0", 11, "2026-12-01T10:00:00Z"};
        }
        sandbox().remove("lib");
        sandbox().write("lib/gioco-uno/app/bin/game", "x");
        make_library(std::move(state));
        set_job_error(kGame, {"offline", "rete"});
        // The flag on this inner folder keeps its file from being deleted, so the removal fails
        // partway down the tree.
        test::Immutable hold(folder() / "app" / "bin");
        // Skipping ends the whole test, not just this round, because the second round would need
        // the same flag.
        if (!hold.held()) GTEST_SKIP() << "no immutable flag on this file system";

        const auto answer = command("uninstall", kGame);
        // Lifted as soon as the answer is in: the next round has to delete this folder.
        hold.release();
        EXPECT_FALSE(answer.resolved);
        EXPECT_NE(answer.json.find(R"({"code":"io","message":"cancellazione di )"),
                  std::string::npos)
            << answer.json;
        // The record outlives the failed removal, so the game is still listed and the uninstall
        // can be tried again.
        EXPECT_EQ(live().games.size(), installed ? 1U : 0U);
        EXPECT_TRUE(test().telemetry->events().empty());
    }
}

// A cancelled job still writing into the folder: the uninstall answers only once the runner
// has returned, and nothing of the folder went while the runner still had its file open.
TEST_F(LibraryCommands, UninstallWaitsForTheCancelledJobToEnd) {
    make_library();
    running_job();
    // Has to come before the uninstall, since the runner asks about the hold right after its token
    // fires.
    runners_.hold_cancelled();

    auto log = std::make_shared<test::AnswerLog>();
    // A reply that looks at the runner in the very moment it is answered. Checking later from the
    // test's thread would prove nothing, as the runner could have ended in between.
    class WhenAnswered final : public shell::Reply {
      public:
        WhenAnswered(std::shared_ptr<test::AnswerLog> log, TestRunners& runners)
            : log_(std::move(log)), runners_(runners) {}
        // A copy would release the log a second time, and too early, when it is destroyed.
        WhenAnswered(const WhenAnswered&) = delete;
        WhenAnswered& operator=(const WhenAnswered&) = delete;
        // The release comes with the end of the reply, so the wait below also returns if the
        // command drops its reply unanswered, and the missing answer then shows in the comparison.
        ~WhenAnswered() override { log_->release(); }
        void resolve(std::string json) override { answer(true, std::move(json)); }
        void reject(std::string json) override { answer(false, std::move(json)); }

      private:
        // Notes whether the runner had returned at the moment of the answer.
        void answer(bool resolved, std::string json) {
            const bool ended = runners_.noted("ended gioco-uno");
            // The finding is appended to the answer's text, so one comparison covers both the
            // answer and its timing: "null after the runner".
            log_->add(resolved, json + (ended ? " after the runner" : " before the runner"));
        }
        std::shared_ptr<test::AnswerLog> log_;
        TestRunners& runners_;
    };
    // The handler is invoked directly, because this thread must stay free to let the runner go
    // while the uninstall is still waiting for it.
    const Dispatcher dispatcher{test().app, test().desktop, runtime()};
    ASSERT_TRUE(invoke_handler(
        dispatcher, shell::IpcCall{"uninstall", json_payload(R"({"slug":"gioco-uno"})"), "main",
                                   std::make_shared<WhenAnswered>(log, runners_)}));

    // "held" means that the token has fired and the download is still open, so the uninstall is
    // under way at this point.
    runners_.wait_for("held gioco-uno");
    EXPECT_TRUE(fs::exists(folder() / kPart)) << "removed under a runner that still writes";
    EXPECT_EQ(test().app->job_runners.alive(kGame), 1U);
    runners_.let_go();

    // Comes after `let_go`; the other way round, the test would wait for an uninstall that is
    // itself waiting for the held runner.
    ASSERT_TRUE(log->wait_released());
    EXPECT_EQ(log->answers(), (std::vector<test::Answer>{resolved("null after the runner")}));
    EXPECT_FALSE(runners_.noted("lost gioco-uno")) << "the download vanished while open";
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(live().queue.empty()) << "the cancelled job dropped its entry";
    EXPECT_TRUE(live().games.empty());
}

// A job that finishes its install as the uninstall cancels it: whichever comes first, the
// folder and the record go together, and no record of a removed game is left behind.
TEST_F(LibraryCommands, UninstallAfterAJobRecordedItsInstallLeavesNoRecord) {
    make_library();
    running_job();
    // Nothing waits for the ending to be recorded, so the runner may see either the ending or the
    // cancel first. In the first case it writes the folder and a record for 2.0.0, which the
    // uninstall must remove; in the second it cleans up and records nothing.
    runners_.end(kGame, Ending{"2.0.0", std::nullopt});
    EXPECT_EQ(command("uninstall", kGame), resolved("null"));
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(live().games.empty());
    EXPECT_TRUE(saved().games.empty());
    EXPECT_TRUE(live().queue.empty());
    // The uninstall has waited for the runner, so none is left that could still write a record
    // after the checks above.
    EXPECT_EQ(test().app->job_runners.alive(kGame), 0U);
}

}  // namespace
}  // namespace vestrilo::app
