#include <gtest/gtest.h>

#include <cstddef>
#include <future>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <vestrilo/base/runtime_blocking_pool.hpp>

#include "runtime_test_support.hpp"

namespace vestrilo::base::runtime {
namespace {

using testing::await;
using testing::Countdown;

TEST(BlockingPool, ReturnsEachTaskResultToItsCaller) {
    BlockingPool pool;
    std::vector<std::future<long>> squares;
    for (long i = 0; i < 200; ++i) {
        squares.push_back(pool.submit([i] { return i * i; }));
    }
    long sum = 0;
    for (auto& square : squares)
        sum += await(square);
    EXPECT_EQ(sum, 199L * 200L * 399L / 6L);
}

TEST(BlockingPool, RunBlocksTheWorkerUntilTheResultIsThere) {
    BlockingPool pool;
    // Move-only callables and results are fine.
    auto input = std::make_unique<std::string>("payload");
    const std::unique_ptr<std::string> out =
        pool.run([in = std::move(input)]() mutable { return std::move(in); });
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(*out, "payload");
    int side_effect = 0;
    pool.run([&] { side_effect = 1; });
    EXPECT_EQ(side_effect, 1);
}

TEST(BlockingPool, ExceptionsTravelToTheWaitingCaller) {
    BlockingPool pool(BlockingPoolOptions{.name = "vl-test", .threads = 2});
    auto failing = pool.submit([]() -> int { throw std::runtime_error("disk on fire"); });
    EXPECT_THROW(await(failing), std::runtime_error);
    EXPECT_EQ(pool.run([] { return 5; }), 5);  // the pool thread survived
}

TEST(BlockingPool, NeverRunsMoreThanItsLimitAtOnce) {
    BlockingPool pool(BlockingPoolOptions{.name = "vl-test", .threads = 3});
    auto started = std::make_shared<Countdown>(3);
    auto release = std::make_shared<Countdown>(1);
    std::vector<std::future<void>> tasks;
    for (int i = 0; i < 4; ++i) {
        tasks.push_back(pool.submit([=] {
            started->count_down();
            release->wait();
        }));
    }
    started->wait();
    const PoolStats busy = pool.stats();
    EXPECT_EQ(busy.threads, 3U);
    EXPECT_EQ(busy.queued, 1U);
    release->count_down();
    for (auto& task : tasks)
        await(task);
}

TEST(BlockingPool, NestedRunExecutesInlineInsteadOfDeadlocking) {
    BlockingPool pool(BlockingPoolOptions{.name = "vl-test", .threads = 2});
    auto both_in = std::make_shared<Countdown>(2);
    std::vector<std::future<std::thread::id>> outer;
    for (int i = 0; i < 2; ++i) {
        outer.push_back(pool.submit([&pool, both_in] {
            // Both pool threads are now occupied; a queued inner task could never start.
            both_in->count_down();
            both_in->wait();
            const auto self = std::this_thread::get_id();
            const auto inner = pool.run([] { return std::this_thread::get_id(); });
            EXPECT_EQ(inner, self);
            return self;
        }));
    }
    for (auto& task : outer)
        await(task);
}

TEST(BlockingPool, LimitDefaultsToTheCoresButAtLeastTwo) {
    EXPECT_GE(default_blocking_threads(), 2U);
    EXPECT_GE(default_blocking_threads(), std::thread::hardware_concurrency());
    const BlockingPool pool;
    EXPECT_EQ(pool.thread_limit(), default_blocking_threads());
}

}  // namespace
}  // namespace vestrilo::base::runtime
