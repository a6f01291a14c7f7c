/*
 * Checks that places in a JobLine get their turn in the order they joined, that a place which
 * leaves or is dropped passes the turn on, and that a fired token ends a wait with false without
 * holding up the places behind it. Waits that may block run on async threads, so the test thread
 * stays free to leave or cancel.
 */
#include "vestrilo/app/job_line.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace vestrilo::app {
namespace {

using base::runtime::CancelSource;

TEST(JobLine, TurnsGoInTheOrderThePlacesWereTaken) {
    JobLine line;
    auto first = line.join();
    auto second = line.join();
    auto third = line.join();
    ASSERT_TRUE(first->wait_turn({}));

    CancelSource never;
    auto third_turn =
        std::async(std::launch::async, [&] { return third->wait_turn(never.token()); });
    auto second_turn =
        std::async(std::launch::async, [&] { return second->wait_turn(never.token()); });
    first->leave();
    EXPECT_TRUE(second_turn.get()) << "the second's turn comes once the first has left";
    second.reset();  // a dropped place leaves the line too
    EXPECT_TRUE(third_turn.get());
    third->leave();
    third->leave();  // leaving twice changes nothing

    auto later = line.join();
    EXPECT_TRUE(later->wait_turn({})) << "an empty line gives the next place its turn at once";
}

TEST(JobLine, ACancelEndsTheWaitAndTheLineGoesOn) {
    JobLine line;
    auto first = line.join();
    auto second = line.join();
    auto third = line.join();

    CancelSource stop;
    auto second_turn =
        std::async(std::launch::async, [&] { return second->wait_turn(stop.token()); });
    // The cancel may land before or after the async wait has begun; both must give false, because
    // first still holds the turn.
    stop.cancel();
    EXPECT_FALSE(second_turn.get());
    second->leave();

    CancelSource fired;
    fired.cancel();
    EXPECT_FALSE(third->wait_turn(fired.token())) << "a fired token does not wait";
    first->leave();
    EXPECT_TRUE(third->wait_turn({}));
}

}  // namespace
}  // namespace vestrilo::app
