// The words of a desktop notification: its title and body in the page's language, made from a
// `Notification` (links.hpp), and the word under which the account's preferences switch its
// kind off.
//
// Languages. "it", "de", "fr" and "es" give their own texts when the code is exactly one of
// them (two bytes, lower case); every other code, "en" included, gives English. The texts are
// the launcher's own, byte for byte: the French ones have a plain space before ":", "!" and
// "?", apostrophes are U+0027.
//
// Names and titles. Everything the API or the library put into a notification (a game's or a
// person's name, a news title, a version) passes through `clean_text` with a limit of its own
// before it fills a text: white space of any kind becomes one plain space, control characters
// go, and an over-long value is cut to its limit with "…" at the end. The quick-message code of
// a friend's message is never shown: it only picks one of the fixed messages. The texts here
// are plain text; the body's markup characters are escaped at delivery (notifiche.hpp), where
// the server's capabilities are known.
//
// Pure functions of their arguments (and of the built-in web address, for the launcher update
// that must be installed by hand); safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "vestrilo/app/links.hpp"

namespace vestrilo::app {

struct NotificationTexts {
    std::string title;
    std::string body;

    friend bool operator==(const NotificationTexts&, const NotificationTexts&) = default;
};

[[nodiscard]] NotificationTexts notification_texts(std::string_view lang,
                                                   const Notification& notification);

// The text with every White_Space character turned into a space and every other control
// character (U+0000 to U+001F, U+007F to U+009F) removed, split at spaces and joined again with
// single spaces (so trimmed), then cut to at most `max` Unicode scalar values: a longer result
// keeps its first `max` - 1 and ends with "…". Bytes that are not UTF-8 are read as U+FFFD.
[[nodiscard]] std::string clean_text(std::string_view text, std::size_t max);

// The kind the account's preferences name: "achievement", "news" (a news item or a digest),
// the social kind's name; none for installs, available updates and launcher updates, which
// only the user's own switch turns off.
[[nodiscard]] std::optional<std::string_view> preference_kind(const Notification& notification);

// The name of a social kind as the API and the preferences spell it: "friend_request",
// "friend_message", "challenge", "friend_accepted".
[[nodiscard]] std::string_view social_kind_name(SocialKind kind);

// The store's web domain the manual launcher update points to: the host of the built-in
// public web address.
[[nodiscard]] std::string store_web_domain();

}  // namespace vestrilo::app
