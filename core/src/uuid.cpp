#include "vestrilo/core/uuid.hpp"

#include <fmt/format.h>

#include <span>
#include <vector>

#include <vestrilo/base/crypto.hpp>

namespace vestrilo::core {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::array<std::size_t, 5> kGroupLengths{8, 4, 4, 4, 12};

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The whole UTF-8 sequence that starts at `at`, so that a message never shows half a
// character.
std::string_view character_at(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xF0) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = 3;
    } else if (lead >= 0xC0) {
        length = 2;
    }
    return text.substr(at, length);
}

}  // namespace

Result<Uuid> Uuid::new_v4() {
    Bytes bytes{};
    if (auto drawn = base::crypto::random_bytes(bytes); !drawn) {
        return fail(Error::io("sorgente casuale del sistema", IoFailure{drawn.error(), {}}));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0FU) | 0x40U);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3FU) | 0x80U);
    return Uuid(bytes);
}

tl::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
    std::string_view body = text;
    std::size_t offset = 0;
    if (body.starts_with(kUrnPrefix)) {
        body.remove_prefix(kUrnPrefix.size());
        offset = kUrnPrefix.size();
    } else if (body.size() >= 2 && body.front() == '{' && body.back() == '}') {
        body = body.substr(1, body.size() - 2);
        offset = 1;
    }

    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '-' || hex_value(body[i]) >= 0) continue;
        return tl::unexpected(
            fmt::format("invalid character: expected [0-9a-fA-F-], found `{}` at {}",
                        character_at(body, i), offset + i + 1));
    }

    std::string digits;
    if (body.find('-') == std::string_view::npos) {
        if (body.size() != 32) {
            return tl::unexpected(fmt::format(
                "invalid length: expected 32 hex digits, or 36 characters with hyphens, found {}",
                body.size()));
        }
        digits = body;
    } else {
        std::vector<std::string_view> groups;
        for (std::size_t start = 0;;) {
            const auto hyphen = body.find('-', start);
            groups.push_back(body.substr(start, hyphen - start));
            if (hyphen == std::string_view::npos) break;
            start = hyphen + 1;
        }
        if (groups.size() != kGroupLengths.size()) {
            return tl::unexpected(
                fmt::format("invalid group count: expected 5, found {}", groups.size()));
        }
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (groups[g].size() != kGroupLengths[g]) {
                return tl::unexpected(
                    fmt::format("invalid group length in group {}: expected {}, found {}", g + 1,
                                kGroupLengths[g], groups[g].size()));
            }
            digits += groups[g];
        }
    }

    Bytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] =
            static_cast<std::uint8_t>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
    }
    return Uuid(bytes);
}

std::string Uuid::text() const {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kHex[bytes_[i] >> 4U]);
        out.push_back(kHex[bytes_[i] & 0x0FU]);
    }
    return out;
}

}  // namespace vestrilo::core

namespace vestrilo::base::json {

Result<core::Uuid> Codec<core::Uuid>::read(Reader& reader) {
    auto text = reader.read_string("a UUID string");
    if (!text) return tl::unexpected(std::move(text.error()));
    auto id = core::Uuid::parse(*text);
    if (!id) return tl::unexpected(reader.error("UUID parsing failed: " + id.error()));
    return *id;
}

}  // namespace vestrilo::base::json
