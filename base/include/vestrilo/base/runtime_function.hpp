// A move-only type-erased callable, because the pools and the background tasks must accept
// closures that own move-only things (promises, packaged tasks, unique_ptrs), which
// std::function refuses, and std::move_only_function is not in C++20.
//
// Ownership is plain: the object owns the callable on the heap and destroys it with itself.
// There is no locking; calling or moving one object from two threads at once is a bug of the
// caller, as with any other value type.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace vestrilo::base::runtime {

template <class Signature>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
  public:
    UniqueFunction() noexcept = default;
    UniqueFunction(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)

    template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, UniqueFunction> &&
             std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
        UniqueFunction(F&& fn)  // NOLINT(google-explicit-constructor): lambdas convert implicitly
        : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(fn))) {}

    UniqueFunction(UniqueFunction&&) noexcept = default;
    UniqueFunction& operator=(UniqueFunction&&) noexcept = default;
    UniqueFunction(const UniqueFunction&) = delete;
    UniqueFunction& operator=(const UniqueFunction&) = delete;
    ~UniqueFunction() = default;

    // Calling an empty object is a precondition violation, like dereferencing a null pointer.
    R operator()(Args... args) { return impl_->call(std::forward<Args>(args)...); }

    explicit operator bool() const noexcept { return impl_ != nullptr; }

  private:
    struct Concept {
        Concept() = default;
        Concept(const Concept&) = delete;
        Concept& operator=(const Concept&) = delete;
        virtual ~Concept() = default;
        virtual R call(Args&&... args) = 0;
    };

    template <class F>
    struct Model final : Concept {
        template <class G>
        explicit Model(G&& g) : fn(std::forward<G>(g)) {}
        R call(Args&&... args) override { return std::invoke(fn, std::forward<Args>(args)...); }
        F fn;
    };

    std::unique_ptr<Concept> impl_;
};

}  // namespace vestrilo::base::runtime
