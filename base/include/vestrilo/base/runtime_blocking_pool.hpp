// The pool for CPU- and disk-bound work that would otherwise hog a worker thread: hashing,
// zip packing, file scans. It has as many threads as cores (at least two), because more
// would only make such work contend; the callers are worker-pool threads that block until
// their result comes back.
//
// The pool owns its threads and a FIFO of pending tasks, guarded by one mutex that is never
// held while a task runs. Threads are started on demand up to the limit and then stay.
//
// Results come back through std::future: submit() returns one, run() waits for it. An
// exception thrown by the task is stored in the future and rethrown by get() on the caller's
// thread, exactly as with std::async; the pool thread itself is unaffected. A task the pool
// refuses (it is shutting down) runs on the calling thread before submit() returns, so its
// future is still satisfied. If the OS refuses to start even the first pool thread, the task
// stays queued until a later submission manages to start one; that is logged.
//
// A task running on this pool that calls run() on the same pool executes the inner task
// inline, so nested use cannot deadlock the pool. Calling submit() from a pool thread and
// waiting on the future can, when all threads do it at once: don't.
//
// Like the worker pool, destruction does not join: queued tasks still run, threads exit when
// the queue is empty, and nothing of the pool's internals is freed before they do. Tasks are
// not cancellable by the pool; capture a CancelToken and check it between chunks of work.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <vestrilo/base/runtime_function.hpp>
#include <vestrilo/base/runtime_pool_stats.hpp>

namespace vestrilo::base::runtime {

namespace detail {
class PoolCore;
}  // namespace detail

// max(2, std::thread::hardware_concurrency()).
[[nodiscard]] std::size_t default_blocking_threads() noexcept;

struct BlockingPoolOptions {
    std::string name = "vl-blocking";  // thread name, at most 15 bytes are kept
    std::size_t threads = 0;           // 0 picks default_blocking_threads()
};

class BlockingPool {
  public:
    BlockingPool();
    explicit BlockingPool(BlockingPoolOptions options);
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    ~BlockingPool();

    template <class F>
    [[nodiscard]] std::future<std::invoke_result_t<std::decay_t<F>&>> submit(F&& fn) {
        using R = std::invoke_result_t<std::decay_t<F>&>;
        std::packaged_task<R()> task(std::forward<F>(fn));
        auto result = task.get_future();
        UniqueFunction<void()> job(std::move(task));
        if (!post(job)) job();
        return result;
    }

    // Blocks the calling thread until fn has run on the pool and returns its result.
    template <class F>
    std::invoke_result_t<std::decay_t<F>&> run(F&& fn) {
        if (on_pool_thread()) {
            auto local = std::forward<F>(fn);
            return std::invoke(local);
        }
        return submit(std::forward<F>(fn)).get();
    }

    [[nodiscard]] std::size_t thread_limit() const noexcept { return limit_; }
    [[nodiscard]] PoolStats stats() const;

  private:
    // Moves the job into the queue and returns true, or leaves it untouched and returns false.
    bool post(UniqueFunction<void()>& job);
    [[nodiscard]] bool on_pool_thread() const noexcept;

    std::size_t limit_;
    std::shared_ptr<detail::PoolCore> core_;
};

}  // namespace vestrilo::base::runtime
