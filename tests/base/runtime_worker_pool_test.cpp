#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include <vestrilo/base/runtime_worker_pool.hpp>

#include "runtime_test_support.hpp"

namespace vestrilo::base::runtime {
namespace {

using testing::Countdown;
using testing::eventually;

TEST(WorkerPool, RunsFarMoreSimultaneouslyBlockedTasksThanThereAreCores) {
    // Every task blocks until all of them have started, which only completes if the pool
    // gives each one its own thread instead of queueing behind a core-sized set.
    const std::size_t tasks = std::max<std::size_t>(64, 4 * std::thread::hardware_concurrency());
    WorkerPool pool;
    auto all_started = std::make_shared<Countdown>(tasks);
    auto all_done = std::make_shared<Countdown>(tasks);
    for (std::size_t i = 0; i < tasks; ++i) {
        ASSERT_TRUE(pool.spawn([all_started, all_done] {
            all_started->count_down();
            all_started->wait("tasks starved each other");
            all_done->count_down();
        }));
    }
    all_done->wait();
    EXPECT_GE(pool.stats().threads, tasks);
}

TEST(WorkerPool, TasksBeyondTheCapQueueUntilAThreadFreesUp) {
    WorkerPool pool(WorkerPoolOptions{.name = "vl-test", .min_threads = 1, .max_threads = 2});
    auto started = std::make_shared<Countdown>(2);
    auto release = std::make_shared<Countdown>(1);
    auto done = std::make_shared<Countdown>(3);
    for (int i = 0; i < 2; ++i) {
        pool.spawn([=] {
            started->count_down();
            release->wait();
            done->count_down();
        });
    }
    started->wait();
    pool.spawn([=] { done->count_down(); });

    const PoolStats blocked = pool.stats();
    EXPECT_EQ(blocked.threads, 2U);
    EXPECT_EQ(blocked.queued, 1U);
    release->count_down();
    done->wait();
}

TEST(WorkerPool, IdleThreadsRetireDownToTheFloor) {
    WorkerPool pool(WorkerPoolOptions{.name = "vl-test",
                                      .min_threads = 1,
                                      .max_threads = 16,
                                      .idle_timeout = std::chrono::milliseconds(10)});
    auto started = std::make_shared<Countdown>(8);
    auto done = std::make_shared<Countdown>(8);
    for (int i = 0; i < 8; ++i) {
        pool.spawn([=] {
            started->count_down();
            started->wait();
            done->count_down();
        });
    }
    done->wait();
    eventually([&] { return pool.stats().threads == 1; }, "idle threads never retired");

    // The survivor still serves, and the pool grows again on demand.
    auto again = std::make_shared<Countdown>(4);
    for (int i = 0; i < 4; ++i) {
        pool.spawn([=] {
            again->count_down();
            again->wait();
        });
    }
    again->wait();
}

TEST(WorkerPool, ThrowingTaskIsLoggedAndThePoolKeepsServing) {
    testing::LogCapture log;
    WorkerPool pool(WorkerPoolOptions{.name = "vl-test", .min_threads = 1, .max_threads = 1});
    pool.spawn([] { throw std::runtime_error("command exploded"); });
    auto after = std::make_shared<Countdown>(1);
    pool.spawn([=] { after->count_down(); });
    after->wait();
    const std::string message = log.wait_for_error("command exploded");
    EXPECT_NE(message.find("vl-test"), std::string::npos);
}

TEST(WorkerPool, TasksMaySpawnFurtherTasks) {
    WorkerPool pool(WorkerPoolOptions{.name = "vl-test", .min_threads = 1, .max_threads = 1});
    auto done = std::make_shared<Countdown>(1);
    pool.spawn([&pool, done] { pool.spawn([done] { done->count_down(); }); });
    done->wait();
}

TEST(WorkerPool, EmptyTaskIsRefused) {
    WorkerPool pool;
    EXPECT_FALSE(pool.spawn(nullptr));
}

// A pool of one thread, held by a task until `release` opens, with a second task queued behind
// it; `done` counts the two down as they finish.
struct HeldPool {
    std::shared_ptr<Countdown> release = std::make_shared<Countdown>(1);
    std::shared_ptr<Countdown> done = std::make_shared<Countdown>(2);

    void occupy(WorkerPool& pool) const {
        auto running = std::make_shared<Countdown>(1);
        pool.spawn([running, release = release, done = done] {
            running->count_down();
            release->wait();
            done->count_down();
        });
        running->wait();
        pool.spawn([done = done] { done->count_down(); });  // queued behind the held one
    }
};

TEST(WorkerPool, AClosedPoolRefusesNewTasksAndStillRunsTheQueuedOnes) {
    WorkerPool pool(WorkerPoolOptions{.name = "vl-test", .min_threads = 1, .max_threads = 1});
    const HeldPool held;
    held.occupy(pool);
    pool.close();
    pool.close();
    EXPECT_FALSE(pool.spawn([] {}));
    held.release->count_down();
    held.done->wait("a task queued before the close was dropped");
    EXPECT_FALSE(pool.spawn([] {}));
}

TEST(WorkerPool, DestructionDoesNotWaitForRunningOrQueuedTasks) {
    const HeldPool held;
    {
        WorkerPool pool(WorkerPoolOptions{.name = "vl-test", .min_threads = 1, .max_threads = 1});
        held.occupy(pool);
    }
    // Had the destructor joined, this line would never be reached.
    held.release->count_down();
    held.done->wait("a queued task was dropped at shutdown");
}

}  // namespace
}  // namespace vestrilo::base::runtime
