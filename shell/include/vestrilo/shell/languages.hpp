// The user's languages, in their order of preference, as the environment names them.
//
// The page picks its interface language from the browser's list of preferred languages
// (navigator.languages). WebKitGTK fills that list from the process locale alone, so a user
// whose desktop asks for "fr_CA:fr:en" through LANGUAGE, or whose messages are French while
// the rest of the locale is not, would be shown the page's fallback instead. The shell hands
// WebKit this list instead, when it makes the web context.
//
// The order is gettext's: every entry of LANGUAGE (a colon-separated list), then the one locale
// that decides the messages, the first set and non-empty of LC_ALL, LC_MESSAGES and LANG. Each
// entry is a POSIX locale name, language[_territory][.codeset][@modifier] (a "-" is taken for
// the "_" too), and becomes a language tag: the language in lower case, the territory in upper
// case ("fr_CA.UTF-8" is "fr-CA"); the codeset and modifier are dropped. An entry whose language
// is not 2 or 3 ASCII letters (the "C" and "POSIX" locales among them) names no language and is
// left out; a territory that is not 2 letters or 3 digits is left off its language. A tag that
// came earlier is not repeated. Pure: it reads the environment only through `variable`.
//
// WebKit shows the page only the first of the list (navigator.languages has that one entry, to
// give sites less to fingerprint), so the first of the user's languages that the page speaks is
// moved to the front; the others keep their order behind it, for the Accept-Language header. A
// user asking for "pt_BR:fr_CA" from a page in French and English is then shown French, as the
// page would choose from the whole list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrilo::shell {

// A variable of the environment; none when it is not set.
using EnvironmentVariable = std::function<std::optional<std::string>(std::string_view name)>;

// The language tag of one locale name, or none when it names no language.
[[nodiscard]] std::optional<std::string> language_tag(std::string_view locale);

// The preferred languages, most wanted first, the first that `spoken` holds (primary language
// subtags such as "fr") ahead of all; empty when the environment names none.
[[nodiscard]] std::vector<std::string> preferred_languages(
    const EnvironmentVariable& variable, const std::vector<std::string>& spoken = {});

}  // namespace vestrilo::shell
