// The thread pool behind both WorkerPool and BlockingPool: a FIFO of tasks and a set of
// detached threads that pull from it. The elastic worker pool and the fixed blocking pool
// differ only in their limits and in whether idle threads ever exit.
//
// mutex_ guards the queue, the thread and idle counters and the closed flag. It is never held
// while a task runs or is destroyed, nor while a thread is being created, so submitting never
// waits behind either.
//
// Every thread holds a shared_ptr to the core, which is how the public pools can be destroyed
// without joining: the core lives until its last thread has left.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <vestrilo/base/runtime_function.hpp>
#include <vestrilo/base/runtime_pool_stats.hpp>

namespace vestrilo::base::runtime::detail {

struct PoolLimits {
    std::string name;
    std::size_t min_threads = 1;
    std::size_t max_threads = 1;
    // Idle threads above min_threads exit after this long; none means they never do.
    std::optional<std::chrono::milliseconds> idle_timeout;
};

class PoolCore : public std::enable_shared_from_this<PoolCore> {
  public:
    // Threads pin the core through shared_from_this, so it must be owned by a shared_ptr:
    // use create().
    [[nodiscard]] static std::shared_ptr<PoolCore> create(PoolLimits limits);
    explicit PoolCore(PoolLimits limits);

    PoolCore(const PoolCore&) = delete;
    PoolCore& operator=(const PoolCore&) = delete;
    ~PoolCore() = default;

    // Moves the task into the queue and returns true, or leaves it alone and returns false
    // once the pool is closed.
    bool submit(UniqueFunction<void()>& task);
    // Refuses further tasks and lets threads exit once the queue is drained. Idempotent.
    void close() noexcept;

    [[nodiscard]] PoolStats stats() const;
    // The core whose thread is calling, or null.
    [[nodiscard]] static const PoolCore* current() noexcept;

  private:
    [[nodiscard]] bool start_thread() noexcept;
    void run_worker() noexcept;

    const PoolLimits limits_;
    mutable std::mutex mutex_;
    std::condition_variable work_or_close_;
    std::deque<UniqueFunction<void()>> queue_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool closed_ = false;
};

}  // namespace vestrilo::base::runtime::detail
