// The version switch of a game folder (game_folder.hpp lists its entries) and the recovery
// that brings a folder left half-way by a crash, a refused switch or a running game back to a
// consistent state.
//
// Plain blocking functions over paths: no state, no lock, run on the caller's thread. They do
// not guard against two callers changing one folder at once; the job gate lets only one
// install run at a time, and start-up and the play command recover only folders no job works
// on.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "vestrilo/core/error.hpp"
#include "vestrilo/core/game_folder.hpp"

namespace vestrilo::core {

// Finishes or undoes whatever an interrupted switch left in `folder`. Logs nothing; the
// callers log its failures.
[[nodiscard]] Result<void> recover_game_dir(const std::filesystem::path& folder,
                                            const MachineProbe& machine = system_machine());

// Swaps ".staging" in as "app", keeps the files the game created, and commits by renaming
// "ready.json" to "manifest.json". `Running` while a process runs from "app".
[[nodiscard]] Result<void> switch_version(const std::filesystem::path& folder,
                                          const MachineProbe& machine = system_machine());

// A permission refusal of a switch rename is `Running` (a running game holds the folder);
// any other failure is `Io` "passaggio alla versione nuova".
[[nodiscard]] Error switch_io_error(const std::error_code& error);

// The lower-cased file paths of the manifest in the envelope at `file`; none when it cannot be
// read as one. Neither rules nor signature are checked.
[[nodiscard]] std::optional<std::set<std::string>> manifest_file_set(
    const std::filesystem::path& file);

}  // namespace vestrilo::core
