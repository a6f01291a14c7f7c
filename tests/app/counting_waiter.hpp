// A background task's pauses, for the tests of its loop: each wait answers at once and is
// recorded, and the wait after the first `rounds` fires the stop, so the loop ends after
// exactly `rounds` pauses have been waited.
#pragma once

#include <chrono>
#include <vector>

#include <vestrilo/app/startup_task.hpp>
#include <vestrilo/base/runtime.hpp>

namespace vestrilo::test {

class CountingWaiter final : public app::Waiter {
  public:
    explicit CountingWaiter(int rounds) : rounds_(rounds) {}
    bool wait(std::chrono::milliseconds duration, base::runtime::Notify&,
              const base::runtime::CancelToken&) override {
        asked.push_back(duration);
        if (static_cast<int>(asked.size()) > rounds_) source.cancel();
        return false;
    }
    std::vector<std::chrono::milliseconds> asked;
    base::runtime::CancelSource source;

  private:
    int rounds_;
};

}  // namespace vestrilo::test
