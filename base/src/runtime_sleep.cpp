#include <condition_variable>
#include <mutex>
#include <stop_token>

#include <vestrilo/base/runtime_sleep.hpp>

namespace vestrilo::base::runtime {

bool sleep_until(Deadline deadline, const CancelToken& token) {
    if (token.is_cancelled()) return false;

    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
    // Notifying under the lock keeps `wake` alive until the sleeper can see the flag; the
    // callback's destructor then waits out a canceller still inside it.
    std::stop_callback on_cancel(token.stop_token(), [&]() noexcept {
        const std::lock_guard lock(mutex);
        woken = true;
        wake.notify_one();
    });

    std::unique_lock lock(mutex);
    const auto cancelled = [&] {
        return woken;
    };
    if (deadline == kNoDeadline) {
        wake.wait(lock, cancelled);
    } else {
        wake.wait_until(lock, deadline, cancelled);
    }
    // Declared after on_cancel, the lock is released before the callback is deregistered, so
    // a canceller blocked on `mutex` can finish.
    return !woken && !token.is_cancelled();
}

}  // namespace vestrilo::base::runtime
