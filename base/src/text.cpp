#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/base/text.hpp>

namespace vestrilo::base::text {
namespace {

struct Decoded {
    char32_t code_point = 0;
    // For an ill-formed sequence this is the length of its maximal subpart, which is never 0,
    // so a loop advancing by it always terminates.
    std::size_t length = 1;
    bool valid = false;
};

constexpr bool in_range(unsigned char byte, unsigned char low, unsigned char high) noexcept {
    return byte >= low && byte <= high;
}

// Follows the table of well-formed byte sequences in the Unicode core text. The allowed range of
// the second byte depends on the lead byte: that is what rules out overlongs (E0, F0),
// surrogates (ED) and code points past U+10FFFF (F4). Stopping at the first byte outside its
// allowed range is exactly what makes the consumed prefix a maximal subpart.
constexpr Decoded decode_at(std::string_view bytes, std::size_t pos) noexcept {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) return {lead, 1, true};

    std::size_t needed = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    char32_t code_point = 0;
    if (in_range(lead, 0xC2, 0xDF)) {
        needed = 1;
        code_point = lead & 0x1FU;
    } else if (in_range(lead, 0xE0, 0xEF)) {
        needed = 2;
        code_point = lead & 0x0FU;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (in_range(lead, 0xF0, 0xF4)) {
        needed = 3;
        code_point = lead & 0x07U;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        return {};
    }

    std::size_t length = 1;
    for (; length <= needed; ++length) {
        if (pos + length >= bytes.size()) return {0, length, false};
        const auto byte = static_cast<unsigned char>(bytes[pos + length]);
        const bool ok =
            length == 1 ? in_range(byte, second_low, second_high) : in_range(byte, 0x80, 0xBF);
        if (!ok) return {0, length, false};
        code_point = (code_point << 6U) | (byte & 0x3FU);
    }
    return {code_point, length, true};
}

// ICU takes int32_t lengths; anything larger cannot be handed over in one call.
bool fits_icu_length(std::size_t size) noexcept {
    return size <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
}

struct IdnaDeleter {
    void operator()(UIDNA* idna) const noexcept { uidna_close(idna); }
};

// The URL Standard runs UTS #46 with CheckHyphens and VerifyDnsLength off; ICU always checks
// both, so their findings are ignored here.
constexpr uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Opened once; a UTS #46 instance is immutable and may be used from several threads at once.
const UIDNA* url_idna() {
    static const std::unique_ptr<UIDNA, IdnaDeleter> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, IdnaDeleter> opened(
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &status));
        if (U_FAILURE(status)) opened.reset();
        return opened;
    }();
    return idna.get();
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Decoded d = decode_at(bytes, pos);
        if (!d.valid) return false;
        pos += d.length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Decoded d = decode_at(bytes, pos);
        if (d.valid) {
            out.append(bytes.substr(pos, d.length));
        } else {
            out.append(kReplacementCharacter);
        }
        pos += d.length;
    }
    return out;
}

std::string json_ascii(std::string_view json) {
    const auto escape = [](std::string& out, std::uint32_t unit) {
        constexpr std::string_view kHex = "0123456789abcdef";
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += kHex[(unit >> static_cast<unsigned>(shift)) & 0xFU];
    };
    std::string out;
    out.reserve(json.size() + json.size() / 16);
    for (std::size_t pos = 0; pos < json.size();) {
        // Runs of ASCII go over whole: most of the text is ASCII, and this is on the way of
        // every answer and event to the page.
        std::size_t end = pos;
        while (end < json.size() && static_cast<unsigned char>(json[end]) < 0x80)
            ++end;
        out.append(json.substr(pos, end - pos));
        pos = end;
        if (pos == json.size()) break;
        const Decoded d = decode_at(json, pos);
        pos += d.length;
        const std::uint32_t code_point = d.valid ? d.code_point : 0xFFFDU;
        if (code_point < 0x10000U) {
            escape(out, code_point);
        } else {
            escape(out, 0xD800U + ((code_point - 0x10000U) >> 10U));
            escape(out, 0xDC00U + ((code_point - 0x10000U) & 0x3FFU));
        }
    }
    return out;
}

std::optional<std::string> to_nfc(std::string_view utf8) {
    if (!fits_icu_length(utf8.size()) || !is_valid_utf8(utf8)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // The instance belongs to ICU and lives until u_cleanup(); it must not be deleted here.
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || nfc == nullptr) return std::nullopt;

    const icu::StringPiece source(utf8.data(), static_cast<int32_t>(utf8.size()));
    // Most text from stores is already NFC; the check avoids rebuilding it.
    if (nfc->isNormalizedUTF8(source, status) && U_SUCCESS(status)) return std::string(utf8);
    if (U_FAILURE(status)) return std::nullopt;

    std::string out;
    out.reserve(utf8.size());
    icu::StringByteSink<std::string> sink(&out);
    nfc->normalizeUTF8(0, source, sink, nullptr, status);
    if (U_FAILURE(status)) return std::nullopt;
    return out;
}

std::optional<std::string> to_lower(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t pos = 0; pos < utf8.size();) {
        const Decoded d = decode_at(utf8, pos);
        if (!d.valid) return std::nullopt;
        pos += d.length;
        if (d.code_point < 0x80) {
            const auto c = static_cast<char>(d.code_point);
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            continue;
        }
        // u_tolower is the simple mapping: one code point in, one out, no locale, no context.
        const UChar32 lowered = u_tolower(static_cast<UChar32>(d.code_point));
        std::array<char, U8_MAX_LENGTH> bytes{};
        std::size_t length = 0;
        U8_APPEND_UNSAFE(bytes.data(), length, lowered);
        out.append(bytes.data(), length);
    }
    return out;
}

std::optional<std::string> domain_to_ascii(std::string_view utf8) {
    if (!fits_icu_length(utf8.size()) || !is_valid_utf8(utf8)) return std::nullopt;
    const UIDNA* idna = url_idna();
    if (idna == nullptr) return std::nullopt;
    // Punycode grows a label by a few bytes at most; one retry with ICU's own count covers the
    // rest.
    std::string out(utf8.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            uidna_nameToASCII_UTF8(idna, utf8.data(), static_cast<int32_t>(utf8.size()), out.data(),
                                   static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0 || length == 0)
            return std::nullopt;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

std::string_view trim(std::string_view utf8) noexcept {
    std::size_t begin = utf8.size();
    std::size_t end = 0;
    // A single forward pass: walking backwards through UTF-8 is easy to get wrong on ill-formed
    // input, and the end of the last non-space code point is known once it has been decoded.
    for (std::size_t pos = 0; pos < utf8.size();) {
        const Decoded d = decode_at(utf8, pos);
        const bool space = d.valid && u_isUWhiteSpace(static_cast<UChar32>(d.code_point)) != 0;
        if (!space) {
            if (begin == utf8.size()) begin = pos;
            end = pos + d.length;
        }
        pos += d.length;
    }
    if (begin == utf8.size()) return utf8.substr(utf8.size());
    return utf8.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view bytes) {
    std::string out(bytes);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<std::size_t> code_point_count(std::string_view utf8) noexcept {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < utf8.size(); ++count) {
        const Decoded d = decode_at(utf8, pos);
        if (!d.valid) return std::nullopt;
        pos += d.length;
    }
    return count;
}

std::string debug_quote(std::string_view text) {
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += "\\u{";
                    if (byte >= 0x10) out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                    out += '}';
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string escape_markup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace vestrilo::base::text
