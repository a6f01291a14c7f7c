// The rules a manifest must satisfy before any of it is trusted.
//
// A `Manifest` that reads as JSON (model.hpp) is only a shape. validate_manifest() is what
// makes it usable, both for a freshly verified envelope and for the copy kept in a game
// folder, and it answers the same for both: the first broken rule, in a fixed order, as a
// `ManifestError` `Invalid` with one fixed Italian text. Nothing is logged, nothing throws,
// and no input (ill-formed UTF-8, 200,001 files, a path of NUL bytes) makes it misbehave.
//
// Paths are checked for the folder they will be joined to, not for the machine that built
// the manifest. The game folder may live on a case-insensitive file system (an NTFS or exFAT
// drive, a macOS volume), so two paths that differ only in case would write the same file:
// they are refused, and the launch program is found ignoring case. Those file systems also
// treat a trailing dot or space as absent and reserve device names such as CON and COM1 (with
// any extension), and Windows resolves "~1" short names, so none of these may appear. macOS
// stores names decomposed while Linux keeps the bytes, so a path that is not in Unicode
// Normalization Form C could name one file on one system and another elsewhere; only NFC is
// accepted. Control characters, bidirectional overrides and zero-width characters are refused
// because they make a path look, in a dialog or a log, like a different one. A path that is
// both a file and a folder cannot be installed at all. Case-insensitive comparison lowers each
// code point on its own (lower_case_path), as those file systems compare names, the same on
// every desktop whatever its language.
//
// Save paths and patterns (validate_saves, is_valid_pattern_component) are checked more
// loosely: they name folders the game itself creates in the user's profile, so only what no
// file system can store, and traversal, is refused. The patterns are interpreted by
// patterns.hpp.
//
// validate_manifest() is one pass over the file list with hash tables sized up front, so a
// manifest of 200,000 files costs time proportional to its size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <vestrilo/base/slug.hpp>
#include <vestrilo/manifest/model.hpp>

namespace vestrilo::manifest {

inline constexpr std::uint32_t kSupportedSchema = 1;
inline constexpr std::size_t kMaxFiles = 200'000;
// For a file path, launch.exe and saves.path alike.
inline constexpr std::size_t kMaxPathBytes = 240;
inline constexpr std::size_t kMaxLaunchArgs = 64;
inline constexpr std::size_t kMaxLaunchArgBytes = 1024;
inline constexpr std::size_t kMaxSavePatterns = 32;
inline constexpr std::size_t kMaxSavePatternBytes = 120;

// The platforms a build can be made for, compared byte for byte.
inline constexpr std::array<std::string_view, 7> kPlatforms = {
    "linux-x64", "linux-arm64", "windows-x64",     "windows-arm64",
    "macos-x64", "macos-arm64", "macos-universal",
};

// Every rule, in order; the first one broken is reported.
[[nodiscard]] ManifestResult<void> validate_manifest(const Manifest& manifest);

// A path of the game folder, relative, "/"-separated: "percorso non valido: {path}" when it is
// empty or longer than 240 bytes, absolute, not UTF-8, not NFC, holds a control, invisible or
// bidirectional code point or one of " * : < > ? \ |, or has a component that is empty, "."
// or "..", ends in a dot or a space, begins with a space, holds "~" and a digit, or whose stem
// (up to the first ".", trailing spaces dropped, lower-cased) is a reserved device name.
// The game-folder code calls this before joining a manifest path to a folder.
[[nodiscard]] ManifestResult<void> validate_file_path(std::string_view path);

// The save declaration against the manifest's platform: the root must exist there, the path
// and every pattern must be made of valid components, at most 32 patterns per list.
[[nodiscard]] ManifestResult<void> validate_saves(const Saves& saves, std::string_view platform);

// Whether `root` names a folder on `platform`: Appdata and Localappdata on "windows-*", Data
// and Config on "linux-*", Home and Documents everywhere.
[[nodiscard]] bool save_root_exists_on(SaveRoot root, std::string_view platform) noexcept;

enum class Wildcards : bool { refused, allowed };

// One component of a save path or pattern: not empty, ".", "..", no trailing dot or space, no
// control character and none of " : < > \ |; "*" and "?" only with Wildcards::allowed.
[[nodiscard]] bool is_valid_pattern_component(std::string_view component,
                                              Wildcards wildcards) noexcept;

// The product slug rule, shared with the trusted-key scopes, the store and the deep links.
using base::is_valid_slug;

// True only when both texts are Semantic Versioning 2.0.0 versions and `candidate` ranks
// strictly higher. Unlike SemVer precedence, build metadata breaks the last tie (none ranks
// below any; numeric identifiers by value, then fewer leading zeros first), so a rebuild
// published as 1.0.0+2 replaces 1.0.0+1 and anti-rollback can still refuse the way back.
[[nodiscard]] bool version_is_newer(std::string_view candidate, std::string_view reference);

// The form every case-insensitive comparison of paths and patterns uses, in the rules, the
// save patterns, the update plans and the install code alike: each code point lowered on its
// own by the Unicode simple mapping (base::text::to_lower), with no locale and no context, so
// "I" is "i" on a Turkish desktop too, U+0130 is "i", and "ΟΣ" and "οσ" are one path, as on
// the case-insensitive drives a library may live on. No normalisation is applied; the rules
// require NFC separately. A text that is not well-formed UTF-8 (a file name from disk need not
// be) has only its ASCII letters lowered and every other byte kept.
[[nodiscard]] std::string lower_case_path(std::string_view text);

}  // namespace vestrilo::manifest
