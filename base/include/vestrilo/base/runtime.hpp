// The launcher's threading runtime. Besides the GTK main thread, which only ever hands work
// off, there are three kinds of threads, and this header is the one place that says which
// work goes where:
//   - command futures (calls from the web page) run on the elastic WorkerPool, because many of
//     them wait for a long time and must not starve each other;
//   - hashing, zip packing and file scans run on the BlockingPool, one thread per core, and
//     their callers (worker threads) block for the result;
//   - pollers and install-job runners get a dedicated detached thread from spawn_task().
// Long waits race a CancelToken (and sometimes a deadline) through sleep_for, Gate, Notify
// and OnceCell, all of which are included from here.
//
// Runtime bundles the two pools. Start-up creates exactly one, right after logging and before
// any component that uses it, and passes it by reference to the components that need it; there
// is no global accessor. Passing it explicitly keeps every dependency on threads visible in
// constructors and lets tests build components on a small private runtime of their own.
//
// Destroying the Runtime does not join anything (see the pool headers): at the end of the
// event loop the process exits while background work may still be running. Everything a task
// touches must therefore be owned or shared by the task.
#pragma once

#include <utility>

#include <vestrilo/base/runtime_blocking_pool.hpp>
#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/base/runtime_deadline.hpp>
#include <vestrilo/base/runtime_function.hpp>
#include <vestrilo/base/runtime_gate.hpp>
#include <vestrilo/base/runtime_notify.hpp>
#include <vestrilo/base/runtime_once_cell.hpp>
#include <vestrilo/base/runtime_pool_stats.hpp>
#include <vestrilo/base/runtime_sleep.hpp>
#include <vestrilo/base/runtime_task.hpp>
#include <vestrilo/base/runtime_worker_pool.hpp>

namespace vestrilo::base::runtime {

struct RuntimeOptions {
    WorkerPoolOptions workers;
    BlockingPoolOptions blocking;
};

class Runtime {
  public:
    Runtime() : Runtime(RuntimeOptions{}) {}
    explicit Runtime(RuntimeOptions options)
        : workers_(std::move(options.workers)), blocking_(std::move(options.blocking)) {}
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime() = default;

    [[nodiscard]] WorkerPool& workers() noexcept { return workers_; }
    [[nodiscard]] BlockingPool& blocking() noexcept { return blocking_; }

  private:
    WorkerPool workers_;
    BlockingPool blocking_;
};

}  // namespace vestrilo::base::runtime
