// Which calls the page may make to the API's friends features through the `amici` command
// (commands.hpp), which adds the account's token to them. The page never holds the token, so
// this list is what stands between a page that has been tricked into asking something else and
// the rest of the account's API: everything not named here is refused before any request.
//
// A call is allowed when, in this order:
//   1. the method is exactly "GET", "PUT", "POST" or "DELETE" and the path at most 120 bytes;
//   2. the path holds neither ".." nor "//";
//   3. every byte of the path is an ASCII letter or digit or one of "&-./=?_";
//   4. its route (the path up to the first "?") is one of:
//        exactly      /v1/me/feed, /v1/me/social, /v1/me/friends, /v1/me/messages,
//                     /v1/me/challenges, /v1/me/nickname, /v1/me/notifications, /v1/me/reports
//        below        /v1/me/social/, /v1/me/friends/, /v1/me/messages/, /v1/me/nickname/,
//                     /v1/me/notifications/
//        one below    /v1/me/blocks/{code}
//      where each segment after the route's fixed part is a friend code or an identifier
//      (letters, digits and "-"; only the last may be empty, as in "/v1/me/social/");
//   5. its query, when there is one, is "&"-separated "key=value" pairs whose keys and values
//      are identifiers too, except a value of `name`, which follows the nickname rule
//      (3 to 24 characters: a letter or digit, then letters, digits, "_", "." and "-").
//
// What the API sees is the path after it has decoded it. Since "%" is never an allowed byte,
// that decoded path is the very text matched here: "%2F" or "%2e%2e" cannot turn into another
// route once the server decodes them, and neither can a fragment ("#" is not allowed) or a
// "?" hidden in a segment. Segments limited to codes also keep out the single-dot segments
// that address resolution would remove ("/v1/me/friends/./x"), so the route the API receives
// is the route that was checked. Steps 4 and 5 are where friend codes, identifiers and
// nicknames that come from the API or from the user's typing are held to their own shape
// before they may form a request path.
#pragma once

#include <string_view>

namespace vestrilo::app {

inline constexpr std::size_t kSocialPathLimit = 120;

// The path the notification preferences live under: a successful PUT below it makes the
// friends poller read them again (social_pulse.hpp).
inline constexpr std::string_view kNotificationPrefsPath = "/v1/me/notifications/prefs";

// True when the page may make this call (the rules above). Pure.
[[nodiscard]] bool is_allowed_social_call(std::string_view method, std::string_view path);

// Letters, digits and "-", at least one: a friend code or an identifier in a path.
[[nodiscard]] bool is_social_code(std::string_view text);

// The public nickname's shape: 3 to 24 characters, the first a letter or digit, then letters,
// digits, "_", "." and "-".
[[nodiscard]] bool is_nickname(std::string_view text);

}  // namespace vestrilo::app
