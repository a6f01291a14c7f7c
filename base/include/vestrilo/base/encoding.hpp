// Byte-to-text encodings that appear on the wire between the launcher and store services:
// Base64 in tokens and signatures, form and percent encoding in HTTP requests, hex for digests.
// Callers may rely on every decoder being strict: input a lenient decoder would have to guess
// about (stray white space, wrong or missing padding, broken escapes, odd-length hex) is refused
// with std::nullopt rather than repaired. Base64 decoding also refuses non-zero unused bits, so
// each byte string has exactly one accepted Base64 text; that matters where a token or a signed
// blob is compared as text, or where two parsers must agree on what it says. Bytes are carried
// in std::string / std::string_view and need not be UTF-8.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vestrilo::base::encoding {

// RFC 4648 section 4: "+/" alphabet, always padded with "=" to a multiple of four.
[[nodiscard]] std::string base64_encode(std::string_view bytes);
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

// RFC 4648 section 5: "-_" alphabet without padding, as used in JWTs and URLs. A padded input is
// refused, since "=" is itself reserved in URLs.
[[nodiscard]] std::string base64url_encode(std::string_view bytes);
[[nodiscard]] std::string base64url_encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::optional<std::string> base64url_decode(std::string_view text);

// application/x-www-form-urlencoded as browsers send it: ASCII letters, digits and "*-._" stay,
// a space becomes "+", every other byte becomes %XX with upper-case hex.
[[nodiscard]] std::string form_encode(std::string_view bytes);

// "name=value&name2=value2" with both sides form-encoded, in the order given; an empty list
// gives an empty string. The two overloads cover literal lists and fields built at run time.
[[nodiscard]] std::string form_encode_pairs(
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields);
[[nodiscard]] std::string form_encode_pairs(
    std::span<const std::pair<std::string, std::string>> fields);

// The reverse of form_encode_pairs, as the URL Standard parses application/x-www-form-urlencoded
// text (a query a browser sent): pairs split at "&", empty ones skipped, name and value split at
// the first "=" (a pair without one has an empty value), "+" read as a space, then %XX decoded.
// Lenient where the standard is: a "%" that does not start a complete escape stays as it is,
// since a browser's query is not the launcher's to refuse. Order and repeats are kept; the
// bytes need not be UTF-8.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> form_decode_pairs(
    std::string_view text);

// RFC 3986: the unreserved characters (ASCII letters, digits, "-._~") stay, every other byte
// becomes %XX with upper-case hex. Safe for a path segment or a query component alike.
[[nodiscard]] std::string percent_encode(std::string_view bytes);

enum class Plus : std::uint8_t {
    literal,  // RFC 3986 text: "+" is itself.
    space,    // Form data: "+" stands for a space.
};

// Decodes %XX (either hex case). Every "%" must start a complete escape; other characters are
// copied as they are, because decoders meet real URLs that carry "/", "?" or ":" unescaped. The
// result is raw bytes: check it with text::is_valid_utf8() before treating it as text.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view text,
                                                        Plus plus = Plus::literal);

// Lower-case hex, two digits per byte.
[[nodiscard]] std::string hex_encode(std::string_view bytes);
[[nodiscard]] std::string hex_encode(std::span<const std::uint8_t> bytes);
// Accepts either hex case, since digests published by services are not consistent about it;
// refuses an odd length and anything that is not a hex digit.
[[nodiscard]] std::optional<std::string> hex_decode(std::string_view text);

}  // namespace vestrilo::base::encoding
