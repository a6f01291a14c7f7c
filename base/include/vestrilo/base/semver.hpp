#pragma once

// Semantic Versioning 2.0.0 versions, used to decide whether a game build, a runtime or the
// launcher itself is newer than what is installed. Callers may rely on parse() accepting only
// the strict grammar (so a malformed manifest is noticed instead of being half-read) and on the
// comparison operators implementing SemVer precedence exactly. Build metadata is kept and
// printed but never affects ordering; identical() is there for the rare caller that must tell
// two builds of the same version apart.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vestrilo::base::semver {

// A plain value so that code can write Version{1, 2, 0} for a release. parse() is the only
// producer that guarantees every identifier is well formed; a hand-built value with bad
// identifiers still compares and prints, just not meaningfully.
struct Version {
    // The constructor exists so that Version{1, 2, 0} does not trip -Wmissing-field-initializers
    // for the two identifier lists.
    Version() = default;
    Version(std::uint64_t major_number, std::uint64_t minor_number, std::uint64_t patch_number)
        : major(major_number), minor(minor_number), patch(patch_number) {}

    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // The dot-separated identifiers after "-", in order; empty for a release.
    std::vector<std::string> pre_release;
    // The dot-separated identifiers after "+", in order.
    std::vector<std::string> build;

    [[nodiscard]] bool is_pre_release() const noexcept { return !pre_release.empty(); }

    // Precedence, with == meaning "same precedence", so that == agrees with <=> and sorting and
    // deduplication behave: 1.0.0+a == 1.0.0+b.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b) noexcept;
    friend bool operator==(const Version& a, const Version& b) noexcept;
};

// Strict: three numeric components without leading zeros that fit in 64 bits, optional pre-release
// and build identifiers of [0-9A-Za-z-] that are never empty, numeric pre-release identifiers
// without leading zeros. No "v" prefix and no surrounding white space.
[[nodiscard]] std::optional<Version> parse(std::string_view text);

// The canonical text, e.g. "1.0.0-rc.1+build.5"; parse(to_string(v)) gives back v.
[[nodiscard]] std::string to_string(const Version& version);

// Same precedence and the same build metadata.
[[nodiscard]] bool identical(const Version& a, const Version& b) noexcept;

}  // namespace vestrilo::base::semver
