// `Shared<T>`: an optional value that copies share instead of duplicating.
//
// For records that are copied far more often than they change, and are large: the product
// cards of a library travel from the state into its copies and into every overview, and
// copying 1,000 of them each time would cost more than all the rest of an overview. A value is
// never changed in place (there is no mutable access); it is replaced whole, so a copy made
// before keeps what it saw and copies on other threads share it safely.
//
// It reads as a std::optional<T> does (`has_value`, `*`, `->`, none by default, assignment
// from a T) and compares by value; in JSON it is a T or null, as a std::optional<T> is.
#pragma once

#include <memory>
#include <optional>
#include <utility>

namespace vestrilo::base {

template <class T>
class Shared {
  public:
    Shared() = default;
    Shared(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): as std::optional
    Shared(T value)            // NOLINT(google-explicit-constructor): as std::optional
        : value_(std::make_shared<const T>(std::move(value))) {}
    Shared(std::optional<T> value) {  // NOLINT(google-explicit-constructor)
        if (value) value_ = std::make_shared<const T>(std::move(*value));
    }

    [[nodiscard]] bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    const T& operator*() const noexcept { return *value_; }
    const T* operator->() const noexcept { return value_.get(); }
    void reset() noexcept { value_.reset(); }

    friend bool operator==(const Shared& a, const Shared& b) {
        if (a.value_ == b.value_) return true;
        return a.value_ != nullptr && b.value_ != nullptr && *a.value_ == *b.value_;
    }

  private:
    std::shared_ptr<const T> value_;
};

}  // namespace vestrilo::base
