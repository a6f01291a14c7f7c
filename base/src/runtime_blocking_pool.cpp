#include <algorithm>
#include <thread>
#include <utility>

#include <vestrilo/base/runtime_blocking_pool.hpp>

#include "runtime_pool_core.hpp"

namespace vestrilo::base::runtime {

std::size_t default_blocking_threads() noexcept {
    // hardware_concurrency() may report 0 when it cannot tell; two threads still let one
    // hash while another packs.
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

BlockingPool::BlockingPool() : BlockingPool(BlockingPoolOptions{}) {}

BlockingPool::BlockingPool(BlockingPoolOptions options)
    : limit_(options.threads == 0 ? default_blocking_threads() : options.threads),
      core_(detail::PoolCore::create(detail::PoolLimits{
          .name = std::move(options.name),
          .min_threads = limit_,
          .max_threads = limit_,
          .idle_timeout = std::nullopt,
      })) {}

BlockingPool::~BlockingPool() {
    core_->close();
}

bool BlockingPool::post(UniqueFunction<void()>& job) {
    return core_->submit(job);
}

bool BlockingPool::on_pool_thread() const noexcept {
    return detail::PoolCore::current() == core_.get();
}

PoolStats BlockingPool::stats() const {
    return core_->stats();
}

}  // namespace vestrilo::base::runtime
