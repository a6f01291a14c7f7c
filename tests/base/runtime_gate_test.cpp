#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/base/runtime_gate.hpp>

#include "runtime_test_support.hpp"

namespace vestrilo::base::runtime {
namespace {

using testing::await;
using testing::eventually;

// Starts a thread that queues on `gate` and, once admitted, records `id` and releases.
// Returns only after that thread has joined the queue, so successive calls fix the arrival
// order. The future tells whether the thread was admitted (true) or cancelled (false).
std::future<bool> queue_up(Gate& gate, const CancelToken& token, int id, std::vector<int>& order) {
    const std::size_t before = gate.waiting();
    auto waiter = std::async(std::launch::async, [&gate, token, id, &order] {
        auto permit = gate.acquire(token);
        if (!permit) return false;
        // Nothing but the gate serialises these writes; TSan checks that it does.
        order.push_back(id);
        return true;
    });
    eventually([&] { return gate.waiting() == before + 1; }, "waiter never queued");
    return waiter;
}

TEST(Gate, AdmitsWaitersInArrivalOrder) {
    constexpr int kWaiters = 16;
    Gate gate;
    std::vector<int> order;
    auto holder = gate.try_acquire();
    ASSERT_TRUE(holder);

    std::vector<std::future<bool>> waiters;
    for (int id = 0; id < kWaiters; ++id) {
        waiters.push_back(queue_up(gate, CancelToken{}, id, order));
    }
    holder->release();
    for (auto& waiter : waiters)
        EXPECT_TRUE(await(waiter));

    std::vector<int> expected;
    for (int id = 0; id < kWaiters; ++id)
        expected.push_back(id);
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(gate.is_free());
}

TEST(Gate, PermitIsExclusiveAndMovesWithoutReleasing) {
    Gate gate;
    auto first = gate.try_acquire();
    ASSERT_TRUE(first);
    EXPECT_FALSE(gate.try_acquire());

    GatePermit moved = std::move(*first);
    first.reset();  // the moved-from guard must not release
    EXPECT_FALSE(gate.try_acquire());
    EXPECT_TRUE(moved.holds());

    moved.release();
    moved.release();  // a second release is a no-op, not a second permit
    auto again = gate.try_acquire();
    EXPECT_TRUE(again);
    EXPECT_FALSE(gate.try_acquire());
}

TEST(Gate, AlreadyCancelledTokenTakesNothingEvenFromAFreeGate) {
    Gate gate;
    CancelSource source;
    source.cancel();
    const auto result = gate.acquire(source.token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Cancelled{});
    EXPECT_TRUE(gate.is_free());
}

TEST(Gate, CancelledWaiterLeavesAndTheOthersKeepTheirOrder) {
    Gate gate;
    std::vector<int> order;
    auto holder = gate.try_acquire();
    ASSERT_TRUE(holder);

    std::vector<CancelSource> sources(5);
    std::vector<std::future<bool>> waiters;
    for (int id = 0; id < 5; ++id)
        waiters.push_back(queue_up(gate, sources[id].token(), id, order));

    sources[2].cancel();
    // The withdrawal happens inside cancel(), not whenever the waiter's thread gets to run.
    EXPECT_EQ(gate.waiting(), 4U);
    EXPECT_FALSE(await(waiters[2]));

    sources[0].cancel();  // the head of the queue, next in line for the permit
    EXPECT_FALSE(await(waiters[0]));

    holder->release();
    for (const int id : {1, 3, 4})
        EXPECT_TRUE(await(waiters[id]));
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));
    EXPECT_TRUE(gate.is_free());
}

TEST(Gate, HandOffThatWinsTheRaceKeepsThePermit) {
    Gate gate;
    auto holder = gate.try_acquire();
    ASSERT_TRUE(holder);
    CancelSource source;
    const CancelToken token = source.token();
    testing::Countdown may_release(1);
    auto waiter = std::async(std::launch::async, [&] {
        auto permit = gate.acquire(token);
        const bool admitted = permit.has_value();
        may_release.wait();
        return admitted;
    });
    eventually([&] { return gate.waiting() == 1U; });

    holder->release();  // settles the wait as admitted, maybe before the waiter has woken
    EXPECT_EQ(gate.waiting(), 0U);
    source.cancel();  // too late: the permit is already the waiter's
    EXPECT_FALSE(gate.is_free());

    may_release.count_down();
    EXPECT_TRUE(await(waiter));
    EXPECT_TRUE(gate.is_free());
}

TEST(Gate, HandOffDuringCancelSkipsTheCancelledWaiter) {
    // The permit is released from another callback of the same cancel, i.e. while the token
    // already reads as cancelled but possibly before the waiter's own withdrawal has run.
    // Whichever runs first, the permit must go to the next waiter, not into the cancelled one.
    Gate gate;
    std::vector<int> order;
    std::optional<GatePermit> holder = gate.try_acquire();
    ASSERT_TRUE(holder);
    CancelSource doomed;
    auto cancelled = queue_up(gate, doomed.token(), 1, order);
    auto next = queue_up(gate, CancelToken{}, 2, order);

    const CancelCallback release_on_cancel = doomed.token().on_cancel([&] { holder.reset(); });
    doomed.cancel();

    EXPECT_FALSE(await(cancelled));
    EXPECT_TRUE(await(next));
    EXPECT_EQ(order, std::vector<int>{2});
    EXPECT_TRUE(gate.is_free());
}

TEST(Gate, CancelsRacingHandOffsNeverBreakExclusionOrLoseThePermit) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    Gate gate;
    std::atomic<int> inside{0};
    std::atomic<int> admitted{0};
    std::atomic<int> cancelled{0};
    std::atomic<bool> overlap{false};

    std::mutex slots_mutex;
    std::vector<std::shared_ptr<CancelSource>> slots(kThreads);
    std::atomic<bool> done{false};

    std::thread chaos([&] {
        std::minstd_rand rng(12345);
        while (!done) {
            const std::lock_guard lock(slots_mutex);
            if (auto& slot = slots[rng() % kThreads]) slot->cancel();
        }
    });

    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w) {
        workers.emplace_back([&, w] {
            for (int round = 0; round < kRounds; ++round) {
                auto source = std::make_shared<CancelSource>();
                {
                    const std::lock_guard lock(slots_mutex);
                    slots[w] = source;
                }
                if (auto permit = gate.acquire(source->token())) {
                    if (inside.fetch_add(1) != 0) overlap = true;
                    std::this_thread::yield();
                    inside.fetch_sub(1);
                    ++admitted;
                } else {
                    ++cancelled;
                }
            }
            const std::lock_guard lock(slots_mutex);
            slots[w].reset();
        });
    }
    for (auto& worker : workers)
        worker.join();
    done = true;
    chaos.join();

    EXPECT_FALSE(overlap);
    EXPECT_EQ(admitted + cancelled, kThreads * kRounds);
    EXPECT_EQ(gate.waiting(), 0U);
    EXPECT_TRUE(gate.try_acquire());
}

}  // namespace
}  // namespace vestrilo::base::runtime
