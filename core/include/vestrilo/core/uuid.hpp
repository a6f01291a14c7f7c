// The installation identity: a 128-bit UUID (RFC 9562).
//
// `State.install_id` is drawn once, when a fresh state is made, and from then on only read and
// written back. The stored form is fixed (36 characters, lower-case hex in groups of 8-4-4-4-12)
// so that two saves of the same state are byte-identical, while the reader also takes the other
// spellings people and tools produce (upper case, without hyphens, in braces, with "urn:uuid:"):
// a hand-edited file must not cost the user their identity, and the next save normalises it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include <vestrilo/base/json.hpp>

#include "vestrilo/core/error.hpp"

namespace vestrilo::core {

class Uuid {
  public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The nil UUID, all zero.
    constexpr Uuid() noexcept = default;
    constexpr explicit Uuid(const Bytes& bytes) noexcept : bytes_(bytes) {}

    // A version-4 UUID from the operating system's random source. Fails only when that source
    // is unavailable, which at start-up means the launcher cannot go on.
    [[nodiscard]] static Result<Uuid> new_v4();

    // Any of the accepted spellings; hex digits in either case. The error names what is wrong
    // ("invalid length: ...", "invalid character: ...", "invalid group length: ...").
    [[nodiscard]] static tl::expected<Uuid, std::string> parse(std::string_view text);

    // 36 characters, lower case, hyphenated: the only form the launcher writes.
    [[nodiscard]] std::string text() const;

    [[nodiscard]] constexpr const Bytes& bytes() const noexcept { return bytes_; }
    // The high nibble of byte 6 (4 for a random UUID).
    [[nodiscard]] constexpr unsigned version() const noexcept { return bytes_[6] >> 4U; }

    friend constexpr bool operator==(const Uuid&, const Uuid&) noexcept = default;

  private:
    Bytes bytes_{};
};

}  // namespace vestrilo::core

// A JSON string; a text that is not a UUID fails "UUID parsing failed: {reason}".
template <>
struct vestrilo::base::json::Codec<vestrilo::core::Uuid> {
    static Result<vestrilo::core::Uuid> read(Reader& reader);
    static void write(Writer& writer, const vestrilo::core::Uuid& id) { writer.string(id.text()); }
};
