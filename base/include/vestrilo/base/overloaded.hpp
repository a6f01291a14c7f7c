// A visitor made of lambdas, one per alternative of a std::variant:
//
//     std::visit(base::Overloaded{[](const A&) { ... }, [](const B&) { ... }}, value);
//
// The compiler then refuses a visit that forgets an alternative, which a chain of
// `if constexpr` would let through silently.
#pragma once

namespace vestrilo::base {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace vestrilo::base
