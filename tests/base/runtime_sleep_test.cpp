#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/base/runtime_deadline.hpp>
#include <vestrilo/base/runtime_sleep.hpp>

#include "runtime_test_support.hpp"

namespace vestrilo::base::runtime {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

TEST(Sleep, FullSleepReturnsTrueAfterAtLeastTheDelay) {
    CancelSource source;
    const auto start = Clock::now();
    EXPECT_TRUE(sleep_for(milliseconds(5), source.token()));
    EXPECT_GE(Clock::now() - start, milliseconds(5));
}

TEST(Sleep, AlreadyCancelledTokenReturnsFalseWithoutSleeping) {
    CancelSource source;
    source.cancel();
    // An hour would hit the deadlock guard if the call slept.
    EXPECT_FALSE(sleep_for(hours(1), source.token()));
    EXPECT_FALSE(sleep_until(kNoDeadline, source.token()));
}

TEST(Sleep, CancelWakesAnHourLongSleep) {
    CancelSource source;
    const CancelToken token = source.token();
    testing::Countdown entered(1);
    auto sleeper = std::async(std::launch::async, [&] {
        entered.count_down();
        return sleep_for(hours(1), token);
    });
    entered.wait();
    source.cancel();
    EXPECT_FALSE(testing::await(sleeper, "sleep_for did not wake on cancel"));
}

TEST(Sleep, HugeDelaysSaturateInsteadOfOverflowingIntoThePast) {
    // An overflowed deadline would lie in the past and the sleeps would return true at once.
    CancelSource source;
    const CancelToken token = source.token();
    testing::Countdown entered(2);
    auto max_nanos = std::async(std::launch::async, [&] {
        entered.count_down();
        return sleep_for(std::chrono::nanoseconds::max(), token);
    });
    auto max_hours = std::async(std::launch::async, [&] {
        entered.count_down();
        return sleep_for(hours::max(), token);
    });
    entered.wait();
    source.cancel();
    EXPECT_FALSE(testing::await(max_nanos));
    EXPECT_FALSE(testing::await(max_hours));
    EXPECT_EQ(deadline_after(hours::max()), kNoDeadline);
}

TEST(Sleep, PastDeadlineAndZeroDelayReturnTrueAtOnce) {
    const CancelToken never;
    EXPECT_TRUE(sleep_until(Clock::now() - hours(1), never));
    EXPECT_TRUE(sleep_for(milliseconds(0), never));
    EXPECT_TRUE(sleep_for(milliseconds(-5), never));
}

}  // namespace
}  // namespace vestrilo::base::runtime
