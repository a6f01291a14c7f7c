#include "vestrilo/app/job_runners.hpp"

#include <string>

namespace vestrilo::app {

void JobRunners::enter(std::string_view slug) {
    const std::lock_guard lock(mutex_);
    if (const auto found = alive_.find(slug); found != alive_.end()) {
        ++found->second;
    } else {
        alive_.emplace(std::string(slug), 1);
    }
}

void JobRunners::leave(std::string_view slug) {
    const std::lock_guard lock(mutex_);
    const auto found = alive_.find(slug);
    if (found == alive_.end()) return;
    if (--found->second == 0) alive_.erase(found);
    // Under the lock: a waiter woken by the last runner may go on to destroy this object, and
    // it cannot return from its wait before the lock is released.
    left_.notify_all();
}

std::size_t JobRunners::alive(std::string_view slug) const {
    const std::lock_guard lock(mutex_);
    const auto* count = core::find_slug(alive_, slug);
    return count == nullptr ? 0 : *count;
}

void JobRunners::wait_until_none(std::string_view slug) const {
    std::unique_lock lock(mutex_);
    left_.wait(lock, [&] { return !alive_.contains(slug); });
}

void JobRunners::wait_until_none() const {
    std::unique_lock lock(mutex_);
    left_.wait(lock, [&] { return alive_.empty(); });
}

}  // namespace vestrilo::app
