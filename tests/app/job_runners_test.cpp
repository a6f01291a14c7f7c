/*
 * Checks a per-product count of live runners: enter and leave change it, alive reads it, and
 * wait_until_none blocks until it reaches zero.
 */
#include "vestrilo/app/job_runners.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vestrilo::app {
namespace {

TEST(JobRunners, CountsEachProductsRunnersApart) {
    JobRunners runners;
    runners.enter("alpha");
    runners.enter("alpha");
    runners.enter("beta");
    EXPECT_EQ(runners.alive("alpha"), 2U);
    EXPECT_EQ(runners.alive("beta"), 1U);
    EXPECT_EQ(runners.alive("gamma"), 0U);
    runners.leave("alpha");
    runners.leave("gamma");  // never entered: nothing to count out
    EXPECT_EQ(runners.alive("alpha"), 1U);
    EXPECT_EQ(runners.alive("gamma"), 0U);
    runners.wait_until_none("gamma");  // returns at once
}

TEST(JobRunners, AWaitEndsWhenTheProductsLastRunnerLeaves) {
    JobRunners runners;
    // Both alpha runners enter before the thread starts; otherwise its wait could find none and
    // end early.
    runners.enter("alpha");
    runners.enter("alpha");
    runners.enter("beta");
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        runners.wait_until_none("alpha");
        waited = true;
    });
    runners.leave("alpha");
    runners.leave("beta");  // another product's end wakes the waiter, which goes on waiting
    EXPECT_EQ(runners.alive("alpha"), 1U);
    runners.leave("alpha");
    // The join comes before waited is read and before runners is destroyed. A wait that missed the
    // last leave would hang here.
    waiter.join();
    EXPECT_TRUE(waited);
    EXPECT_EQ(runners.alive("alpha"), 0U);
}

}  // namespace
}  // namespace vestrilo::app
