// What the browser sees at the end of a sign-in: the small result page the loopback listener
// serves after the account service's redirect, and the raw HTTP/1.1 reply that carries it (and
// every other answer the listener gives).
//
// The page is self-contained: no script, no external resource, inline style only, and the
// reply's content security policy allows nothing more. Its texts come from the front end,
// already translated into the user's language; every one of them is HTML-escaped, the
// language too, so no text can break out of its element or of the `lang` attribute.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vestrilo::core {

// The texts of the result page, in the user's interface language.
struct SignInPageTexts {
    std::string lang;
    std::string title_ok;
    std::string body_ok;
    std::string title_error;
    std::string body_error;
};

// The whole page, one line except inside the style element, with no trailing line feed.
[[nodiscard]] std::string result_page(const SignInPageTexts& texts, bool success);

// "HTTP/1.1 {status} {phrase}" and the six headers every reply carries, up to and including the
// empty line. Only 200 "OK" and 400 "Bad Request" keep their own phrase; every other status is
// sent as "Not Found", the only other one the listener uses.
[[nodiscard]] std::string reply_head(std::uint16_t status, std::size_t body_bytes);

// Writes the head, then the body, then shuts down the sending direction of the connection.
// Every step is attempted whatever the one before it did, and the outcome is not reported:
// the browser either got the page or it did not, and the listener goes on either way.
void send_reply(int connection, std::uint16_t status, std::string_view body);

}  // namespace vestrilo::core
