
/*
 * Public shell of a worker pool: calls pass to the PoolCore in core_, which is created from the
 * caller's options and closed on destruction.
 */
#include <utility>

#include <vestrilo/base/log.hpp>
#include <vestrilo/base/runtime_worker_pool.hpp>

#include "runtime_log.hpp"
#include "runtime_pool_core.hpp"

namespace vestrilo::base::runtime {

WorkerPool::WorkerPool() : WorkerPool(WorkerPoolOptions{}) {}

WorkerPool::WorkerPool(WorkerPoolOptions options)
    : core_(detail::PoolCore::create(detail::PoolLimits{
          .name = std::move(options.name),
          .min_threads = options.min_threads,
          .max_threads = options.max_threads,
          .idle_timeout = options.idle_timeout,
      })) {}

WorkerPool::~WorkerPool() {
    close();
}

void WorkerPool::close() noexcept {
    core_->close();
}

bool WorkerPool::spawn(UniqueFunction<void()> task) {
    if (!task) return false;
    // An empty task is refused earlier without a log line, so a warning beside a false result
    // means the core turned down a real task.
    if (core_->submit(task)) return true;
    log::warn(detail::kLogTarget, "runtime: compito scartato, il gruppo si sta chiudendo");
    return false;
}

PoolStats WorkerPool::stats() const {
    return core_->stats();
}

}  // namespace vestrilo::base::runtime
