/*
 * Lets jobs take turns in the order they joined: each place gets a rising number and waits until
 * that number is the smallest left.
 */
#include "vestrilo/app/job_line.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

namespace vestrilo::app {

struct JobLine::Shared {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::set<std::uint64_t> waiting;  // the places in line, oldest first
    std::uint64_t next = 0;
};

JobLine::JobLine() : shared_(std::make_shared<Shared>()) {}

std::shared_ptr<JobLine::Place> JobLine::join() {
    const std::lock_guard lock(shared_->mutex);
    const std::uint64_t number = shared_->next++;
    shared_->waiting.insert(number);
    return std::make_shared<Place>(shared_, number);
}

bool JobLine::Place::wait_turn(const base::runtime::CancelToken& cancel) {
    std::unique_lock lock(shared_->mutex);
    // Cancelling wakes the wait too; false then means that the turn had not come.
    return shared_->changed.wait(lock, cancel.stop_token(), [this] {
        return !shared_->waiting.empty() && *shared_->waiting.begin() == number_;
    });
}

void JobLine::Place::leave() noexcept {
    if (left_) return;
    left_ = true;
    {
        const std::lock_guard lock(shared_->mutex);
        shared_->waiting.erase(number_);
    }
    // Wakes every waiter, since only the new first can go on and notify_one might pick another.
    shared_->changed.notify_all();
}

}  // namespace vestrilo::app
