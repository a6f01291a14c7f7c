#include "runtime_pool_core.hpp"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include <vestrilo/base/log.hpp>

#include "runtime_log.hpp"
#include "runtime_thread.hpp"

namespace vestrilo::base::runtime::detail {

namespace {

thread_local const PoolCore* t_current_pool = nullptr;

}  // namespace

std::shared_ptr<PoolCore> PoolCore::create(PoolLimits limits) {
    // At least one thread never retires, so a task queued while a thread could not be started
    // is still picked up once an existing thread frees up.
    limits.min_threads = std::max<std::size_t>(limits.min_threads, 1);
    limits.max_threads = std::max(limits.max_threads, limits.min_threads);
    return std::make_shared<PoolCore>(std::move(limits));
}

PoolCore::PoolCore(PoolLimits limits) : limits_(std::move(limits)) {}

bool PoolCore::submit(UniqueFunction<void()>& task) {
    std::unique_lock lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(task));
    // Every queued task beyond the parked threads needs a thread of its own: this is what
    // keeps a pile of long waits from starving the tasks behind them.
    const bool grow = queue_.size() > idle_ && threads_ < limits_.max_threads;
    if (!grow) {
        work_or_close_.notify_one();
        return true;
    }
    ++threads_;
    lock.unlock();
    if (start_thread()) return true;

    lock.lock();
    --threads_;
    if (threads_ == 0) {
        log::error(kLogTarget, "runtime: nessun thread avviato, il compito aspetta il prossimo",
                   {log::field("gruppo", limits_.name)});
    } else {
        log::warn(kLogTarget, "runtime: thread non aggiunto, il compito aspetta uno occupato",
                  {log::field("gruppo", limits_.name)});
    }
    return true;
}

void PoolCore::close() noexcept {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    work_or_close_.notify_all();
}

PoolStats PoolCore::stats() const {
    const std::lock_guard lock(mutex_);
    return PoolStats{.threads = threads_, .idle = idle_, .queued = queue_.size()};
}

const PoolCore* PoolCore::current() noexcept {
    return t_current_pool;
}

bool PoolCore::start_thread() noexcept {
    try {
        // Detached on purpose: the process exits at the end of the GTK loop without waiting for
        // tasks that may be blocked for minutes. The captured shared_ptr keeps the core alive.
        std::thread([self = shared_from_this()] { self->run_worker(); }).detach();
        return true;
    } catch (const std::exception& e) {
        log::error(kLogTarget, "runtime: avvio di un thread fallito",
                   {log::field("gruppo", limits_.name), log::field("error", e.what())});
        return false;
    }
}

void PoolCore::run_worker() noexcept {
    set_current_thread_name(limits_.name);
    t_current_pool = this;

    std::unique_lock lock(mutex_);
    for (;;) {
        if (!queue_.empty()) {
            UniqueFunction<void()> task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            run_guarded(limits_.name, task);
            // Destroyed before relocking: a closure's destructor is user code too.
            task = nullptr;
            lock.lock();
            continue;
        }
        // Queued tasks run even after close(), so that no caller waits on a future forever.
        if (closed_) break;

        ++idle_;
        const auto has_work = [this] {
            return !queue_.empty() || closed_;
        };
        bool timed_out = false;
        if (limits_.idle_timeout && threads_ > limits_.min_threads) {
            timed_out = !work_or_close_.wait_for(lock, *limits_.idle_timeout, has_work);
        } else {
            work_or_close_.wait(lock, has_work);
        }
        --idle_;
        if (timed_out && threads_ > limits_.min_threads) break;
    }
    --threads_;
    t_current_pool = nullptr;
}

}  // namespace vestrilo::base::runtime::detail
