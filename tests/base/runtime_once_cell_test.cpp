#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstddef>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tl/expected.hpp>
#include <vector>

#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/base/runtime_once_cell.hpp>

#include "runtime_test_support.hpp"

namespace vestrilo::base::runtime {
namespace {

using testing::await;
using testing::Countdown;
using testing::eventually;

enum class InitError { offline, cancelled };

// Lets the cancellable overload report a cancellation in the caller's own error type.
struct FetchError {
    explicit FetchError(std::string why) : reason(std::move(why)) {}
    explicit FetchError(Cancelled) : reason("cancelled") {}
    std::string reason;
};

TEST(OnceCell, StoresTheFirstSuccessAndNeverRunsAnotherInitialiser) {
    OnceCell<std::string> cell;
    EXPECT_EQ(cell.get(), nullptr);

    const auto first = cell.get_or_init(
        []() -> tl::expected<std::string, InitError> { return std::string("account-1"); });
    ASSERT_TRUE(first);
    ASSERT_NE(*first, nullptr);
    EXPECT_EQ(**first, "account-1");
    EXPECT_EQ(cell.get(), *first);

    int calls = 0;
    const auto second = cell.get_or_init([&]() -> tl::expected<std::string, InitError> {
        ++calls;
        return std::string("account-2");
    });
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(calls, 0);
}

TEST(OnceCell, RunsTheInitialiserOnceUnderContention) {
    constexpr int kCallers = 12;
    OnceCell<std::unique_ptr<int>> cell;
    std::atomic<int> calls{0};
    std::barrier start(kCallers);
    std::vector<std::future<const std::unique_ptr<int>*>> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.push_back(std::async(std::launch::async, [&, i] {
            start.arrive_and_wait();
            return static_cast<const std::unique_ptr<int>*>(
                cell.get_or_init([&]() -> std::optional<std::unique_ptr<int>> {
                    ++calls;
                    // Hold the turn until everybody else is blocked behind it or has
                    // already seen the value, so the others really contend.
                    eventually(
                        [&] { return cell.waiting() == static_cast<std::size_t>(kCallers - 1); });
                    return std::make_unique<int>(i);
                }));
        }));
    }
    std::vector<const std::unique_ptr<int>*> results;
    for (auto& caller : callers)
        results.push_back(await(caller));
    EXPECT_EQ(calls, 1);
    for (const auto* result : results)
        EXPECT_EQ(result, results.front());
    ASSERT_NE(results.front(), nullptr);
}

TEST(OnceCell, FailureGoesToItsCallerAndTheNextWaiterTriesAgain) {
    OnceCell<int> cell;
    Countdown failing_started(1);
    Countdown let_it_fail(1);
    std::atomic<int> calls{0};

    auto failing = std::async(std::launch::async, [&] {
        return cell.get_or_init([&]() -> tl::expected<int, InitError> {
            ++calls;
            failing_started.count_down();
            let_it_fail.wait();
            return tl::unexpected(InitError::offline);
        });
    });
    failing_started.wait();

    constexpr int kWaiters = 4;
    std::vector<std::future<tl::expected<int*, InitError>>> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.push_back(std::async(std::launch::async, [&, i] {
            return cell.get_or_init([&]() -> tl::expected<int, InitError> {
                ++calls;
                return 100 + i;
            });
        }));
    }
    eventually([&] { return cell.waiting() == static_cast<std::size_t>(kWaiters); });
    let_it_fail.count_down();

    const auto failed = await(failing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), InitError::offline);

    int* stored = nullptr;
    for (auto& waiter : waiters) {
        const auto result = await(waiter);
        ASSERT_TRUE(result);
        if (stored == nullptr) stored = *result;
        EXPECT_EQ(*result, stored);
    }
    EXPECT_EQ(calls, 2);  // the failed attempt and exactly one retry
    EXPECT_EQ(cell.get(), stored);
}

TEST(OnceCell, OptionalInitialiserSignalsFailureWithNull) {
    OnceCell<int> cell;
    EXPECT_EQ(cell.get_or_init([]() -> std::optional<int> { return std::nullopt; }), nullptr);
    EXPECT_EQ(cell.get(), nullptr);
    int* value = cell.get_or_init([]() -> std::optional<int> { return 7; });
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 7);
}

TEST(OnceCell, ThrowingInitialiserLeavesTheCellEmptyAndPassesTheTurnOn) {
    OnceCell<int> cell;
    EXPECT_THROW(cell.get_or_init([]() -> std::optional<int> { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    EXPECT_EQ(cell.get(), nullptr);
    EXPECT_EQ(cell.waiting(), 0U);
    int* value = cell.get_or_init([]() -> std::optional<int> { return 3; });
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, 3);
}

TEST(OnceCell, CancelledWaiterStopsWaitingWhileTheInitialiserGoesOn) {
    OnceCell<int> cell;
    Countdown init_started(1);
    Countdown finish_init(1);
    auto initialiser = std::async(std::launch::async, [&] {
        return cell.get_or_init([&]() -> tl::expected<int, FetchError> {
            init_started.count_down();
            finish_init.wait();
            return 42;
        });
    });
    init_started.wait();

    CancelSource source;
    const CancelToken token = source.token();
    auto waiter = std::async(std::launch::async, [&] {
        return cell.get_or_init(
            []() -> tl::expected<int, FetchError> { return tl::unexpected(FetchError("never")); },
            token);
    });
    eventually([&] { return cell.waiting() == 1U; });
    source.cancel();
    const auto cancelled = await(waiter);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().reason, "cancelled");

    finish_init.count_down();
    const auto initialised = await(initialiser);
    ASSERT_TRUE(initialised);
    EXPECT_EQ(**initialised, 42);
    // A cancellable call on a full cell returns the value without looking at its token.
    EXPECT_EQ(*cell.get_or_init([]() -> std::optional<int> { return 0; }, token), 42);
}

}  // namespace
}  // namespace vestrilo::base::runtime
