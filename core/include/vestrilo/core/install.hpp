// The version switch of a game folder (game_folder.hpp lists its entries) and the recovery
// that brings a folder left half-way by a crash, a refused switch or a running game back to a
// consistent state. docs/install.md walks through the states with pictures of the folder.
//
// The switch. A new version is assembled in ".staging" next to the live "app" and announced by
// "ready.json" once verified. `switch_version` renames "app" to ".old", ".staging" to "app",
// moves the files the game wrote into its folder (saves, settings) from ".old" into the new
// "app", and commits by renaming "ready.json" over "manifest.json". Every change is one rename
// or one removal, in that order, so the folder is consistent after a crash at any point: until
// the commit "ready.json" is there and "manifest.json" still describes the previous version (or
// is absent for a first install), and running the switch again picks up where it stopped:
//
//   crash after                         folder holds                     the switch run again
//   nothing yet, or inside the removal  old "app", ".staging",           starts from the start
//     of a leftover ".old"                "ready.json" (what is left       (the leftover goes)
//                                         of ".old")
//   "app" renamed to ".old"             ".old", ".staging", "ready.json" moves ".staging" in,
//                                                                        carries over, commits
//   ".staging" renamed to "app"         new "app", ".old", "ready.json"  carries over what is
//     (or some files carried over)                                       still in ".old", commits
//   the commit                          new "app", "manifest.json",      - ("ready.json" is
//                                         ".old", ".staging.json",        gone; recovery removes
//                                         ".cache"                        ".old")
//
// The carry-over. A file below ".old" (not a link, not a folder) is compared by its key: its
// path below ".old" as text (bytes that are not UTF-8 read as U+FFFD), "\" read as "/", lower-
// cased with the mapping the manifest rules use. It stays in ".old", to go with it, when the
// new manifest lists the key (the new version ships its own copy, whatever the letter case) or
// the old manifest does (a file of the old version the new one dropped). Any other file is the
// game's own and moves to the same path in "app", parent folders made as needed, except when
// something already lies there: a file of the new version is never overwritten.
// Either manifest may be unreadable. Without the old one, files of the old version that the new
// one dropped are carried over as if the game had made them. Without the new one ("ready.json"
// damaged after its verification) the carry-over still runs, guarded by the old manifest and by
// the never-overwrite rule alone: a new file the game happened to write at a path the new
// version now ships stays behind, but no save is ever lost with ".old".
//
// A staged version that vanished. A switch that finds ".old" but neither ".staging" nor "app"
// (both renames of an earlier attempt failed, or ".staging" was removed from outside) cannot
// make the new version live. It removes "ready.json" first and then puts ".old" back as "app":
// the folder is the previous version, installed, and a crash between the two steps leaves
// ".old" alone, which recovery renames back too. Keeping "ready.json" instead would make the
// next recovery commit the new manifest over the old files. The switch then fails (below), and
// ".staging.json" and ".cache" are left for the next install to reuse.
//
// Plain blocking functions over paths: no state, no lock, run on the caller's thread. They do
// not guard against two callers changing one folder at once; the job gate lets only one
// install run at a time, and start-up and the play command recover only folders no job works
// on. Whatever they changed, they drop the folder's cached install status as they return
// (game_folder_status.hpp), so the next overview reads it again. Only the carry-over logs
// (target "vestrilo_launcher_core::install"), one INFO line with the number of files moved;
// failures are for the callers to log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "vestrilo/core/error.hpp"
#include "vestrilo/core/game_folder.hpp"

namespace vestrilo::core {

// Brings `folder` to a consistent state, the first matching row only:
//   the folder does not exist                 nothing
//   "ready.json" exists                       `switch_version`, its result as it is (`Running`
//                                             while the game runs)
//   no "app", ".old" exists                   ".old" renamed to "app" (the previous version
//                                             back); `Io` "ripristino della versione
//                                             precedente" when that fails, ".old" staying
//   "app" and ".old" exist                    ".old" removed; a failure is ignored, the next
//                                             recovery tries again
//   otherwise                                 nothing
// ".staging", ".staging.json" and ".cache" are never touched: whether an interrupted install
// can resume is the next install's decision. Logs nothing of its own; a switch it runs logs
// its carry-over.
[[nodiscard]] Result<void> recover_game_dir(const std::filesystem::path& folder,
                                            const MachineProbe& machine = system_machine());

// Makes the staged version live, as described at the top. Errors, each leaving a folder that
// recovery (or the same call again) completes:
//   `Running`   a process runs from "app" or works in it while ".staging" waits (nothing has
//               been changed), or a rename of "app" or ".staging" was refused for permissions
//   `Io` "cancellazione di {.old}"               a leftover ".old" could not be removed
//   `Io` "passaggio alla versione nuova"         another failure of those renames; when
//               ".staging" could not be moved the previous version is put back as "app"; also
//               a staged version that vanished (with the not-found error), after ".old" was put
//               back
//   `Io` "manifest installato"                   "ready.json" could not be renamed (the commit)
//   `Io` "cancellazione di {ready.json}", `Io` "ripristino della versione precedente"
//               a vanished staged version whose "ready.json" or ".old" could not be set right
// The clean-up after the commit (".staging.json", ".old", ".cache") ignores its failures.
[[nodiscard]] Result<void> switch_version(const std::filesystem::path& folder,
                                          const MachineProbe& machine = system_machine());

// A switch rename refused for permissions (EACCES or EPERM: a game holding the folder, a
// protected folder) is `Running`; any other failure is `Io` "passaggio alla versione nuova"
// carrying the error.
[[nodiscard]] Error switch_io_error(const std::error_code& error);

// The lower-cased file paths of the manifest in the envelope at `file`; none when the file
// cannot be read, is not an envelope, or its payload is not a manifest. Neither rules nor
// signature are checked: the sets only tell the game's files from the versions' files.
[[nodiscard]] std::optional<std::set<std::string>> manifest_file_set(
    const std::filesystem::path& file);

// For tests only: the switch with a call after each change it makes to the folder, so that a
// test can end the process right there (_exit in a forked child) and check what a crash at
// that point leaves. Production code calls `switch_version`.
namespace install_seam {

enum class SwitchStep : std::uint8_t {
    leftover_removed,          // a leftover ".old" removed before "app" takes its place
    app_moved_aside,           // "app" renamed to ".old"
    staging_moved_in,          // ".staging" renamed to "app"
    file_carried,              // one file of the game moved from ".old" into "app"
    committed,                 // "ready.json" renamed to "manifest.json"
    staging_manifest_removed,  // clean-up: ".staging.json"
    old_removed,               // clean-up: ".old"
    cache_removed,             // clean-up: ".cache"
    ready_dropped,             // vanished staged version: "ready.json" removed
    previous_restored,         // vanished staged version: ".old" back as "app"
};

using StepHook = std::function<void(SwitchStep)>;

[[nodiscard]] Result<void> switch_version(const std::filesystem::path& folder,
                                          const MachineProbe& machine, const StepHook& after_step);

}  // namespace install_seam

}  // namespace vestrilo::core
