// A value computed once, on first use, by an initialiser that may fail: the signed-in
// account, the catalogue client, a token fetched over the network. Callers that arrive while
// the initialiser runs wait for it rather than starting a second one; if it fails, the error
// goes to that caller only and the next waiter (or the next caller) tries again with its own
// initialiser. Once a value is stored it is never replaced or reset.
//
// The cell owns the value and a Gate that admits one initialiser at a time, in arrival order.
// The value is published with a release store of the `ready_` flag, so get() is lock-free and
// safe from any thread; the gate's own mutex is the only lock, and it is not held while the
// initialiser runs (the permit is).
//
// The initialiser returns tl::expected<T, E> or std::optional<T> (any U convertible to T
// works). get_or_init then returns tl::expected<T*, E> or T* (null on failure). An initialiser
// that throws leaves the cell empty, passes the turn to the next waiter and lets the exception
// propagate to its own caller. An initialiser must not call get_or_init on the same cell: it
// would wait for itself.
//
// Cancellation: the overload taking a token stops waiting for someone else's initialiser when
// the token fires and returns a cancellation error, E constructed from Cancelled (so it
// requires E to be constructible from Cancelled), or null for the optional flavour. It never
// interrupts a running initialiser; the initialiser receives the token by capture if it wants
// to observe it.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>

#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/base/runtime_gate.hpp>

namespace vestrilo::base::runtime {

namespace detail {

template <class T, class R>
struct OnceInit {
    static_assert(sizeof(R) == 0,
                  "an OnceCell initialiser must return tl::expected<U, E> or std::optional<U>");
};

template <class T, class U, class E>
struct OnceInit<T, tl::expected<U, E>> {
    using result_type = tl::expected<T*, E>;
    static constexpr bool can_report_cancel = std::is_constructible_v<E, Cancelled>;
    static result_type success(T* value) { return result_type(value); }
    static result_type failure(tl::expected<U, E>&& r) {
        return tl::unexpected<E>(std::move(r).error());
    }
    // Instantiated only by the cancellable overload, which checks can_report_cancel first.
    static result_type cancelled() { return tl::unexpected<E>(E(Cancelled{})); }
};

template <class T, class U>
struct OnceInit<T, std::optional<U>> {
    using result_type = T*;
    static constexpr bool can_report_cancel = true;
    static result_type success(T* value) noexcept { return value; }
    static result_type failure(std::optional<U>&&) noexcept { return nullptr; }
    static result_type cancelled() noexcept { return nullptr; }
};

}  // namespace detail

template <class T>
class OnceCell {
  public:
    OnceCell() noexcept = default;
    OnceCell(const OnceCell&) = delete;
    OnceCell& operator=(const OnceCell&) = delete;
    ~OnceCell() = default;

    [[nodiscard]] T* get() noexcept {
        return ready_.load(std::memory_order_acquire) ? std::addressof(*value_) : nullptr;
    }
    [[nodiscard]] const T* get() const noexcept {
        return ready_.load(std::memory_order_acquire) ? std::addressof(*value_) : nullptr;
    }

    template <class F>
    auto get_or_init(F&& init) {
        return init_slow<false>(init, CancelToken{});
    }

    template <class F>
    auto get_or_init(F&& init, const CancelToken& token) {
        using Init = detail::OnceInit<T, std::remove_cvref_t<std::invoke_result_t<F&>>>;
        static_assert(Init::can_report_cancel,
                      "a cancellable get_or_init needs an error type constructible from "
                      "Cancelled");
        return init_slow<true>(init, token);
    }

    // For diagnostics and tests: callers currently waiting for an initialiser to finish.
    [[nodiscard]] std::size_t waiting() const noexcept { return gate_.waiting(); }

  private:
    template <bool Cancellable, class F>
    auto init_slow(F& init, const CancelToken& token) {
        using Init = detail::OnceInit<T, std::remove_cvref_t<std::invoke_result_t<F&>>>;
        if (T* value = get()) return Init::success(value);

        auto permit = gate_.acquire(token);
        if (!permit) {
            if constexpr (Cancellable) {
                return Init::cancelled();
            } else {
                // A default token never fires, so the wait cannot have been cancelled.
                std::terminate();
            }
        }
        // The previous permit holder may have succeeded while we queued.
        if (T* value = get()) return Init::success(value);

        auto result = std::invoke(init);
        if (!result) return Init::failure(std::move(result));
        value_.emplace(std::move(*result));
        ready_.store(true, std::memory_order_release);
        return Init::success(std::addressof(*value_));
    }

    Gate gate_;
    std::optional<T> value_;
    std::atomic<bool> ready_{false};
};

}  // namespace vestrilo::base::runtime
