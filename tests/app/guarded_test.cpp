#include "vestrilo/app/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vestrilo::app {
namespace {

TEST(Guarded, GivesTheValueOnlyUnderTheLock) {
    Guarded<std::vector<int>> numbers;
    numbers.with([](std::vector<int>& v) { v.push_back(1); });
    {
        const auto held = numbers.lock();
        EXPECT_TRUE(numbers.held_by_this_thread());
        held->push_back(2);
    }
    EXPECT_FALSE(numbers.held_by_this_thread());
    EXPECT_EQ(numbers.with([](const std::vector<int>& v) { return v; }), (std::vector<int>{1, 2}));
}

TEST(Guarded, AskingAgainOnTheSameThreadFailsWithLock) {
    Guarded<int> value(7);
    const auto held = value.lock();
    try {
        (void)value.lock();
        FAIL() << "a second lock on the same thread must not be granted";
    } catch (const LockFailure& failure) {
        EXPECT_EQ(std::string(failure.what()), "lock");
    }
    // Another thread simply waits its turn rather than failing.
    bool other_saw_held = true;
    std::thread other([&] { other_saw_held = value.held_by_this_thread(); });
    other.join();
    EXPECT_FALSE(other_saw_held);
    EXPECT_EQ(*held, 7);
}

TEST(Guarded, AFailureWhileHoldingPoisonsTheValueForEveryLaterUser) {
    Guarded<std::vector<int>> numbers;
    EXPECT_THROW(numbers.with([](std::vector<int>& v) {
        v.push_back(1);
        throw std::runtime_error("half done");
    }),
                 std::runtime_error);
    EXPECT_TRUE(numbers.poisoned());
    EXPECT_THROW((void)numbers.lock(), LockFailure);
    std::thread other([&] { EXPECT_THROW((void)numbers.lock(), LockFailure); });
    other.join();
}

TEST(Guarded, AFailureCaughtInsideTheSectionDoesNotPoison) {
    Guarded<int> value(1);
    value.with([](int& v) {
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
            v = 2;
        }
    });
    EXPECT_FALSE(value.poisoned());
    EXPECT_EQ(value.with([](int v) { return v; }), 2);
}

}  // namespace
}  // namespace vestrilo::app
