// The pool that runs command futures, i.e. the calls the web page makes into the launcher.
// Many of them block for a long time (a sign-in waits for the browser, a download waits for a
// job's turn), so a fixed-size pool would let a handful of waits starve every other command.
// Instead the pool grows: a task that finds no idle thread gets a new one, up to a cap, and
// threads that stay idle for a while exit again, down to a small floor.
//
// The pool owns its threads and its queue of not-yet-started tasks; one mutex inside the pool
// guards the queue and the thread counters, and is never held while a task runs. spawn()
// takes that mutex only to enqueue, and starts any new thread after releasing it, so the GTK
// thread calling it never waits for a task or for another spawn's thread creation.
//
// Tasks are started in submission order, but nothing orders their completion. A task that
// throws is caught and logged at ERROR (docs/runtime.md) on the thread that ran it; the thread
// goes on. At the cap, new tasks queue until a thread frees up. If the OS refuses a new thread,
// the task also queues, and that is logged.
//
// Shutdown does not join. Destroying the pool refuses new tasks and lets idle threads exit;
// tasks already queued still run, and running ones finish on their own, on detached threads
// that keep the pool's internals alive until they exit. The process may end while they run,
// so a task must own (or share) everything it touches rather than borrow from the stack of
// whoever spawned it. Nothing here is cancellable by itself: tasks take a CancelToken by
// capture when they need one.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <vestrilo/base/runtime_function.hpp>
#include <vestrilo/base/runtime_pool_stats.hpp>

namespace vestrilo::base::runtime {

namespace detail {
class PoolCore;
}  // namespace detail

struct WorkerPoolOptions {
    std::string name = "vl-worker";  // thread name, at most 15 bytes are kept
    std::size_t min_threads = 2;     // kept alive while idle; at least 1
    std::size_t max_threads = 256;   // at least min_threads
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
};

class WorkerPool {
  public:
    WorkerPool();
    explicit WorkerPool(WorkerPoolOptions options);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    // False when the task is empty or the pool is shutting down; the task is then dropped.
    bool spawn(UniqueFunction<void()> task);

    // Starts the shutdown that destruction makes, ahead of it: every later spawn() is refused,
    // tasks already queued still run, idle threads exit. Closing twice is closing once.
    void close() noexcept;

    [[nodiscard]] PoolStats stats() const;

  private:
    std::shared_ptr<detail::PoolCore> core_;
};

}  // namespace vestrilo::base::runtime
