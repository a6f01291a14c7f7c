#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include <vestrilo/base/runtime_cancel.hpp>

#include "runtime_test_support.hpp"

namespace vestrilo::base::runtime {
namespace {

TEST(CancelToken, DefaultTokenNeverFires) {
    const CancelToken token;
    EXPECT_FALSE(token.is_cancelled());
    EXPECT_FALSE(token.can_be_cancelled());
    int calls = 0;
    const CancelCallback callback = token.on_cancel([&] { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(CancelToken, FiresOnceAndOnlyTheFirstCancelReportsIt) {
    CancelSource source;
    const CancelToken token = source.token();
    const CancelToken copy = token;
    EXPECT_FALSE(copy.is_cancelled());
    EXPECT_TRUE(source.cancel());
    EXPECT_FALSE(source.cancel());
    EXPECT_TRUE(token.is_cancelled());
    EXPECT_TRUE(copy.is_cancelled());
    EXPECT_TRUE(source.is_cancelled());
}

TEST(CancelToken, CallbackHasRunWhenCancelReturnsAndLateRegistrationRunsAtOnce) {
    CancelSource source;
    int early = 0;
    const CancelCallback registered = source.token().on_cancel([&] { ++early; });
    source.cancel();
    EXPECT_EQ(early, 1);
    source.cancel();
    EXPECT_EQ(early, 1);

    int late = 0;
    const CancelCallback after = source.token().on_cancel([&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(CancelToken, DroppedCallbackNeverRuns) {
    CancelSource source;
    int calls = 0;
    {
        const CancelCallback callback = source.token().on_cancel([&] { ++calls; });
    }
    CancelCallback reset = source.token().on_cancel([&] { ++calls; });
    reset.reset();
    source.cancel();
    EXPECT_EQ(calls, 0);
}

TEST(CancelToken, ThrowingCallbackIsLoggedAndTheOthersStillRun) {
    testing::LogCapture log;
    CancelSource source;
    bool other_ran = false;
    const CancelCallback thrower =
        source.token().on_cancel([] { throw std::runtime_error("callback exploded"); });
    const CancelCallback other = source.token().on_cancel([&] { other_ran = true; });
    source.cancel();
    EXPECT_TRUE(other_ran);
    EXPECT_NE(log.wait_for_error("callback exploded").find("annullamento"), std::string::npos);
}

TEST(CancelToken, CancelFromAnotherThreadIsSeenByAPollingThread) {
    CancelSource source;
    const CancelToken token = source.token();
    std::atomic<bool> polling{false};
    auto poller = std::async(std::launch::async, [&] {
        polling = true;
        while (!token.is_cancelled())
            std::this_thread::yield();
        return true;
    });
    testing::eventually([&] { return polling.load(); });
    source.cancel();
    EXPECT_TRUE(testing::await(poller));
}

TEST(CancelSourceChild, FiresWithItsParentButNotTheOtherWayRound) {
    CancelSource parent;
    CancelSource first = CancelSource::child_of(parent.token());
    CancelSource second = CancelSource::child_of(parent.token());

    first.cancel();
    EXPECT_TRUE(first.is_cancelled());
    EXPECT_FALSE(parent.is_cancelled());
    EXPECT_FALSE(second.is_cancelled());

    const CancelToken second_token = second.token();
    parent.cancel();
    EXPECT_TRUE(second_token.is_cancelled());
}

TEST(CancelSourceChild, BornCancelledWhenTheParentAlreadyFired) {
    CancelSource parent;
    parent.cancel();
    const CancelSource child = CancelSource::child_of(parent.token());
    EXPECT_TRUE(child.is_cancelled());
}

TEST(CancelSourceChild, ChainsAndSurvivesBeingMoved) {
    CancelSource root;
    CancelSource middle = CancelSource::child_of(root.token());
    CancelSource leaf = CancelSource::child_of(middle.token());
    CancelSource moved = std::move(leaf);
    const CancelSource middle_moved = std::move(middle);
    root.cancel();
    EXPECT_TRUE(middle_moved.is_cancelled());
    EXPECT_TRUE(moved.is_cancelled());
}

TEST(CancelSourceChild, DestroyedChildIsUnlinkedFromItsParent) {
    CancelSource parent;
    int calls = 0;
    {
        const CancelSource child = CancelSource::child_of(parent.token());
        const CancelCallback callback = child.token().on_cancel([&] { ++calls; });
    }
    parent.cancel();
    EXPECT_EQ(calls, 0);
}

TEST(CancelSourceChild, ChildOfADefaultTokenOnlyFiresItself) {
    CancelSource child = CancelSource::child_of(CancelToken{});
    EXPECT_TRUE(child.token().can_be_cancelled());
    EXPECT_TRUE(child.cancel());
    EXPECT_TRUE(child.token().is_cancelled());
}

}  // namespace
}  // namespace vestrilo::base::runtime
