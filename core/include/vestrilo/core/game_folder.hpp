// The game folder: what lies in it, how its installed manifest is read, how it is removed, and
// the two questions the install step asks of the machine about it (is there room, does a
// process run from it).
//
// Every product that is installed, or being installed, has one folder (the one `game_dir`
// chooses). Its entries:
//
//   "app"            folder  the live version: the installed manifest's files, plus whatever the
//                            game created there itself (saves, settings)
//   "manifest.json"  file    the signed envelope of the live version, compact JSON
//   ".staging"       folder  the version being assembled, laid out like "app"
//   ".staging.json"  file    the envelope being staged: tells the next install whether
//                            ".staging" belongs to the build it wants
//   "ready.json"     file    the envelope of a fully staged and verified build; its presence
//                            means a switch is due
//   ".cache"         folder  downloaded content objects, named by SHA-256, "{}.part" while
//                            partial
//   ".old"           folder  the previous live version, only during a switch
//
// A folder has an installed version exactly when "app" is a folder and "manifest.json" exists.
// "Exists" means throughout: its metadata can be read following links, so a link to something
// present counts, a dangling or unreadable one does not.
//
// These are plain blocking functions over paths: no state, no lock, no log, run on the
// caller's thread. They do not guard against two callers changing one folder at once; the
// job gate lets only one install run at a time. The two machine reads, free space (statvfs)
// and processes (/proc), go through `MachineProbe`, so tests can put a file system of any
// size and any process table in front of them.
//
// Safety. Removal never follows a symbolic link: a link is removed itself, and a tree is
// walked through descriptors opened without following links, so a link planted inside a game
// folder (by the game, or by anyone sharing the library drive) cannot make the launcher delete
// outside it. A retry after a refused removal only adds the owner's write bit to what it finds
// read-only; nothing is ever made writable for other users. Manifest paths are joined below a
// base only after the manifest rules and a component-by-component check, and a joined path
// whose existing components below the base include a symbolic link is refused, so a link left
// in "app" cannot redirect a write or a launch outside the game.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>
#include <vector>

#include <vestrilo/manifest/model.hpp>

#include "vestrilo/core/error.hpp"

namespace vestrilo::core {

namespace game_folder {
inline constexpr std::string_view kApp = "app";
inline constexpr std::string_view kManifest = "manifest.json";
inline constexpr std::string_view kStaging = ".staging";
inline constexpr std::string_view kStagingManifest = ".staging.json";
inline constexpr std::string_view kReady = "ready.json";
inline constexpr std::string_view kCache = ".cache";
inline constexpr std::string_view kOld = ".old";
}  // namespace game_folder

// What the folder checks read of the machine.
class MachineProbe {
  public:
    virtual ~MachineProbe() = default;

    // Blocks available to unprivileged users times the fragment size, for the file system that
    // holds `existing`; nothing when the statistics cannot be had.
    [[nodiscard]] virtual std::optional<std::uint64_t> available_bytes(
        const std::filesystem::path& existing) const = 0;
    // The names in "/proc", in listing order; nothing when it cannot be listed.
    [[nodiscard]] virtual std::optional<std::vector<std::string>> process_entries() const = 0;
    // The target of the link "/proc/{pid}/{link}"; nothing when it cannot be read (another
    // user's process, one that has ended).
    [[nodiscard]] virtual std::optional<std::string> process_link(std::uint32_t pid,
                                                                  std::string_view link) const = 0;
    [[nodiscard]] virtual std::uint32_t own_pid() const = 0;

  protected:
    MachineProbe() = default;
    MachineProbe(const MachineProbe&) = default;
    MachineProbe& operator=(const MachineProbe&) = default;
};

// The real machine: statvfs, "/proc" and getpid. Stateless, shared by the whole process.
[[nodiscard]] const MachineProbe& system_machine();

// Bytes an unfinished install already has on disk: `dir_size` of ".cache" plus that of
// ".staging", partial objects included.
[[nodiscard]] std::uint64_t partial_download_bytes(const std::filesystem::path& folder);

// Whether "ready.json" exists.
[[nodiscard]] bool has_pending_switch(const std::filesystem::path& folder);

// Removes an unfinished install after a cancel: nothing at all while "ready.json" shows a
// staged build waiting for its switch; otherwise ".staging", ".staging.json" and ".cache", and
// then the folder itself when it is left empty and holds no installed or previous version. The
// error is that of removing ".staging" or ".cache" (".staging.json" may already be gone when
// ".cache" fails).
[[nodiscard]] Result<void> discard_staging(const std::filesystem::path& folder);

// The installed manifest; none when nothing is installed. The signature is not checked again
// (it was when the build was staged, and the file is read only from the product's own folder).
// Errors: `Io` "lettura {manifest.json}" when the file cannot be read; `Verification`
// "manifest installato: {reader's message}" when it is not an envelope holding a manifest;
// `Verification` with the rule's text when a manifest rule refuses it.
[[nodiscard]] Result<std::optional<manifest::Manifest>> read_installed_manifest(
    const std::filesystem::path& folder);

// Succeeds for a folder that does not exist; otherwise `remove_path`, after which the folder's
// cached install status is dropped (game_folder_status.hpp).
[[nodiscard]] Result<void> remove_game_dir(const std::filesystem::path& folder);

// Removes only what the launcher makes in a game folder: the seven entries above and the
// temporary siblings that writing ".staging.json" and "ready.json" leaves after a crash
// (".staging.tmp", "ready.tmp"); then the folder itself when nothing else is left in it. For a
// folder the launcher has no record of: whatever else lies there (a user's own files, another
// program's) stays, and so does the folder. Links are removed themselves, never followed. A
// folder that does not exist is success. Stops at the first entry that cannot be removed, with
// `Io` "cancellazione di {entry}"; the folder's cached install status is dropped either way.
[[nodiscard]] Result<void> remove_launcher_entries(const std::filesystem::path& folder);

// Removes a folder tree or a symbolic link (the link itself). A path that does not exist is
// success. After a refusal the tree is made writable for its owner and removed once more; a
// second refusal is `Io` "cancellazione di {path}" carrying the first failure. A plain file is
// refused (it is not a tree), twice, and so fails.
[[nodiscard]] Result<void> remove_path(const std::filesystem::path& path);

// Free bytes for a write at `path`, asked of the nearest ancestor that exists (the path itself
// included). Nothing when no ancestor exists or the statistics cannot be had; the caller then
// skips its space check.
[[nodiscard]] std::optional<std::uint64_t> free_space(const std::filesystem::path& path,
                                                      const MachineProbe& machine);

// Whether another process runs a program from below `folder` or works in it: its "exe" or its
// "cwd" link points inside the folder's canonical path, component by component (/games/a does
// not contain /games/ab). False when the folder does not resolve or "/proc" cannot be listed;
// processes whose links cannot be read are passed over. A process that starts or ends during
// the scan may be missed or found.
[[nodiscard]] bool processes_in_folder(const std::filesystem::path& folder,
                                       const MachineProbe& machine);

// `base` joined with a manifest path. Refused with `Verification`: the rule's text when the
// manifest path rules refuse `relative`; "percorso non ammesso: {relative}" when a component
// is not a plain name, the result would leave `base`, or a component below `base` that exists
// is a symbolic link.
[[nodiscard]] Result<std::filesystem::path> checked_game_path(const std::filesystem::path& base,
                                                              std::string_view relative);

// Sum of the lengths of the regular files below `folder`; links, devices and the like count 0,
// and so does anything that cannot be listed or read.
[[nodiscard]] std::uint64_t dir_size(const std::filesystem::path& folder);

// Adds the owner's write bit to every entry of the tree that has no write bit at all; links
// are not followed. Never fails: what cannot be changed is left as it is.
void make_tree_writable(const std::filesystem::path& path);

// 0755 for an executable, else 0644; a failure is ignored.
void set_file_mode(const std::filesystem::path& path, bool executable);

// Copies the content and the permission bits to `destination` (created or truncated), then
// flushes it to stable storage. The operating system's error of the first failing step.
[[nodiscard]] tl::expected<void, std::error_code> copy_and_sync(
    const std::filesystem::path& source, const std::filesystem::path& destination);

// The bytes of one of the folder's envelope files ("manifest.json", "ready.json",
// ".staging.json"), read whole. A link is followed, as "exists" is defined above; what it leads
// to must be a regular file, and no larger than an envelope of the largest manifest allowed
// (200,000 files) can be, with room to spare. Errors are base::files' (vestrilo/base/files.hpp).
[[nodiscard]] tl::expected<std::string, std::error_code> read_envelope_file(
    const std::filesystem::path& file);

// Whether `path` itself (not a link's target) is a regular file of exactly `size` bytes.
[[nodiscard]] bool has_file_of_size(const std::filesystem::path& path, std::uint64_t size);

}  // namespace vestrilo::core
