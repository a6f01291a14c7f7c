// The machinery shared by Gate and Notify: a FIFO of blocked threads competing for one permit,
// plus at most one permit banked while nobody waits. Gate starts with the permit banked and
// posts it back on release; Notify starts empty and posts on notify_one.
//
// One mutex guards the banked flag, the waiter list and every waiter's state. Waiters live on
// their own stacks and are linked in intrusively, so waiting allocates nothing. A post hands
// the permit straight to the oldest waiter (it never goes back to the bank while someone
// waits), which is what makes the order strictly first-come first-served: a thread arriving
// later cannot barge past one that was already woken but has not run yet.
//
// A waiter arms its cancel callback before it joins the queue, so from the moment waiting()
// counts it, a cancel is certain to take it out again before the firing cancel() returns.
//
// Each wait is settled exactly once, under the mutex, by whichever comes first:
//   - a post, which grants the permit, unless that waiter's token has already fired, in which
//     case the waiter is settled as cancelled and the post moves on to the next one;
//   - the waiter's cancel callback, which runs inside CancelSource::cancel() on the cancelling
//     thread, so by the time the firing cancel() returns the waiter has left the queue;
//   - the deadline, noticed by the waiter itself.
// So a wait that reports cancelled or timed_out holds nothing, and one that reports ready owns
// the permit even if its token fires a moment later. The permit is therefore never lost: it is
// either banked, owned by exactly one caller, or being handed to the next waiter.
//
// The mutex is never held while user code runs, and cancel callbacks are registered and
// deregistered with it released, because they take it themselves.
#pragma once

#include <cstddef>
#include <mutex>

#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/base/runtime_deadline.hpp>

namespace vestrilo::base::runtime::detail {

class PermitQueue {
  public:
    explicit PermitQueue(bool banked) noexcept : banked_(banked) {}
    PermitQueue(const PermitQueue&) = delete;
    PermitQueue& operator=(const PermitQueue&) = delete;
    // Destroying the queue while threads wait in it is a bug of the owner.
    ~PermitQueue() = default;

    // A token that has already fired never takes a permit, even a banked one.
    [[nodiscard]] WaitStatus wait(const CancelToken& token, Deadline deadline = kNoDeadline);
    [[nodiscard]] bool try_take() noexcept;
    // Grants the permit to the oldest waiter whose token is still quiet, or banks it. Banking
    // saturates at one permit.
    void post() noexcept;

    [[nodiscard]] std::size_t waiting() const noexcept;
    [[nodiscard]] bool banked() const noexcept;

  private:
    struct Waiter;

    void push_back(Waiter& waiter) noexcept;
    void unlink(Waiter& waiter) noexcept;
    void withdraw(Waiter& waiter) noexcept;

    mutable std::mutex mutex_;
    Waiter* head_ = nullptr;
    Waiter* tail_ = nullptr;
    std::size_t waiting_ = 0;
    bool banked_;
};

}  // namespace vestrilo::base::runtime::detail
