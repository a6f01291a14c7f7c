#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <vestrilo/base/encoding.hpp>

namespace vestrilo::base::encoding {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64UrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kUpperHex = "0123456789ABCDEF";
constexpr std::string_view kLowerHex = "0123456789abcdef";

constexpr std::int8_t kInvalid = -1;

// Reverse lookup: the value of each alphabet character, kInvalid for every other byte ("="
// included, so padding is only ever accepted where the padded decoder strips it).
constexpr std::array<std::int8_t, 256> reverse_table(std::string_view alphabet) {
    std::array<std::int8_t, 256> table{};
    table.fill(kInvalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto kBase64Values = reverse_table(kBase64Alphabet);
constexpr auto kBase64UrlValues = reverse_table(kBase64UrlAlphabet);

std::span<const std::uint8_t> as_bytes(std::string_view bytes) noexcept {
    // Viewing char storage as unsigned bytes is allowed aliasing.
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

std::string encode_base64(std::span<const std::uint8_t> bytes, std::string_view alphabet,
                          bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            (std::uint32_t{bytes[i]} << 16U) | (std::uint32_t{bytes[i + 1]} << 8U) | bytes[i + 2];
        out.push_back(alphabet[(group >> 18U) & 0x3FU]);
        out.push_back(alphabet[(group >> 12U) & 0x3FU]);
        out.push_back(alphabet[(group >> 6U) & 0x3FU]);
        out.push_back(alphabet[group & 0x3FU]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    std::uint32_t group = std::uint32_t{bytes[i]} << 16U;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8U;
    out.push_back(alphabet[(group >> 18U) & 0x3FU]);
    out.push_back(alphabet[(group >> 12U) & 0x3FU]);
    if (rest == 2) out.push_back(alphabet[(group >> 6U) & 0x3FU]);
    if (pad) out.append(3 - rest, '=');
    return out;
}

// Decodes unpadded Base64. A final group of two or three characters carries 4 or 2 bits that
// no byte uses; they must be zero, otherwise several texts would decode to the same bytes.
std::optional<std::string> decode_base64(std::string_view text,
                                         const std::array<std::int8_t, 256>& values) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t group = 0;
    std::size_t count = 0;
    for (const char c : text) {
        const std::int8_t value = values[static_cast<unsigned char>(c)];
        if (value == kInvalid) return std::nullopt;
        group = (group << 6U) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<char>((group >> 16U) & 0xFFU));
            out.push_back(static_cast<char>((group >> 8U) & 0xFFU));
            out.push_back(static_cast<char>(group & 0xFFU));
            group = 0;
            count = 0;
        }
    }
    if (count == 2) {
        if ((group & 0x0FU) != 0) return std::nullopt;
        out.push_back(static_cast<char>((group >> 4U) & 0xFFU));
    } else if (count == 3) {
        if ((group & 0x03U) != 0) return std::nullopt;
        out.push_back(static_cast<char>((group >> 10U) & 0xFFU));
        out.push_back(static_cast<char>((group >> 2U) & 0xFFU));
    }
    return out;
}

constexpr bool is_ascii_alnum(unsigned char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_escape(std::string& out, unsigned char byte) {
    out.push_back('%');
    out.push_back(kUpperHex[byte >> 4U]);
    out.push_back(kUpperHex[byte & 0x0FU]);
}

template <typename Keep>
std::string escape(std::string_view bytes, bool space_as_plus, Keep keep) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (keep(byte)) {
            out.push_back(c);
        } else if (space_as_plus && byte == ' ') {
            out.push_back('+');
        } else {
            append_escape(out, byte);
        }
    }
    return out;
}

template <typename Fields>
std::string join_form_fields(const Fields& fields) {
    std::string out;
    bool first = true;
    for (const auto& [name, value] : fields) {
        if (!first) out.push_back('&');
        first = false;
        out.append(form_encode(name));
        out.push_back('=');
        out.append(form_encode(value));
    }
    return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    return base64_encode(as_bytes(bytes));
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return encode_base64(bytes, kBase64Alphabet, true);
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two "=" and only at the very end; a third one from the end stays in the text and
    // is refused by the alphabet check, as is any "=" elsewhere.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    return decode_base64(text.substr(0, text.size() - padding), kBase64Values);
}

std::string base64url_encode(std::string_view bytes) {
    return base64url_encode(as_bytes(bytes));
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    return encode_base64(bytes, kBase64UrlAlphabet, false);
}

std::optional<std::string> base64url_decode(std::string_view text) {
    return decode_base64(text, kBase64UrlValues);
}

std::string form_encode(std::string_view bytes) {
    return escape(bytes, true, [](unsigned char c) {
        return is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_';
    });
}

std::string form_encode_pairs(
    std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    return join_form_fields(fields);
}

std::string form_encode_pairs(std::span<const std::pair<std::string, std::string>> fields) {
    return join_form_fields(fields);
}

namespace {

std::string form_decode_component(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
            continue;
        }
        if (c == '%' && text.size() - i >= 3) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> form_decode_pairs(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!text.empty()) {
        const std::size_t end = text.find('&');
        const std::string_view pair = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (pair.empty()) continue;
        const std::size_t equals = pair.find('=');
        const std::string_view name = pair.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        pairs.emplace_back(form_decode_component(name), form_decode_component(value));
    }
    return pairs;
}

std::string percent_encode(std::string_view bytes) {
    return escape(bytes, false, [](unsigned char c) {
        return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    });
}

std::optional<std::string> percent_decode(std::string_view text, Plus plus) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (text.size() - i < 3) return std::nullopt;
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+' && plus == Plus::space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string hex_encode(std::string_view bytes) {
    return hex_encode(as_bytes(bytes));
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out.push_back(kLowerHex[byte >> 4U]);
        out.push_back(kLowerHex[byte & 0x0FU]);
    }
    return out;
}

std::optional<std::string> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_value(text[i]);
        const int low = hex_value(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
    }
    return out;
}

}  // namespace vestrilo::base::encoding
