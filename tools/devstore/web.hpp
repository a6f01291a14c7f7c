// The small pieces every endpoint of the development store shares: a request's parameters
// read once each, and the HTML pages a person sees in the browser.
#pragma once

#include <httplib.h>

#include <map>
#include <string>
#include <string_view>

namespace vestrilo::devstore {

// The parameters of a query or a form body. OAuth forbids a parameter given twice (RFC 6749
// section 3.1), so `single` is false when one was; the map then keeps the last value.
struct Params {
    std::map<std::string, std::string, std::less<>> values;
    bool single = true;
    bool form = true;  // false when a form was expected and the body is not one

    // The value, or "" for an absent parameter.
    [[nodiscard]] const std::string& get(std::string_view name) const;
    [[nodiscard]] bool has(std::string_view name) const { return values.contains(name); }
};

// The query of a request, as httplib decoded it.
[[nodiscard]] Params query_params(const httplib::Request& request);

// The application/x-www-form-urlencoded body of a request; `form` false for another type.
[[nodiscard]] Params form_params(const httplib::Request& request);

// A whole page: `body` is HTML already escaped where it must be (base::text::escape_markup, which
// covers text and double-quoted attributes). Not to be cached, framed or
// scripted, since sign-in pages carry a password field (RFC 6749 section 10.13).
void html_page(httplib::Response& response, int status, std::string_view title,
               std::string_view body);

}  // namespace vestrilo::devstore
