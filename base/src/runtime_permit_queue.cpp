#include <condition_variable>
#include <stop_token>

#include <vestrilo/base/runtime_permit_queue.hpp>

namespace vestrilo::base::runtime::detail {

struct PermitQueue::Waiter {
    explicit Waiter(const CancelToken& t) noexcept : token(t) {}

    const CancelToken& token;
    std::condition_variable wake;
    // Written once, under the queue's mutex, when the wait is settled.
    bool settled = false;
    bool queued = false;
    WaitStatus outcome = WaitStatus::ready;
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
};

WaitStatus PermitQueue::wait(const CancelToken& token, Deadline deadline) {
    {
        const std::lock_guard lock(mutex_);
        if (token.is_cancelled()) return WaitStatus::cancelled;
        if (banked_) {
            banked_ = false;
            return WaitStatus::ready;
        }
        if (deadline != kNoDeadline && Clock::now() >= deadline) return WaitStatus::timed_out;
    }

    Waiter waiter(token);
    {
        // Armed before the waiter joins the queue, so that once waiting() counts it, a cancel
        // is guaranteed to take it out again before cancel() returns. Registered with the
        // mutex released: a token that has fired meanwhile runs the callback right here, and
        // the callback takes the mutex.
        const std::stop_callback on_cancel(token.stop_token(),
                                           [this, &waiter]() noexcept { withdraw(waiter); });
        std::unique_lock lock(mutex_);
        if (!waiter.settled && banked_ && !token.is_cancelled()) {
            // Released while we were arming.
            banked_ = false;
            waiter.settled = true;
        }
        if (!waiter.settled) {
            push_back(waiter);
            const auto settled = [&waiter] {
                return waiter.settled;
            };
            if (deadline == kNoDeadline) {
                waiter.wake.wait(lock, settled);
            } else if (!waiter.wake.wait_until(lock, deadline, settled)) {
                unlink(waiter);
                waiter.settled = true;
                waiter.outcome = WaitStatus::timed_out;
            }
        }
        // Released before on_cancel is deregistered: a canceller blocked on the mutex inside
        // withdraw() must be able to finish, or the deregistration would wait for it forever.
        lock.unlock();
    }
    return waiter.outcome;
}

bool PermitQueue::try_take() noexcept {
    const std::lock_guard lock(mutex_);
    if (!banked_) return false;
    banked_ = false;
    return true;
}

void PermitQueue::post() noexcept {
    const std::lock_guard lock(mutex_);
    while (head_ != nullptr) {
        Waiter& waiter = *head_;
        unlink(waiter);
        waiter.settled = true;
        // A token that fired but whose callback has not reached us yet (cancel() runs the
        // callbacks one after another) must not swallow the permit.
        waiter.outcome = waiter.token.is_cancelled() ? WaitStatus::cancelled : WaitStatus::ready;
        // Under the lock: the waiter's stack frame, and with it `wake`, may vanish as soon as
        // the waiter can observe `settled`.
        waiter.wake.notify_one();
        if (waiter.outcome == WaitStatus::ready) return;
    }
    banked_ = true;
}

std::size_t PermitQueue::waiting() const noexcept {
    const std::lock_guard lock(mutex_);
    return waiting_;
}

bool PermitQueue::banked() const noexcept {
    const std::lock_guard lock(mutex_);
    return banked_;
}

void PermitQueue::push_back(Waiter& waiter) noexcept {
    waiter.prev = tail_;
    waiter.next = nullptr;
    if (tail_ != nullptr) {
        tail_->next = &waiter;
    } else {
        head_ = &waiter;
    }
    tail_ = &waiter;
    waiter.queued = true;
    ++waiting_;
}

void PermitQueue::unlink(Waiter& waiter) noexcept {
    if (waiter.prev != nullptr) {
        waiter.prev->next = waiter.next;
    } else {
        head_ = waiter.next;
    }
    if (waiter.next != nullptr) {
        waiter.next->prev = waiter.prev;
    } else {
        tail_ = waiter.prev;
    }
    waiter.prev = waiter.next = nullptr;
    waiter.queued = false;
    --waiting_;
}

void PermitQueue::withdraw(Waiter& waiter) noexcept {
    const std::lock_guard lock(mutex_);
    if (waiter.settled) return;
    if (waiter.queued) unlink(waiter);
    waiter.settled = true;
    waiter.outcome = WaitStatus::cancelled;
    waiter.wake.notify_one();
}

}  // namespace vestrilo::base::runtime::detail
