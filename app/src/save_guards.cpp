#include "vestrilo/app/save_guards.hpp"

namespace vestrilo::app {

std::unique_lock<std::mutex> SaveGuards::hold(std::string_view slug) {
    std::shared_ptr<std::mutex> guard;
    {
        const std::lock_guard lock(mutex_);
        auto found = guards_.find(slug);
        if (found == guards_.end())
            found = guards_.emplace(std::string(slug), std::make_shared<std::mutex>()).first;
        guard = found->second;
    }
    // The map keeps every guard it made, so the mutex outlives the returned lock.
    return std::unique_lock<std::mutex>(*guard);
}

}  // namespace vestrilo::app
