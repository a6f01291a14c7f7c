#include <gtest/gtest.h>

#include <future>
#include <memory>

#include <vestrilo/base/runtime.hpp>

#include "runtime_test_support.hpp"

namespace vestrilo::base::runtime {
namespace {

TEST(Runtime, CommandOnAWorkerHandsHeavyWorkToTheBlockingPool) {
    Runtime runtime(RuntimeOptions{
        .workers = WorkerPoolOptions{.name = "vl-test-w", .min_threads = 1, .max_threads = 4},
        .blocking = BlockingPoolOptions{.name = "vl-test-b", .threads = 2},
    });
    auto reply = std::make_shared<std::promise<int>>();
    auto answer = reply->get_future();
    ASSERT_TRUE(runtime.workers().spawn(
        [&runtime, reply] { reply->set_value(runtime.blocking().run([] { return 6 * 7; })); }));
    EXPECT_EQ(testing::await(answer), 42);
}

}  // namespace
}  // namespace vestrilo::base::runtime
