// A one-permit wake-up, the way the install queue's runner is told "there may be work":
// producers call notify_one() after changing the shared state, the runner waits, wakes,
// drains everything it finds, and waits again. Because a notification that arrives while
// nobody waits is kept (one, not counted), the runner cannot miss work queued between its
// last look and its next wait; and because extra notifications collapse into that one
// permit, a burst of producers costs the runner a single extra pass, not one per producer.
//
// Notify owns the banked permit and the FIFO of waiters, guarded by one internal mutex (see
// runtime_permit_queue.hpp). With several waiters each notify_one() wakes a different one,
// oldest first; it never wakes two.
//
// Cancellation: a wait whose token fires before a notification reaches it returns
// false / cancelled and consumes nothing, so the notification goes to the next waiter or to
// the bank. A waiter that already received a notification keeps it, even if its token fires
// before it returns. A timed-out wait likewise consumes nothing.
//
// The object must outlive its waiters.
#pragma once

#include <chrono>
#include <cstddef>

#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/base/runtime_deadline.hpp>
#include <vestrilo/base/runtime_permit_queue.hpp>

namespace vestrilo::base::runtime {

class Notify {
  public:
    Notify() noexcept = default;
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;
    ~Notify() = default;

    void notify_one() noexcept { queue_.post(); }

    // True when woken by a notification, false when the token fired first.
    [[nodiscard]] bool wait(const CancelToken& token) {
        return queue_.wait(token) == WaitStatus::ready;
    }

    [[nodiscard]] WaitStatus wait_until(Deadline deadline, const CancelToken& token) {
        return queue_.wait(token, deadline);
    }

    template <class Rep, class Period>
    [[nodiscard]] WaitStatus wait_for(std::chrono::duration<Rep, Period> timeout,
                                      const CancelToken& token) {
        return queue_.wait(token, deadline_after(timeout));
    }

    // Consumes a banked notification without blocking.
    [[nodiscard]] bool try_wait() noexcept { return queue_.try_take(); }

    // For diagnostics and tests: a snapshot that may be stale as soon as it is returned.
    [[nodiscard]] std::size_t waiting() const noexcept { return queue_.waiting(); }

  private:
    detail::PermitQueue queue_{false};
};

}  // namespace vestrilo::base::runtime
