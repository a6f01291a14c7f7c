#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>

#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/base/runtime_sleep.hpp>
#include <vestrilo/base/runtime_task.hpp>

#include "runtime_test_support.hpp"

namespace vestrilo::base::runtime {
namespace {

using testing::Countdown;

std::string current_thread_name() {
    std::array<char, 16> name{};
    if (pthread_getname_np(pthread_self(), name.data(), name.size()) != 0) return {};
    return name.data();
}

struct NameProbe {
    Countdown done{1};
    std::string seen;
};

std::string name_seen_by_task(const std::string& name) {
    auto probe = std::make_shared<NameProbe>();
    EXPECT_TRUE(spawn_task(name, [probe] {
        probe->seen = current_thread_name();
        probe->done.count_down();
    }));
    probe->done.wait();
    return probe->seen;
}

TEST(SpawnTask, ThreadCarriesTheNameCutToWhatTheKernelKeeps) {
    EXPECT_EQ(name_seen_by_task("poller"), "poller");
    EXPECT_EQ(name_seen_by_task("install-runner-42"), "install-runner-");
    // "é" takes bytes 14 and 15; a plain cut at 15 would leave half of it behind.
    EXPECT_EQ(name_seen_by_task("download-queueé"), "download-queue");
}

TEST(SpawnTask, ReturnsWhileTheTaskKeepsRunning) {
    auto release = std::make_shared<Countdown>(1);
    auto finished = std::make_shared<Countdown>(1);
    ASSERT_TRUE(spawn_task("blocked", [=] {
        release->wait();
        finished->count_down();
    }));
    // Had spawn_task joined, we would never get here to let the task go.
    release->count_down();
    finished->wait();
}

TEST(SpawnTask, EscapingExceptionIsLoggedUnderTheTaskNameAndTheProcessGoesOn) {
    testing::LogCapture log;
    ASSERT_TRUE(spawn_task("doomed-poller", [] { throw std::runtime_error("feed went away"); }));
    ASSERT_TRUE(spawn_task("odd-runner", [] { throw 42; }));
    EXPECT_NE(log.wait_for_error("feed went away").find("doomed-poller"), std::string::npos);
    EXPECT_NE(log.wait_for_error("odd-runner").find("eccezione"), std::string::npos);
}

TEST(SpawnTask, PollerLoopStopsWhenItsTokenFires) {
    CancelSource source;
    auto rounds_seen = std::make_shared<Countdown>(3);
    auto stopped = std::make_shared<Countdown>(1);
    ASSERT_TRUE(spawn_task("poller", [token = source.token(), rounds_seen, stopped] {
        do {
            rounds_seen->count_down();
        } while (sleep_for(std::chrono::milliseconds(1), token));
        stopped->count_down();
    }));
    rounds_seen->wait();
    source.cancel();
    stopped->wait("poller ignored its token");
}

TEST(SpawnTask, EmptyBodyIsRefused) {
    EXPECT_FALSE(spawn_task("nothing", nullptr));
}

}  // namespace
}  // namespace vestrilo::base::runtime
