#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vestrilo/base/log.hpp>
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

// The runtime's own lines carry the target of its library, which VL_LOG's default shows, and
// the field names the rest of the launcher logs the same things under.
TEST(Runtime, ItsLinesCarryItsOwnTargetAndTheHouseFieldNames) {
    using Fields = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string_view name;
        std::function<void()> provoke;
        std::string_view needle;  // a text only this case's line holds
        std::string_view message;
        Fields fields;
    };
    const Case cases[] = {
        {"a task that throws",
         [] { ASSERT_TRUE(spawn_task("log-task", [] { throw std::runtime_error("task down"); })); },
         "task down",
         "runtime: compito interrotto da un'eccezione",
         {{"compito", "log-task"}, {"error", "task down"}}},
        {"a task that throws a non-standard exception",
         [] { ASSERT_TRUE(spawn_task("log-odd-task", [] { throw 42; })); },
         "log-odd-task",
         "runtime: compito interrotto da un'eccezione",
         {{"compito", "log-odd-task"}, {"error", "eccezione non standard"}}},
        {"a worker's task that throws",
         [] {
             WorkerPool pool(
                 WorkerPoolOptions{.name = "vl-log-pool", .min_threads = 1, .max_threads = 1});
             ASSERT_TRUE(pool.spawn([] { throw std::runtime_error("command down"); }));
         },
         "command down",
         "runtime: compito interrotto da un'eccezione",
         {{"compito", "vl-log-pool"}, {"error", "command down"}}},
        {"a cancel callback that throws",
         [] {
             CancelSource source;
             const CancelCallback callback =
                 source.token().on_cancel([] { throw std::runtime_error("callback down"); });
             source.cancel();
         },
         "callback down",
         "runtime: richiamo di annullamento fallito",
         {{"error", "callback down"}}},
    };
    const log::Filter shown = log::Filter::default_filter();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogCapture log;
        c.provoke();
        const log::Record record = log.wait_for_error_record(c.needle);
        EXPECT_EQ(record.target, "vestrilo_base::runtime");
        EXPECT_EQ(record.message, c.message);
        EXPECT_EQ(record.fields, c.fields);
        EXPECT_TRUE(shown.enabled(log::Level::warn, record.target));
    }
}

}  // namespace
}  // namespace vestrilo::base::runtime
