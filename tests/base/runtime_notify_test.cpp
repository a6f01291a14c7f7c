#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <mutex>
#include <vector>

#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/base/runtime_notify.hpp>

#include "runtime_test_support.hpp"

namespace vestrilo::base::runtime {
namespace {

using std::chrono::milliseconds;
using testing::await;
using testing::eventually;

// Starts a blocking wait and returns once the waiter is queued inside `notify`.
std::future<bool> start_waiting(Notify& notify, const CancelToken& token) {
    const std::size_t before = notify.waiting();
    auto waiter = std::async(std::launch::async, [&notify, token] { return notify.wait(token); });
    eventually([&] { return notify.waiting() == before + 1; }, "waiter never queued");
    return waiter;
}

TEST(Notify, StoresOnePermitNoMatterHowManyNotifications) {
    Notify notify;
    notify.notify_one();
    notify.notify_one();
    EXPECT_TRUE(notify.wait(CancelToken{}));  // the banked permit: returns at once
    EXPECT_FALSE(notify.try_wait());          // the second notification was not counted

    auto second = start_waiting(notify, CancelToken{});  // blocks: queued, nothing banked
    notify.notify_one();
    EXPECT_TRUE(await(second));
    EXPECT_FALSE(notify.try_wait());
}

TEST(Notify, EachNotificationWakesADifferentWaiterOldestFirst) {
    Notify notify;
    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::future<void>> waiters;
    for (int id = 0; id < 3; ++id) {
        const std::size_t before = notify.waiting();
        waiters.push_back(std::async(std::launch::async, [&, id] {
            ASSERT_TRUE(notify.wait(CancelToken{}));
            const std::lock_guard lock(order_mutex);
            order.push_back(id);
        }));
        eventually([&] { return notify.waiting() == before + 1; });
    }
    for (int round = 0; round < 3; ++round) {
        notify.notify_one();
        await(waiters[round]);
        EXPECT_EQ(notify.waiting(), static_cast<std::size_t>(2 - round));
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(notify.try_wait());
}

TEST(Notify, CancelledWaitConsumesNothing) {
    Notify notify;
    CancelSource source;
    auto waiter = start_waiting(notify, source.token());
    source.cancel();
    EXPECT_EQ(notify.waiting(), 0U);
    EXPECT_FALSE(await(waiter));

    notify.notify_one();  // nobody waits any more, so it is banked rather than lost
    EXPECT_TRUE(notify.try_wait());
}

TEST(Notify, CancelledTokenLeavesABankedPermitInPlace) {
    Notify notify;
    notify.notify_one();
    CancelSource source;
    source.cancel();
    EXPECT_FALSE(notify.wait(source.token()));
    EXPECT_EQ(notify.wait_for(milliseconds(1), source.token()), WaitStatus::cancelled);
    EXPECT_TRUE(notify.try_wait());
}

TEST(Notify, NotificationDeliveredBeforeTheCancelIsKept) {
    Notify notify;
    CancelSource source;
    auto waiter = start_waiting(notify, source.token());
    notify.notify_one();  // settles the wait as notified, under the lock
    source.cancel();
    EXPECT_TRUE(await(waiter));
    EXPECT_FALSE(notify.try_wait());
}

TEST(Notify, TimedOutWaitLeavesTheQueueAndLaterNotificationsAreBanked) {
    Notify notify;
    EXPECT_EQ(notify.wait_for(milliseconds(5), CancelToken{}), WaitStatus::timed_out);
    EXPECT_EQ(notify.waiting(), 0U);
    notify.notify_one();
    EXPECT_EQ(notify.wait_for(std::chrono::hours(1), CancelToken{}), WaitStatus::ready);
}

TEST(Notify, WaitForWakesOnCancelBeforeItsDeadline) {
    Notify notify;
    CancelSource source;
    const CancelToken token = source.token();
    const std::size_t before = notify.waiting();
    auto waiter = std::async(std::launch::async,
                             [&] { return notify.wait_for(std::chrono::hours(1), token); });
    eventually([&] { return notify.waiting() == before + 1; });
    source.cancel();
    EXPECT_EQ(await(waiter), WaitStatus::cancelled);
}

}  // namespace
}  // namespace vestrilo::base::runtime
