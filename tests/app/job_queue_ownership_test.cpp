// The job queue link's runners hold `App` and the shell handle for as long as they run, however
// early the caller that queued the job lets go of its own shares.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <vestrilo/app/helpers.hpp>
#include <vestrilo/app/job_queue.hpp>

#include "app_fixture.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

// A runner that holds its job until the test lets it end, then says it is done with `App`.
struct HeldRunner {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool may_end = false;
    bool ended = false;
    std::weak_ptr<App> seen_app;
    std::weak_ptr<Desktop> seen_desktop;

    JobRunner runner() {
        return [this](App& app, Desktop& desktop, const JobStart& start) {
            std::unique_lock lock(mutex);
            started = true;
            seen_app = app.weak_from_this();
            seen_desktop = desktop.weak_from_this();
            changed.notify_all();
            changed.wait(lock, [this] { return may_end; });
            lock.unlock();
            // Still usable: the job's bookkeeping, as a real runner ends.
            app.jobs.with([&](core::JobsMap& jobs) { jobs.erase(start.slug); });
            emit_overview(app, desktop);
            lock.lock();
            ended = true;
            changed.notify_all();
        };
    }
};

class JobQueueOwnership : public test::SandboxTest {
  protected:
    // A signed-in App whose job queue link runs `held`'s runner.
    std::unique_ptr<test::TestApp> make(HeldRunner& held) {
        auto state = test::empty_state();
        state.settings.library_dir = sandbox().path("lib");
        auto made = test::make_test_app_with(sandbox(), std::move(state), [&](AppParts& parts) {
            parts.links.jobs = std::make_shared<JobQueue>(held.runner());
        });
        made->app->sign_in.with(
            [](core::SignIn& sign_in) { sign_in.state = core::SignInState::online; });
        return made;
    }
};

TEST_F(JobQueueOwnership, ARunnerKeepsAppAndTheShellHandleAliveUntilItEnds) {
    const auto held = std::make_shared<HeldRunner>();
    auto fixture = make(*held);
    auto app = std::move(fixture->app);
    auto desktop = std::move(fixture->desktop);
    ASSERT_TRUE(app->links.jobs->enqueue_job(*app, *desktop, "alpha"));
    {
        std::unique_lock lock(held->mutex);
        held->changed.wait(lock, [&] { return held->started; });
    }

    // Everyone but the runner lets go.
    const std::weak_ptr<App> app_alive = app;
    const std::weak_ptr<Desktop> desktop_alive = desktop;
    app.reset();
    desktop.reset();
    fixture.reset();
    EXPECT_FALSE(app_alive.expired());
    EXPECT_FALSE(desktop_alive.expired());
    {
        const std::lock_guard lock(held->mutex);
        EXPECT_EQ(held->seen_app.lock(), app_alive.lock()) << "the runner is given the App shared";
        EXPECT_EQ(held->seen_desktop.lock(), desktop_alive.lock());
    }

    {
        std::unique_lock lock(held->mutex);
        held->may_end = true;
        held->changed.notify_all();
        held->changed.wait(lock, [&] { return held->ended; });
    }
    // The task lets go of its shares when its body has returned; nothing else holds them.
    for (int i = 0; i < 2000 && (!app_alive.expired() || !desktop_alive.expired()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(app_alive.expired()) << "the App holds itself alive";
    EXPECT_TRUE(desktop_alive.expired());
}

TEST_F(JobQueueOwnership, AnAppHandledWithoutSharesStartsNothing) {
    const auto held = std::make_shared<HeldRunner>();
    auto fixture = make(*held);
    App& app = *fixture->app;
    test::FakeDesktop unshared;

    const auto queued = app.links.jobs->enqueue_job(app, unshared, "alpha");
    ASSERT_FALSE(queued.has_value());
    EXPECT_EQ(queued.error(),
              (core::CommandError{
                  "config", "configurazione: lavoro non avviabile: applicazione non condivisa"}));
    EXPECT_TRUE(app.jobs.with([](core::JobsMap& jobs) { return jobs.empty(); }));
    EXPECT_TRUE(app.state.with([](core::State& s) { return s.queue.empty(); }));
}

}  // namespace
}  // namespace vestrilo::app
