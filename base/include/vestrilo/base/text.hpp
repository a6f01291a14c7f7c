// Unicode text handling for everything that reaches the launcher as UTF-8: store metadata, user
// names, search queries, file names. Callers may rely on three things. Validity is judged by
// the Unicode definition of well-formed UTF-8 (no overlongs, no surrogates, nothing above
// U+10FFFF). Nothing here depends on the process locale, so a search key computed on one
// machine matches the one computed on another. Functions that build or measure text refuse
// ill-formed input with std::nullopt rather than guessing; a caller that prefers a best-effort
// result passes the input through to_valid_utf8() first, which is the only place where bytes
// are replaced.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vestrilo::base::text {

// The replacement character U+FFFD as UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// Replaces each maximal subpart of an ill-formed sequence with one U+FFFD, the practice Unicode
// recommends and browsers follow, so "\xE2\x82" (a truncated euro sign) becomes one replacement
// character and "\xC0\xAF" (an overlong slash) becomes two. Well-formed input comes back
// unchanged.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

// A JSON text with every character beyond ASCII written as a \u escape (a surrogate pair
// beyond U+FFFF) and each maximal ill-formed subpart as \ufffd: the same value to any JSON
// reader, in bytes that a script engine holds at one byte a character. WebKit keeps a string
// with any character beyond ASCII at two bytes each, and makes it from UTF-8 that way. Only for
// JSON text, where such characters stand only inside strings.
[[nodiscard]] std::string json_ascii(std::string_view json);

// Canonical composition (NFC), the form in which two spellings of the same text compare equal
// byte for byte. std::nullopt for ill-formed input or when ICU reports a failure.
[[nodiscard]] std::optional<std::string> to_nfc(std::string_view utf8);

// Lower-cases each code point on its own by the Unicode simple lower-case mapping (ICU's
// u_tolower), the way case-insensitive file systems compare names: one code point in, one out,
// no locale (no Turkish dotless i on a Turkish desktop) and no context (a capital sigma is
// always σ, never the final ς that full lower-casing picks at the end of a word, which would
// let "ΟΣ" and "οσ" pass as two names for what such a drive stores as one). So the lowered
// form of a text is the lowered forms of its pieces joined, and U+0130 becomes a plain "i".
// The byte length can still change (U+023A, two bytes, lowers to U+2C65, three). No
// normalisation is applied. std::nullopt for ill-formed input.
[[nodiscard]] std::optional<std::string> to_lower(std::string_view utf8);

// A domain name in its ASCII form, as the URL Standard's "domain to ASCII" asks of UTS #46
// (ICU's UTS #46 processing): nontransitional, so "ß" stays itself and becomes "xn--zca";
// CheckBidi and CheckJoiners on; STD3 rules, hyphen positions and DNS lengths not checked, so
// "a_b" and "-x-" pass as browsers let them. Upper-case letters and full-width forms map to
// lower-case ASCII, and "xn--" labels must decode. std::nullopt for ill-formed UTF-8, a refused
// label, or an empty result. The characters that a URL host may not carry are the URL
// parser's business, not this function's.
[[nodiscard]] std::optional<std::string> domain_to_ascii(std::string_view utf8);

// Strips code points with the Unicode White_Space property (which includes U+00A0 and U+3000 but
// not U+200B or U+FEFF) from both ends. The result is a view into the argument. Ill-formed
// bytes are never white space, so trimming stops at them instead of failing.
[[nodiscard]] std::string_view trim(std::string_view utf8) noexcept;

// Number of code points, which is what a length limit on a user-visible name should count.
// std::nullopt for ill-formed input.
[[nodiscard]] std::optional<std::size_t> code_point_count(std::string_view utf8) noexcept;

// The bytes with the ASCII letters A to Z lowered and every other byte kept: the comparison of
// names that file systems and zip readers make "ignoring ASCII case". Never fails.
[[nodiscard]] std::string ascii_lower(std::string_view bytes);

// A text in double quotes for an error or diagnostic message, with quotes, backslashes and
// control characters escaped ("\n", "\u{1}") so the message stays on one line whatever the
// text held.
[[nodiscard]] std::string debug_quote(std::string_view text);

// The text for HTML or XML markup (a page, a notification's body): "&", "<", ">" and the double
// quote as entities, in one pass, so an entity already in the text is escaped, never decoded.
// The apostrophe stays: every attribute we write is in double quotes.
[[nodiscard]] std::string escape_markup(std::string_view text);

}  // namespace vestrilo::base::text
