// Semantic Versioning 2.0.0 versions, used to decide whether a game build, a runtime or the
// launcher itself is newer than what is installed. Callers may rely on parse() accepting only
// the strict grammar (so a malformed manifest is noticed instead of being half-read), on its
// refusal saying where and why the text left the grammar (so a studio is told what to mend
// without a second reader of the grammar elsewhere), and on the comparison operators
// implementing SemVer precedence exactly. Build metadata is kept and printed but never affects
// ordering; identical() is there for the rare caller that must tell two builds of the same
// version apart. docs/grammars.md says which grammar lives where.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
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

// The parts of a version text, in the order they are written.
enum class Part { major, minor, patch, pre_release, build };

// Why parse() refused a text: the first place, reading from the left, where the text leaves
// the grammar. The wording is the caller's; this says only what and where.
struct Fault {
    enum class Kind {
        empty,                       // the text is empty
        unexpected_character,        // `position` holds a byte the grammar does not allow there
        missing_component,           // the text ends before the core component `part`
        leading_zero_in_component,   // the core component `part` is "0" followed by digits
        component_too_large,         // the core component `part` exceeds 2^64 - 1
        empty_identifier,            // an identifier of `part` (pre-release or build) is empty
        leading_zero_in_identifier,  // the numeric pre-release `identifier` starts with "0"
    };

    Kind kind = Kind::empty;
    Part part = Part::major;   // major for the two kinds that name no part
    std::size_t position = 0;  // byte offset from 0; only for unexpected_character
    std::string identifier;    // only for leading_zero_in_identifier

    friend bool operator==(const Fault& a, const Fault& b) = default;
};

// Strict: three numeric components without leading zeros that fit in 64 bits, optional pre-release
// and build identifiers of [0-9A-Za-z-] that are never empty, numeric pre-release identifiers
// without leading zeros. No "v" prefix and no surrounding white space. One walk from the left
// decides and, on refusal, names the first fault.
[[nodiscard]] tl::expected<Version, Fault> parse(std::string_view text);

// The canonical text, e.g. "1.0.0-rc.1+build.5"; parse(to_string(v)) gives back v.
[[nodiscard]] std::string to_string(const Version& version);

// Same precedence and the same build metadata.
[[nodiscard]] bool identical(const Version& a, const Version& b) noexcept;

}  // namespace vestrilo::base::semver
