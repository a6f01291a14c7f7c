/*
 * Tests how jobs are queued, stopped, resumed and marked as automatic, by direct calls and through
 * the page's commands. Scripted runners stand in for the real job: each takes the job gate away
 * from the test thread, then waits for the test to give it an ending or for its token to fire. The
 * tests follow the runners through a log of notes and compare the queue in memory, the saved
 * queue, the job handles, the kept failures and the number of overviews. Runners use App and the
 * script object, so both must outlive them; the fixtures wait for this before dropping either.
 */
#include "vestrilo/app/job_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vestrilo/app/helpers.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/core/state_file.hpp>

#include "app_fixture.hpp"
#include "dispatch_harness.hpp"
#include "runner_wait.hpp"
#include "support/game_process.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

// Runners that behave as the job runner does towards the queue: each waits for the job gate
// while watching its token, then holds the gate until the test tells it how its job ends or
// its token fires. A fired token ends in `cleanup_cancelled_job`; an ending the test gives is
// recorded as the runner records it (handle removed, entries kept only after a transient
// failure, the failure kept for the overview).
//
// Every step is noted in `log()`: "running {slug}" when the runner got the gate,
// "stopped {slug}" after a fired token, "ended {slug}" when the runner is done with `App`.
class ScriptedRunners {
  public:
    JobRunner runner() {
        // The lambda keeps a bare pointer to this object, so the object must stay alive until the
        // last runner made from it has ended.
        return [this](App& app, Desktop& desktop, const JobStart& start) {
            run(app, desktop, start);
        };
    }

    // Ends the running job of `slug`: success, or a failure with that code.
    void finish(const std::string& slug, std::optional<std::string> failure = std::nullopt) {
        const std::lock_guard lock(mutex_);
        // An ending may be given before the runner has the gate: it stays in the map until the
        // runner looks for it, so no wake-up is lost.
        endings_[slug] = std::move(failure);
        changed_.notify_all();
    }

    void wait_for_note(const std::string& note) {
        // Notes are never removed, so a note already logged ends the wait at once, also one from
        // an earlier run of the same slug. There is no time limit: a note that never comes blocks
        // the test.
        std::unique_lock lock(mutex_);
        changed_.wait(lock,
                      [&] { return std::find(log_.begin(), log_.end(), note) != log_.end(); });
    }

    // Until every runner that began has ended and no product has a handle left. The jobs lock
    // is never taken under this object's mutex: a stop fires the wake-up below under it.
    void wait_all_ended(App& app) {
        for (;;) {
            std::uint64_t seen = 0;
            {
                // The generation is read before the jobs are looked at. If it is 7 here and a
                // runner adds a note before the wait below, it is 8 by then and the loop checks
                // again at once instead of sleeping through the change.
                const std::lock_guard lock(mutex_);
                seen = generation_;
            }
            const bool no_jobs = app.jobs.with([](core::JobsMap& jobs) { return jobs.empty(); });
            std::unique_lock lock(mutex_);
            // Both conditions are needed. Right after an enqueue the counts may both be 0 while
            // the handle already exists, and a runner may have removed its handle but not yet
            // logged its end. Even the "ended" note comes before the runner has returned, hence
            // the further wait for the tasks.
            if (no_jobs && begun_ == ended_) {
                lock.unlock();
                app.job_runners.wait_until_none();  // the tasks have let go of `App`
                return;
            }
            changed_.wait(lock, [&] { return generation_ != seen; });
        }
    }

    std::vector<std::string> log() const {
        const std::lock_guard lock(mutex_);
        return log_;
    }

  private:
    // The log, the counts and the generation change under one lock, so a waiter never sees a note
    // without its count. The generation rises for each note, also for one that begins or ends
    // nothing, so wait_all_ended() looks again after each step.
    void note(std::string what, int begun = 0, int ended = 0) {
        const std::lock_guard lock(mutex_);
        log_.push_back(std::move(what));
        begun_ += begun;
        ended_ += ended;
        ++generation_;
        changed_.notify_all();
    }

    void run(App& app, Desktop& desktop, const JobStart& start) {
        note("begun " + start.slug, 1);
        // This blocks until the gate is free or the token fires. An empty permit means the job was
        // stopped while it waited, so it is cleaned up without a "running" note.
        auto permit = app.jobs_gate->acquire(start.cancel);
        if (!permit) {
            cleanup_cancelled_job(app, desktop, start.slug, start.folder);
            note("stopped " + start.slug);
            note("ended " + start.slug, 0, 1);
            return;
        }
        note("running " + start.slug);
        // Two optionals are nested: the outer one is empty when the token fired, the inner one
        // holds the failure code, or nothing for a success.
        const auto ending = test::wait_for_ending(mutex_, changed_, endings_, start);
        if (!ending) {
            cleanup_cancelled_job(app, desktop, start.slug, start.folder);
            note("stopped " + start.slug);
        } else {
            record_end(app, desktop, start.slug, *ending);
        }
        // The gate is held through the cleanup or the recording, so the next job cannot run before
        // this one's handle and entry are settled. It is released before the "ended" note, so a
        // test that has seen that note finds the gate given back.
        permit->release();
        note("ended " + start.slug, 0, 1);
    }

    static void record_end(App& app, Desktop& desktop, const std::string& slug,
                           const std::optional<std::string>& failure) {
        // Each lock is taken and let go in turn, never one inside another. The overview comes
        // last, so that it shows the handle, the queue and the failure as they are after the job.
        app.jobs.with([&](core::JobsMap& jobs) { jobs.erase(slug); });
        update_state(app, [&](core::State& state) {
            // A success and a lasting failure such as "verification" remove all entries of the
            // slug; a transient one such as "offline" leaves them, so that the job can be resumed
            // later.
            if (!failure || !is_transient_code(*failure)) {
                std::erase_if(state.queue,
                              [&](const core::QueueEntry& e) { return e.slug == slug; });
            }
        });
        if (failure) {
            app.job_errors.with([&](core::JobErrors& errors) {
                errors[slug] = core::CommandError{*failure, "non riuscito"};
            });
        }
        emit_overview(app, desktop);
    }

    // This guards the members below it; it is mutable so that the const log() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> log_;
    std::map<std::string, std::optional<std::string>> endings_;
    int begun_ = 0;
    int ended_ = 0;
    std::uint64_t generation_ = 0;
};

// The products that have a job, sorted.
std::vector<std::string> job_slugs(App& app) {
    return app.jobs.with([](core::JobsMap& jobs) {
        std::vector<std::string> slugs;
        for (const auto& [slug, handle] : jobs)
            slugs.push_back(slug);
        std::sort(slugs.begin(), slugs.end());
        return slugs;
    });
}

class JobQueueTest : public test::SandboxTest {
  protected:
    // A failed assertion can leave a runner waiting for an ending that no one will give.
    // Cancelling what is left fires its token, so the wait below can finish. The slugs are a copy,
    // so the stops may change the jobs map during the loop.
    ~JobQueueTest() override {
        if (fixture_) {
            for (const auto& slug : job_slugs())
                (void)stop_job(app(), desktop(), slug, true);
            runners_->wait_all_ended(app());
        }
    }

    // Between two cases of a table: every runner ended, a new App and new runners over an
    // empty library folder.
    void next_case() {
        // Unlike the destructor, this cancels nothing: a case must have ended its own jobs, or the
        // wait blocks. App is dropped before the runners it may still refer to, and the new
        // runners start with an empty log, so that no note of the last case can satisfy a wait.
        if (fixture_) runners_->wait_all_ended(app());
        fixture_.reset();
        runners_ = std::make_unique<ScriptedRunners>();
        std::filesystem::remove_all(sandbox().path("lib"));
    }

    App& make(std::vector<core::QueueEntry> queue = {}, core::Settings settings = {},
              core::SignInState sign_in = core::SignInState::online) {
        auto state = test::empty_state();
        // The library folder is set here whatever the caller's settings hold, so that downloads
        // and staging stay inside the sandbox.
        settings.library_dir = sandbox().path("lib");
        state.settings = std::move(settings);
        state.queue = std::move(queue);
        fixture_ = test::make_test_app(sandbox(), std::move(state));
        // The sign-in record is kept apart from the state handed to the App, so it can be set only
        // once the App exists.
        app().sign_in.with([&](core::SignIn& record) { record.state = sign_in; });
        return app();
    }

    App& app() { return *fixture_->app; }
    test::FakeDesktop& desktop() { return *fixture_->desktop; }
    JobRunner runner() { return runners_->runner(); }

    void enqueue(const std::string& slug) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(enqueue_job(app(), desktop(), slug, runner()));
    }

    // Blocks until `count` runners wait for the job gate.
    void wait_for_waiters(std::size_t count) {
        // A "begun" note does not yet mean that the runner is in line at the gate, so the gate
        // itself is polled. Tests call this before the next enqueue to fix the order of the
        // waiters.
        while (app().jobs_gate->waiting() != count)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::vector<core::QueueEntry> queue() {
        return app().state.with([](core::State& state) { return state.queue; });
    }
    std::vector<core::QueueEntry> saved_queue() {
        // This reads the state from disk, which shows whether a change was saved and not merely
        // made in memory. A file that cannot be loaded fails the test and counts as an empty
        // queue.
        auto saved = core::load_state(app().paths.state_file);
        EXPECT_TRUE(saved.has_value());
        return saved ? saved->queue : std::vector<core::QueueEntry>{};
    }
    std::vector<std::string> job_slugs() { return app::job_slugs(app()); }
    std::optional<core::CommandError> job_error(const std::string& slug) {
        return app().job_errors.with(
            [&](core::JobErrors& errors) -> std::optional<core::CommandError> {
                // The pointer refers into the locked map, so the error is copied before the lock
                // is let go.
                const auto* error = core::find_slug(errors, slug);
                return error ? std::optional(*error) : std::nullopt;
            });
    }
    void set_progress(const std::string& slug, core::JobProgress progress) {
        // at() throws without a handle, so this is called only while the job is known to be
        // running.
        app().jobs.with([&](core::JobsMap& jobs) { jobs.at(slug).progress = progress; });
    }
    std::size_t overviews() {
        // The events add up over the life of the App. A test compares with an earlier count, or
        // expects an exact number from a new App.
        std::size_t count = 0;
        for (const auto& event : desktop().events())
            count += event.name == "overview" ? 1 : 0;
        return count;
    }
    std::vector<std::string> running_order() {
        std::vector<std::string> order;
        for (const auto& note : runners_->log()) {
            // The prefix with its space is 8 characters long: "running alpha" gives "alpha", and
            // notes with another start are passed over.
            if (note.rfind("running ", 0) == 0) order.push_back(note.substr(8));
        }
        return order;
    }

    std::unique_ptr<ScriptedRunners> runners_ = std::make_unique<ScriptedRunners>();
    std::unique_ptr<test::TestApp> fixture_;
};

TEST(IsTransientCode, ExactlyTheFiveCodesThatAnotherTryCanMend) {
    // The match is exact: another case, a space before or after and an empty code are all lasting
    // failures. The answer decides whether a failed job keeps its queue entry, so a code moved to
    // the other side changes what is resumed.
    const struct {
        const char* code;
        bool transient;
    } cases[] = {
        {"server", true},
        {"offline", true},
        {"running", true},
        {"unauthorized", true},
        {"too_many_requests", true},
        {"email_unverified", false},
        {"no_space", false},
        {"verification", false},
        {"rollback", false},
        {"forbidden", false},
        {"not_found", false},
        {"cancelled", false},
        {"io", false},
        {"Offline", false},
        {" offline", false},
        {"offline ", false},
        {"", false},
        {"SERVER", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_transient_code(c.code), c.transient) << '"' << c.code << '"';
}

TEST_F(JobQueueTest, JobsRunOneAtATimeInTheOrderTheyWereQueued) {
    make();
    enqueue("alpha");
    runners_->wait_for_note("running alpha");
    enqueue("beta");
    // Beta must be in line at the gate before gamma is queued; otherwise gamma's runner could get
    // there first and the order would be left to chance.
    wait_for_waiters(1);
    enqueue("gamma");
    wait_for_waiters(2);
    EXPECT_EQ(running_order(), (std::vector<std::string>{"alpha"}));
    // An entry holds the slug, whether it is paused, the download's total and whether it was
    // queued automatically.
    EXPECT_EQ(queue(), (std::vector<core::QueueEntry>{{"alpha", false, 0, false},
                                                      {"beta", false, 0, false},
                                                      {"gamma", false, 0, false}}));
    // Each enqueue is saved at once, before any of the waiting jobs has run.
    EXPECT_EQ(saved_queue(), queue());

    runners_->finish("alpha");
    runners_->wait_for_note("running beta");
    EXPECT_EQ(running_order(), (std::vector<std::string>{"alpha", "beta"}));
    runners_->finish("beta");
    runners_->wait_for_note("running gamma");
    runners_->finish("gamma");
    runners_->wait_all_ended(app());

    EXPECT_EQ(running_order(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_TRUE(queue().empty());
    EXPECT_TRUE(saved_queue().empty());
}

TEST_F(JobQueueTest, AQueuedJobShowsQueuedAndClearsTheLastFailure) {
    make();
    app().job_errors.with([](core::JobErrors& errors) { errors["alpha"] = {"offline", "x"}; });
    const auto before = overviews();
    enqueue("alpha");
    EXPECT_EQ(job_slugs(), (std::vector<std::string>{"alpha"}));
    EXPECT_EQ(job_error("alpha"), std::nullopt);
    // The count is exact because the runner sends its own overview when it ends, which it cannot
    // do before finish() is called.
    EXPECT_EQ(overviews(), before + 1);
    runners_->wait_for_note("running alpha");
    runners_->finish("alpha");
    runners_->wait_all_ended(app());
}

TEST_F(JobQueueTest, TwoEnqueuesForOneProductMakeOneJob) {
    const struct {
        const char* name;
        bool concurrent;
    } cases[] = {{"one after the other", false}, {"at the same time", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& a = make();
        ScriptedRunners& runners = *runners_;
        const JobRunner run = runners.runner();
        if (c.concurrent) {
            std::vector<std::thread> callers;
            // All eight callers must be told of success, though just one of them makes the job;
            // the others find it already there.
            for (int i = 0; i < 8; ++i) {
                callers.emplace_back([&] { EXPECT_TRUE(enqueue_job(a, desktop(), "alpha", run)); });
            }
            for (auto& caller : callers)
                caller.join();
        } else {
            EXPECT_TRUE(enqueue_job(a, desktop(), "alpha", run));
            const auto overviews_after_first = overviews();
            EXPECT_TRUE(enqueue_job(a, desktop(), "alpha", run));
            EXPECT_EQ(overviews(), overviews_after_first);  // nothing happened the second time
        }
        EXPECT_EQ(job_slugs(), (std::vector<std::string>{"alpha"}));
        EXPECT_EQ(queue(), (std::vector<core::QueueEntry>{{"alpha", false, 0, false}}));
        runners.wait_for_note("running alpha");
        runners.finish("alpha");
        runners.wait_all_ended(a);
        const auto log = runners.log();
        // The log is read after all runners have ended, so a second runner for the same slug could
        // not be missed by looking too early.
        EXPECT_EQ(std::count(log.begin(), log.end(), "begun alpha"), 1);
        next_case();
    }
}

TEST_F(JobQueueTest, RefusedEnqueuesChangeNothing) {
    // The bad slug is tried while signed in, so that the sign-in state cannot be the reason for
    // its refusal.
    const struct {
        const char* name;
        core::SignInState sign_in;
        const char* slug;
        const char* code;
    } cases[] = {
        {"signed out", core::SignInState::signed_out, "alpha", "unauthorized"},
        {"still checking", core::SignInState::checking, "alpha", "unauthorized"},
        {"not a product slug", core::SignInState::online, "Alpha!", "verification"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make({}, {}, c.sign_in);
        const auto result = enqueue_job(app(), desktop(), c.slug, runner());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, c.code);
        EXPECT_TRUE(job_slugs().empty());
        EXPECT_TRUE(queue().empty());
        EXPECT_EQ(overviews(), 0U);
        next_case();
    }
}

// Pause and cancel of a runner, in each place a job can be stopped.
TEST_F(JobQueueTest, StoppingARunnerPausesOrCancelsItsEntry) {
    // The entry starts with a total of 300. A pause at 400 of 1000 while downloading stores the
    // total, 1000, not the 400 done. A total of 0 is not known yet, so 300 stays; while verifying,
    // 1000 does not count as a download's total, so 300 stays again. A cancel removes the entry
    // and both staging paths.
    const struct {
        const char* name;
        bool cancel;
        bool running;  // else it waits for the gate behind another job
        std::optional<core::JobProgress> progress;
        std::vector<core::QueueEntry> left;  // the queue after the stop
        bool staging_left;
    } cases[] = {
        {"pause while waiting for the gate",
         false,
         false,
         std::nullopt,
         {{"beta", true, 300, false}},
         true},
        {"pause while downloading with a total",
         false,
         true,
         core::JobProgress{400, 1000, core::JobPhase::downloading},
         {{"beta", true, 1000, false}},
         true},
        {"pause while downloading without a total",
         false,
         true,
         core::JobProgress{0, 0, core::JobPhase::downloading},
         {{"beta", true, 300, false}},
         true},
        {"pause while verifying",
         false,
         true,
         core::JobProgress{1000, 1000, core::JobPhase::verifying},
         {{"beta", true, 300, false}},
         true},
        {"cancel while waiting for the gate", true, false, std::nullopt, {}, false},
        {"cancel while downloading",
         true,
         true,
         core::JobProgress{400, 1000, core::JobPhase::downloading},
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier pause left the entry with the total of that download.
        make({{"beta", true, 300, false}});
        sandbox().write("lib/beta/.staging/part", "bytes");
        sandbox().write("lib/beta/.staging.json", "{}");
        if (!c.running) {
            // Alpha takes the gate first and is never told to end before the checks, so beta's
            // runner stays in line behind it.
            enqueue("alpha");
            runners_->wait_for_note("running alpha");
        }
        enqueue("beta");
        if (c.running) {
            runners_->wait_for_note("running beta");
            set_progress("beta", *c.progress);
        } else {
            // Without this the stop could reach beta before its runner is in line, and the case
            // would not test the wait at the gate.
            wait_for_waiters(1);
        }
        const auto overviews_before = overviews();
        ASSERT_TRUE(stop_job(app(), desktop(), "beta", c.cancel));
        // The runner logs this after its cleanup, so the queue, the file and the staging folder
        // read below have settled.
        runners_->wait_for_note("stopped beta");
        runners_->wait_for_note("ended beta");

        std::vector<core::QueueEntry> expected = c.left;
        // Beta's entry was there from the start and kept its place, so alpha was added behind it.
        if (!c.running) expected.push_back({"alpha", false, 0, false});
        EXPECT_EQ(queue(), expected);
        EXPECT_EQ(saved_queue(), expected);
        EXPECT_EQ(std::filesystem::exists(sandbox().path("lib/beta/.staging")), c.staging_left);
        EXPECT_EQ(std::filesystem::exists(sandbox().path("lib/beta/.staging.json")),
                  c.staging_left);
        // The cleanup's overview would show nothing new: beta is in no list the page shows.
        EXPECT_EQ(overviews(), overviews_before);
        EXPECT_EQ(job_error("beta"), std::nullopt);
        if (!c.running) {
            EXPECT_EQ(running_order(), (std::vector<std::string>{"alpha"}));
            runners_->finish("alpha");
        }
        next_case();
    }
}

TEST_F(JobQueueTest, APausedDownloadResumesInPlaceWithItsTotal) {
    make({{"alpha", false, 0, false}, {"beta", false, 0, true}});
    enqueue("beta");
    runners_->wait_for_note("running beta");
    set_progress("beta", {250, 900, core::JobPhase::downloading});
    ASSERT_TRUE(stop_job(app(), desktop(), "beta", false));
    runners_->wait_for_note("ended beta");
    EXPECT_EQ(saved_queue(), (std::vector<core::QueueEntry>{{"alpha", false, 0, false},
                                                            {"beta", true, 900, true}}));

    // The user's resume: queued again where it was, its total kept, and now the user's own.
    ASSERT_TRUE(enqueue_job(app(), desktop(), "beta", runner()));
    // The enqueue reuses the entry: it clears the pause and keeps both the 900 and the place
    // behind alpha. This call then clears the automatic mark and touches nothing else.
    set_queue_auto(app(), "beta", false);
    EXPECT_EQ(queue(), (std::vector<core::QueueEntry>{{"alpha", false, 0, false},
                                                      {"beta", false, 900, false}}));
    EXPECT_EQ(saved_queue(), queue());
    EXPECT_EQ(job_slugs(), (std::vector<std::string>{"beta"}));
    runners_->wait_for_note("begun beta");
    // It does not matter whether the runner already has the gate: the ending waits for it, and
    // wait_all_ended() goes on until the handle is gone.
    runners_->finish("beta");
    runners_->wait_all_ended(app());
    EXPECT_EQ(queue(), (std::vector<core::QueueEntry>{{"alpha", false, 0, false}}));
}

TEST_F(JobQueueTest, AFailedJobKeepsItsEntryOnlyForATransientCode) {
    const struct {
        const char* code;
        bool kept;
    } cases[] = {
        {"offline", true}, {"running", true}, {"verification", false}, {"rollback", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        make();
        enqueue("alpha");
        runners_->wait_for_note("running alpha");
        runners_->finish("alpha", c.code);
        runners_->wait_all_ended(app());
        EXPECT_EQ(saved_queue().size(), c.kept ? 1U : 0U);
        // A missing failure becomes a default error, so the comparison fails instead of reading an
        // empty optional. The failure is kept for both kinds of code; just the entry differs.
        EXPECT_EQ(job_error("alpha").value_or(core::CommandError{}).code, c.code);
        next_case();
    }
}

// A product without a runner: the stop changes the persisted queue itself.
TEST_F(JobQueueTest, StoppingAProductWithoutARunner) {
    // A pause marks the first entry of the slug and leaves a duplicate alone, while a cancel
    // removes them all. With no entry, a pause adds none, and a cancel still clears leftover
    // staging and the last failure.
    const struct {
        const char* name;
        bool cancel;
        std::vector<core::QueueEntry> queue;
        std::vector<core::QueueEntry> left;
        bool staging_left;
        bool error_left;
    } cases[] = {
        {"pause of a queued entry",
         false,
         {{"beta", false, 70, true}, {"beta", false, 0, false}},
         {{"beta", true, 70, true}, {"beta", false, 0, false}},
         true,
         true},
        {"pause without an entry", false, {}, {}, true, true},
        {"cancel of every entry",
         true,
         {{"beta", true, 70, false}, {"alpha", false, 0, false}, {"beta", false, 0, false}},
         {{"alpha", false, 0, false}},
         false,
         false},
        {"cancel without an entry", true, {}, {}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.queue);
        sandbox().write("lib/beta/.staging/part", "bytes");
        app().job_errors.with([](core::JobErrors& errors) { errors["beta"] = {"offline", "x"}; });
        ASSERT_TRUE(stop_job(app(), desktop(), "beta", c.cancel));
        EXPECT_EQ(queue(), c.left);
        EXPECT_EQ(saved_queue(), c.left);
        EXPECT_EQ(std::filesystem::exists(sandbox().path("lib/beta/.staging")), c.staging_left);
        EXPECT_EQ(job_error("beta").has_value(), c.error_left);
        // A stop without a runner sends one overview itself, even if the queue did not change.
        EXPECT_EQ(overviews(), 1U);
        next_case();
    }
}

// A game "folder" that is a file: nothing inside it can be removed.
TEST_F(JobQueueTest, ACancelThatCannotDiscardTheDownloadIsAnsweredAndNotSaved) {
    make({{"beta", false, 0, false}, {"alpha", false, 0, false}});
    sandbox().write("lib/beta", "not a folder");
    app().job_errors.with([](core::JobErrors& errors) { errors["beta"] = {"offline", "x"}; });
    // With the file removed first, its absence at the end proves that nothing was saved.
    std::filesystem::remove(app().paths.state_file);

    const auto result = stop_job(app(), desktop(), "beta", true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "io");
    // Beta has left the queue in memory, but the error ends the stop before the save, the clearing
    // of the last failure and the overview.
    EXPECT_EQ(queue(), (std::vector<core::QueueEntry>{{"alpha", false, 0, false}}));
    EXPECT_FALSE(std::filesystem::exists(app().paths.state_file));
    EXPECT_TRUE(job_error("beta").has_value());
    EXPECT_EQ(overviews(), 0U);
}

TEST_F(JobQueueTest, ACancelledRunnerThatCannotDiscardTheDownloadWarnsAndGoesOn) {
    make();
    sandbox().write("lib/beta", "not a folder");
    // The capture begins before the job is queued, so that a warning from the runner's thread
    // cannot come too early for it.
    const base::log::Capture capture;
    enqueue("beta");
    runners_->wait_for_note("running beta");
    ASSERT_TRUE(stop_job(app(), desktop(), "beta", true));
    runners_->wait_for_note("ended beta");

    // With a runner, the stop has been answered before the cleanup is done, so a failed discard
    // can only be logged. The entry is still removed and saved, unlike in a stop without a runner.
    EXPECT_TRUE(capture.contains(base::log::Level::warn, "pulizia dopo l'annullamento"));
    EXPECT_EQ(capture.field_of("pulizia dopo l'annullamento", "slug"), "beta");
    EXPECT_TRUE(capture.field_of("pulizia dopo l'annullamento", "error").has_value());
    EXPECT_TRUE(queue().empty());
    EXPECT_TRUE(saved_queue().empty());
    EXPECT_EQ(overviews(), 1U);  // the queueing's; the cleanup's shows nothing new
}

TEST_F(JobQueueTest, StoppingAnInvalidSlugWithoutARunnerIsRefused) {
    make({{"alpha", false, 0, false}});
    const auto result = stop_job(app(), desktop(), "Alpha!", true);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "verification");
    // The entry of alpha stays: the bad slug is refused, not turned into a valid one that
    // resembles it.
    EXPECT_EQ(queue().size(), 1U);
    EXPECT_EQ(overviews(), 0U);
}

TEST_F(JobQueueTest, SetQueueAutoMarksTheFirstEntryAndSavesOnlyAChange) {
    // The first entry of the slug changes, and its pause and total stay as they are. If it already
    // has the mark, or there is no entry, the state is not written.
    const struct {
        const char* name;
        std::vector<core::QueueEntry> queue;
        bool automatic;
        std::vector<core::QueueEntry> left;
        bool saved;
    } cases[] = {
        {"user entry made automatic",
         {{"alpha", false, 5, false}},
         true,
         {{"alpha", false, 5, true}},
         true},
        {"automatic entry made the user's",
         {{"alpha", true, 5, true}, {"alpha", false, 0, true}},
         false,
         {{"alpha", true, 5, false}, {"alpha", false, 0, true}},
         true},
        {"already so", {{"alpha", false, 0, true}}, true, {{"alpha", false, 0, true}}, false},
        {"no entry", {{"beta", false, 0, false}}, true, {{"beta", false, 0, false}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(c.queue);
        // The file is removed so that its presence after the call tells whether the call saved.
        std::filesystem::remove(app().paths.state_file);
        set_queue_auto(app(), "alpha", c.automatic);
        EXPECT_EQ(queue(), c.left);
        EXPECT_EQ(std::filesystem::exists(app().paths.state_file), c.saved);
        if (c.saved) {
            EXPECT_EQ(saved_queue(), c.left);
        }
        EXPECT_EQ(overviews(), 0U);
        next_case();
    }
}

TEST_F(JobQueueTest, TheUsersInstallMakesAnAutomaticEntryTheUsers) {
    make({{"alpha", false, 0, true}});
    // The install command: queue, then mark as the user's.
    ASSERT_TRUE(enqueue_job(app(), desktop(), "alpha", runner()));
    set_queue_auto(app(), "alpha", false);
    // The runner cannot end before finish(), so the entry is still there to be read.
    EXPECT_EQ(saved_queue(), (std::vector<core::QueueEntry>{{"alpha", false, 0, false}}));
    runners_->wait_for_note("running alpha");
    runners_->finish("alpha");
    runners_->wait_all_ended(app());
}

TEST_F(JobQueueTest, ResumableEntriesSkipWhatMayNotRestart) {
    // Each slug names what is special about its entry. An "offline" failure is transient and may
    // be tried again, a "verification" one may not. The two "plain" entries show that duplicates
    // are not merged.
    make({{"paused", true, 0, false},
          {"has-job", false, 0, false},
          {"auto", false, 0, true},
          {"verification", false, 0, false},
          {"offline", false, 0, false},
          {"runs", false, 0, false},
          {"plain", false, 0, false},
          {"plain", false, 0, false}});
    test::Game game(sandbox().path("."));
    app().running_games.insert("runs", core::ChildProcess(game.pid()));
    // The jobs and failures are local maps passed as arguments, so the choice is tested without
    // starting a runner.
    core::JobsMap jobs;
    jobs["has-job"] = core::JobHandle{};
    const core::JobErrors errors{{"verification", {"verification", "x"}},
                                 {"offline", {"offline", "x"}}};
    const struct {
        // The flag lets automatic entries in and changes nothing for the user's own; the slugs
        // come back in queue order.
        bool allowed;
        std::vector<std::string> slugs;
    } cases[] = {
        {false, {"offline", "plain", "plain"}},
        {true, {"auto", "offline", "plain", "plain"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resumable_queue_entries(queue(), jobs, errors, c.allowed, app().running_games),
                  c.slugs)
            << c.allowed;
    }
}

TEST_F(JobQueueTest, ResumeQueueRestartsOnlyTheEntriesThatMayRun) {
    const auto hour = static_cast<std::uint8_t>(test::FakeClock().local_hour());
    // The hours wrap at 24. If hour were 23, the outside window would run from 0 to 2 and the
    // inside one from 23 to 0, across midnight.
    const auto later = [&](int hours) {
        return static_cast<std::uint8_t>((hour + hours) % 24);
    };
    core::Settings off;
    off.auto_update = false;
    core::Settings outside;
    outside.update_window = core::Finestra{later(1), later(3)};
    core::Settings inside;
    inside.update_window = core::Finestra{hour, later(1)};
    // The user's entries restart whatever the update settings say; the automatic one needs updates
    // switched on and an hour inside the window.
    const struct {
        const char* name;
        core::Settings settings;
        std::vector<std::string> restarted;
    } cases[] = {
        {"automatic updates off", off, {"offline"}},
        {"outside the update window", outside, {"offline"}},
        {"inside the update window", inside, {"auto", "offline"}},
    };
    const std::vector<core::QueueEntry> entries{{"paused", true, 40, false},
                                                {"auto", false, 0, true},
                                                {"verification", false, 0, false},
                                                {"runs", false, 0, false},
                                                {"offline", false, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make(entries, c.settings);
        test::Game game(sandbox().path("."));
        app().running_games.insert("runs", core::ChildProcess(game.pid()));
        app().job_errors.with([](core::JobErrors& errors) {
            errors["verification"] = {"verification", "x"};
            errors["offline"] = {"offline", "x"};
        });

        JobQueue queue_link(runner());
        queue_link.resume_queue(app(), desktop());
        // The handles are listed sorted while the restarted slugs are in queue order, so a sorted
        // copy is compared.
        auto expected_jobs = c.restarted;
        std::sort(expected_jobs.begin(), expected_jobs.end());
        EXPECT_EQ(job_slugs(), expected_jobs);
        // A restart clears the last failure as any enqueue does; the entry that was not restarted
        // keeps its own.
        EXPECT_EQ(job_error("offline"), std::nullopt);
        EXPECT_EQ(job_error("verification").value_or(core::CommandError{}).code, "verification");

        // All endings can be given at once: each waits in the map until its runner has had its
        // turn at the gate.
        for (const auto& slug : c.restarted)
            runners_->finish(slug);
        runners_->wait_all_ended(app());
        // The entries that were not restarted must be saved unchanged and in their old order, with
        // the paused one still at 40.
        std::vector<core::QueueEntry> left;
        for (const auto& entry : entries) {
            if (std::find(c.restarted.begin(), c.restarted.end(), entry.slug) == c.restarted.end())
                left.push_back(entry);
        }
        EXPECT_EQ(saved_queue(), left);
        next_case();
    }
}

TEST_F(JobQueueTest, ResumeQueueWhileSignedOutLeavesTheEntries) {
    make({{"alpha", false, 0, false}}, {}, core::SignInState::signed_out);
    resume_queue(app(), desktop(), runner());
    EXPECT_TRUE(job_slugs().empty());
    // An enqueue is refused while signed out, but the entry must not be lost with it: it is still
    // there to resume after a sign-in.
    EXPECT_EQ(queue(), (std::vector<core::QueueEntry>{{"alpha", false, 0, false}}));
}

// The page's "pause" and "cancel" through the dispatcher, with the queue as the App's link.
class JobQueueCommands : public test::CommandTest {
  protected:
    ~JobQueueCommands() override {
        // The runners are a member of this class and are destroyed before the base class lets go
        // of the App, so each job must be stopped and waited for here. This also means that a test
        // has to make its App first.
        App& app = *test().app;
        for (const auto& slug : job_slugs(app)) {
            (void)app.links.jobs->stop_job(app, *test().desktop, slug, true);
        }
        runners_.wait_all_ended(app);
    }

    App& make_queue(std::vector<core::QueueEntry> queue) {
        auto state = test::empty_state();
        state.settings.library_dir = sandbox().path("lib");
        state.queue = std::move(queue);
        // The link is put in while the App is being built, so the page's commands reach the same
        // queue that the test drives directly.
        make(std::move(state), [this](AppParts& parts) {
            parts.links.jobs = std::make_shared<JobQueue>(runners_.runner());
        });
        // Without a sign-in each enqueue would be refused as "unauthorized".
        sign_in();
        return *test().app;
    }

    std::vector<core::QueueEntry> queue() {
        return test().app->state.with([](core::State& state) { return state.queue; });
    }

    ScriptedRunners runners_;
};

TEST_F(JobQueueCommands, PauseAndCancelReachTheJob) {
    App& app = make_queue({{"beta", false, 0, true}});
    ASSERT_TRUE(app.links.jobs->enqueue_job(app, *test().desktop, "alpha"));
    runners_.wait_for_note("running alpha");

    EXPECT_EQ(only_answer("pause", test::json_payload(R"({"slug":"alpha"})")),
              (test::Answer{true, "null", {}}));
    // The answer to the page does not show that the runner has finished its cleanup, so the queue
    // is read after this note.
    runners_.wait_for_note("ended alpha");
    EXPECT_EQ(queue(),
              (std::vector<core::QueueEntry>{{"beta", false, 0, true}, {"alpha", true, 0, false}}));

    // Without a runner the stop is the queue's own.
    EXPECT_EQ(only_answer("cancel", test::json_payload(R"({"slug":"beta"})")),
              (test::Answer{true, "null", {}}));
    // The cancel removed beta, which had no job, and left the paused alpha for a later resume.
    EXPECT_EQ(queue(), (std::vector<core::QueueEntry>{{"alpha", true, 0, false}}));

    const auto refused = only_answer("cancel", test::json_payload(R"({"slug":"Beta!"})"));
    EXPECT_FALSE(refused.resolved);
    EXPECT_NE(refused.json.find(R"("code":"verification")"), std::string::npos) << refused.json;
}

}  // namespace
}  // namespace vestrilo::app
