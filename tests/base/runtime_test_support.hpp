// Helpers for the runtime's tests. Orderings are forced with latches and observable queue
// lengths, never with sleeps; the only clock involved is the deadlock guard, which turns a
// hang into a loud failure instead of a five-minute ctest timeout.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <vestrilo/base/log.hpp>

namespace vestrilo::base::runtime::testing {

inline constexpr std::chrono::seconds kDeadlockGuard{60};

[[noreturn]] inline void deadlocked(std::string_view what) {
    std::fprintf(stderr, "deadlock guard expired: %.*s\n", static_cast<int>(what.size()),
                 what.data());
    std::abort();
}

template <class T>
T await(std::future<T>& future, std::string_view what = "future") {
    if (future.wait_for(kDeadlockGuard) != std::future_status::ready) deadlocked(what);
    return future.get();
}

// Polls a condition that some other thread is about to make true (a waiter joining a queue).
template <class Pred>
void eventually(Pred pred, std::string_view what = "condition") {
    const auto give_up = std::chrono::steady_clock::now() + kDeadlockGuard;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > give_up) deadlocked(what);
        std::this_thread::yield();
    }
}

// std::latch without the risk of hanging the test binary.
class Countdown {
  public:
    explicit Countdown(std::size_t count) : count_(count) {}

    void count_down() {
        const std::lock_guard lock(mutex_);
        if (count_ > 0 && --count_ == 0) zero_.notify_all();
    }

    void wait(std::string_view what = "countdown") {
        std::unique_lock lock(mutex_);
        if (!zero_.wait_for(lock, kDeadlockGuard, [this] { return count_ == 0; })) {
            deadlocked(what);
        }
    }

  private:
    std::mutex mutex_;
    std::condition_variable zero_;
    std::size_t count_;
};

// Collects the error lines the runtime logs while it lives; detached threads
// log after the test body returns, so lookups wait.
class LogCapture {
  public:
    // Waits for an error record whose text contains `needle` and returns it.
    log::Record wait_for_error_record(std::string_view needle) {
        const auto found = capture_.wait_for(
            [&](const log::Record& r) {
                return r.level == log::Level::error && r.text().find(needle) != std::string::npos;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(kDeadlockGuard));
        if (!found) deadlocked(needle);
        return *found;
    }

    // The same, as the text of the record.
    std::string wait_for_error(std::string_view needle) {
        return wait_for_error_record(needle).text();
    }

    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& r : capture_.records()) {
            if (r.level == log::Level::error) out.push_back(r.text());
        }
        return out;
    }

  private:
    log::Capture capture_;
};

}  // namespace vestrilo::base::runtime::testing
