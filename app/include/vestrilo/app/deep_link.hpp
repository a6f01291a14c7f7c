// Links of the form "vestrilo://game/<slug>" that ask the launcher to open a game's page.
//
// A link is accepted only in its one exact shape: the scheme in lower case, the path "game/",
// a product slug (`base::is_valid_slug`) and nothing after it but any number of "/". The
// desktop and web pages hand us these links verbatim, so anything looser (a query, a fragment,
// percent-encoding, a further path segment) is refused rather than guessed at: the slug ends
// up in a folder name and a URL, and the slug rule is what keeps it harmless there.
//
// A link given on the command line of the first launch cannot be shown yet (the page is not
// loaded), so it waits in a process-wide slot until the page asks for it with
// `take_deep_link`. Links of later launches never go through the slot.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vestrilo::app {

// The slug the link names; none when `text` is not a deep link or its slug is invalid.
[[nodiscard]] std::optional<std::string> parse_deep_link(std::string_view text);

// The slug of the first argument that is a deep link, skipping `arguments[0]` (the program's
// own path); none when no argument yields a slug.
[[nodiscard]] std::optional<std::string> first_deep_link(std::span<const std::string> arguments);

// Replaces what the process-wide slot holds. Throws `LockFailure` when the slot is poisoned.
void store_pending_deep_link(std::optional<std::string> slug);

// What the slot held, leaving it empty. Throws `LockFailure` ("lock") when the slot is
// poisoned.
[[nodiscard]] std::optional<std::string> take_deep_link();

}  // namespace vestrilo::app
