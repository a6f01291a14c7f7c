// Where an installed game keeps its saves on this computer: the launcher's half of
// core/saves_location.hpp, which holds the rules; this file gives them the launcher's
// environment and the game's installed manifest.
//
// The launcher's environment lookup answers every name from the process environment (a value
// that is not UTF-8 counts as unset), except "DOCUMENTS": that is the Documents folder as the
// desktop's user-directories file names it (XDG_DOCUMENTS_DIR in "user-dirs.dirs" of the
// configuration folder: XDG_CONFIG_HOME when absolute, else HOME/.config), with only a literal
// "$HOME" prefix expanded (core::user_dirs_entry); none when the file is absent, unreadable or
// names no such folder, so resolve_save_dir falls back to HOME/Documents. The file is read
// following links, since dotfile managers keep the user's configuration as links; at most
// 64 KiB of it (the file is a dozen short lines).
//
// Nothing here creates a folder or fails: every failure means "no usable save location".
#pragma once

#include <optional>
#include <string_view>

#include <vestrilo/app/paths.hpp>
#include <vestrilo/core/saves_location.hpp>

namespace vestrilo::app {

struct App;

// The launcher's lookup over `environment` (which must outlive it).
[[nodiscard]] core::SaveLookup save_lookup(const Environment& environment);

// The save location of an installed game: its folder (game_dir), its installed manifest's
// `saves` block, the folder that block resolves to, and "salvataggi-scorta"/{slug}. None when
// the game is not installed, its manifest cannot be read, it declares no saves, the folder is
// unresolved, or the slug is no product slug.
[[nodiscard]] std::optional<core::SaveLocation> save_location(
    App& app, std::string_view slug, const Environment& environment = system_environment());

}  // namespace vestrilo::app
