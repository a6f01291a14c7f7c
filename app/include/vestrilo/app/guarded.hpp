// A value behind its own mutex: the lock of every mutable part of `App`.
//
// The value can be reached only through a `Lock`, so no code can read or change it without
// holding its mutex, and the lock's lifetime is a visible scope. Two rules of the application
// are enforced here rather than left to review:
//
//   - Poisoning. A `Lock` destroyed while an exception unwinds marks the value poisoned: the
//     change it guarded may be half done. Every later `lock()` then fails with `LockFailure`,
//     whose text is "lock", and the operation that met it ends there. The top of every command
//     and task catches it (base/runtime_task.hpp logs what escapes a task), so one broken value
//     stops the operations that need it and nothing else. There is no way back: the process
//     keeps running without that part, as the launcher's convention has it.
//   - No re-entry. A thread that already holds the mutex and asks again gets `LockFailure`
//     instead of a deadlock. This is how "no caller holds the state lock when `persist_state`
//     takes it" fails loudly in a test instead of hanging the window.
//
// Locks are held for short sections that never wait (no network, no sleeping), with the
// documented exceptions in app.hpp; the guard is neither copyable nor movable, so it cannot
// leak out of the scope that took it.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>

namespace vestrilo::app {

// Thrown by `Guarded::lock()`; what() is "lock".
class LockFailure : public std::runtime_error {
  public:
    LockFailure() : std::runtime_error("lock") {}
};

template <class T>
class Guarded {
  public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    class [[nodiscard]] Lock {
      public:
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        ~Lock() {
            if (std::uncaught_exceptions() > exceptions_) {
                owner_.poisoned_.store(true, std::memory_order_relaxed);
            }
            owner_.holder_.store(std::thread::id(), std::memory_order_relaxed);
            owner_.mutex_.unlock();
        }

        T& operator*() const noexcept { return owner_.value_; }
        T* operator->() const noexcept { return &owner_.value_; }

      private:
        friend class Guarded;
        explicit Lock(Guarded& owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}

        Guarded& owner_;
        int exceptions_;
    };

    // Blocks until the mutex is free. Throws `LockFailure` when the value is poisoned or this
    // thread already holds the mutex.
    Lock lock() {
        if (held_by_this_thread()) throw LockFailure();
        mutex_.lock();
        if (poisoned_.load(std::memory_order_relaxed)) {
            mutex_.unlock();
            throw LockFailure();
        }
        holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return Lock(*this);
    }

    // Runs `f` on the value under the lock and returns what it returns.
    template <class F>
    decltype(auto) with(F&& f) {
        const Lock held = lock();
        return std::invoke(std::forward<F>(f), *held);
    }

    [[nodiscard]] bool held_by_this_thread() const noexcept {
        return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    [[nodiscard]] bool poisoned() const noexcept {
        return poisoned_.load(std::memory_order_relaxed);
    }

  private:
    std::mutex mutex_;
    // Written only by the thread that holds the mutex; read by any thread to refuse re-entry,
    // where only "is it me" matters, so a stale value from another thread is harmless.
    std::atomic<std::thread::id> holder_{};
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace vestrilo::app
