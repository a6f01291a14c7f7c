// Which files of a save folder belong to a game's saves.
//
// A manifest's `saves` block names the save folder and two lists of glob patterns; this is
// the only place where those patterns are interpreted. The cloud-save code asks
// saves_include_path() for every file it finds in the save folder and for every entry of an
// archive it restores, so upload and restore always agree on what a save is.
//
// The language is small on purpose. A pattern is "/"-separated components; "**" as a whole
// component matches any number of whole components, none included; inside a component "*"
// matches any run of bytes and "?" exactly one byte (a character of several UTF-8 bytes
// needs as many). A pattern that is used up matches whatever lies below, so "saves" covers
// the folder saves and everything in it, and "*.sav" is tested against the first component
// only. Case is ignored on both sides (full Unicode lower-casing, as for manifest paths):
// games write "Save1.SAV" on one system and "save1.sav" on another. `exclude` wins over
// `include`, and an empty `include` means every file.
//
// Matching never backtracks: each level is the two-pointer walk that remembers only the
// last "*" (or "**") and where it was tried, which gives exactly the answers of plain
// recursive backtracking without its exponential worst case. A component costs at most
// (pattern bytes x name bytes) steps and a path at most (pattern components x path
// components) component matches, so a pattern of sixty stars against a 10,000-byte name
// answers at once. The patterns come from a manifest that passed validate_saves (rules.hpp);
// nothing here checks them again, and no input, valid or not, makes any of this misbehave.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <vestrilo/manifest/model.hpp>

namespace vestrilo::manifest {

// True when the file at `path` (relative to the save folder, components joined by "/", no
// leading "/") belongs to the saves.
[[nodiscard]] bool saves_include_path(const Saves& saves, std::string_view path);

// The steps of saves_include_path, public for the tests and for code that matches one list.

// True when at least one pattern, lower-cased, matches `lowered_path` (already lower-cased,
// see lower_case_path in rules.hpp). Empty components stay: a leading, trailing or doubled
// "/" gives one. An empty list matches nothing.
[[nodiscard]] bool any_pattern_matches(std::span<const std::string> patterns,
                                       std::string_view lowered_path);

// True when `pattern` matches the leading components of `path`.
[[nodiscard]] bool glob_match_components(std::span<const std::string_view> pattern,
                                         std::span<const std::string_view> path) noexcept;

// True when the pattern component matches the whole path component, byte for byte.
[[nodiscard]] bool glob_match_segment(std::string_view pattern, std::string_view segment) noexcept;

}  // namespace vestrilo::manifest
