// `LoginTexts`: the page's wording for the browser page that a sign-in ends on, the argument
// `texts` of `sign_in`. The page owns the user's language, so it sends these four texts rather
// than the native side keeping translations of its own.
//
// Read under the record codec's rules (base/json.hpp). All four keys are `json::required`, so
// the array form has exactly its four texts. In messages it is "struct LoginTexts".
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include <vestrilo/base/json.hpp>

namespace vestrilo::app {

struct LoginTexts {
    std::string title_ok;     // title of the page after a successful sign-in
    std::string body_ok;      // its body
    std::string title_error;  // title of the page after a failed sign-in
    std::string body_error;   // its body

    friend bool operator==(const LoginTexts&, const LoginTexts&) = default;
};

}  // namespace vestrilo::app

template <>
struct vestrilo::base::json::Record<vestrilo::app::LoginTexts> {
    using T = vestrilo::app::LoginTexts;
    static constexpr std::string_view name = "LoginTexts";
    static constexpr auto fields = std::make_tuple(json::required("title_ok", &T::title_ok),
                                                   json::required("body_ok", &T::body_ok),
                                                   json::required("title_error", &T::title_error),
                                                   json::required("body_error", &T::body_error));
};
