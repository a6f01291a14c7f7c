// The install status of a game folder against the product's latest known release: what the
// overview shows for every game, and what the automatic updates read to choose their work.
//
// `game_install_status` reads the disk (the installed manifest and "ready.json") and nothing
// else; it takes no lock and blocks the calling thread for those two reads. The release's
// manifest is the verified one the library sync kept; the installed one is read from the
// folder without checking its signature again (game_folder.hpp says why).
//
// The overview asks for the status of every game each time it is built, and reading and
// checking an installed manifest costs far more than the rest of a game's view. So the status
// is kept in `InstallStatusCache` and computed again only when something it depends on changed:
//   - what the folder says: its "manifest.json", "app" and "ready.json", and the path that
//     leads to the folder. The kernel reports their changes (inotify: a replaced or rewritten
//     file, a folder moved away and another put in its place), so a lookup while nothing
//     changed touches no file at all: on a library of 1,000 games, three stats per game cost
//     several times what the rest of the overview does. Where the notices cannot be complete
//     (network and FUSE file systems, a link on the way, the kernel's watch limit reached) the
//     lookup compares the three files' identities instead: device, inode, size, modification
//     and change times, from one stat each (one when there is no "manifest.json");
//   - the release: known by its manifest digest, so a new release of the library sync counts;
//   - and, explicitly, the launcher's own changes of the folder: the install, the switch,
//     recovery and removal call `forget_install_status` for the folder they changed.
// Through identities, a file rewritten from outside is seen by its new identity: replacing it
// (a new inode) or writing into it (new times) both count, except two same-size rewrites in
// place within one tick of the file system's clock, which nothing the launcher does produces.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <vestrilo/manifest/model.hpp>

#include "vestrilo/core/error.hpp"
#include "vestrilo/core/jobs.hpp"

namespace vestrilo::core {

namespace detail {
class FolderWatch;
struct WatchedFolder;
}  // namespace detail

namespace game_status {
// Nothing installed; the latest release's version and the sum of all its files' sizes (shared
// content counted once per file, so more than a first download fetches), when one is known.
struct NotInstalled {
    std::optional<std::string> version;
    std::optional<std::uint64_t> size;
    friend bool operator==(const NotInstalled&, const NotInstalled&) = default;
};
// Installed, and no newer release is known (an older or equal one included).
struct UpToDate {
    std::string version;
    friend bool operator==(const UpToDate&, const UpToDate&) = default;
};
// Installed, and a newer release is known; the bytes of distinct content the update fetches.
struct UpdateAvailable {
    std::string installed;
    std::string version;
    std::uint64_t download_bytes = 0;
    friend bool operator==(const UpdateAvailable&, const UpdateAvailable&) = default;
};
// Installed, and a fully staged version waits to replace it. Wins over any comparison with the
// latest release: the staged build is what the next switch installs.
struct PendingSwitch {
    std::string installed;
    friend bool operator==(const PendingSwitch&, const PendingSwitch&) = default;
};
}  // namespace game_status

// The alternatives in their declaration order, which is also the order of their JSON "state"
// texts: "not_installed", "up_to_date", "update_available", "pending_switch".
using GameStatus = std::variant<game_status::NotInstalled, game_status::UpToDate,
                                game_status::UpdateAvailable, game_status::PendingSwitch>;

// The status of `folder` against `latest` (none: the library sync has resolved no release).
// The error is read_installed_manifest's.
[[nodiscard]] Result<GameStatus> game_install_status(const std::filesystem::path& folder,
                                                     const manifest::Manifest* latest);

// What a folder's status depends on, as the file system shows it now.
struct FolderIdentity {
    struct File {
        bool present = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        std::int64_t modified_ns = 0;
        std::int64_t changed_ns = 0;
        bool folder = false;
        friend bool operator==(const File&, const File&) = default;
    };
    File manifest;  // "manifest.json"
    File app;       // "app"
    File ready;     // "ready.json"
    friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

// "app" and "ready.json" are left unset (absent) when "manifest.json" is absent: nothing is
// installed then, whatever they are.
[[nodiscard]] FolderIdentity folder_identity(const std::filesystem::path& folder);

// Statuses by folder, safe to share between threads: the lock is held only to look up and
// store and to take the kernel's notices, never while a manifest is read, so two lookups may
// compute the same status at once. Failures are kept too: an unreadable manifest stays
// unreadable until it changes.
class InstallStatusCache {
  public:
    InstallStatusCache();
    ~InstallStatusCache();
    InstallStatusCache(const InstallStatusCache&) = delete;
    InstallStatusCache& operator=(const InstallStatusCache&) = delete;

    // game_install_status of `folder` against `release`'s manifest (none: no release known),
    // after taking the notices of what changed since the last lookup.
    [[nodiscard]] Result<GameStatus> status(const std::filesystem::path& folder,
                                            const ResolvedRelease* release);
    // Takes the notices of what changed, for a run of `status_as_noticed` lookups: one read of
    // the kernel's queue for the whole run instead of one per folder.
    void take_notices();
    // `status` without taking the notices: a change made since the last `take_notices` (or
    // `status`) may be seen only by the next one.
    // The status `status_as_noticed` would give, when that needs no look at the disk: none
    // when it does (nothing kept, or kept for a folder whose notices cannot be complete).
    [[nodiscard]] std::optional<Result<GameStatus>> kept_status(
        std::string_view folder, const ResolvedRelease* release) const;
    [[nodiscard]] Result<GameStatus> status_as_noticed(const std::filesystem::path& folder,
                                                       const ResolvedRelease* release);
    // The next lookup of `folder` reads the disk again.
    void forget(const std::filesystem::path& folder);
    // How many folders are kept; for tests.
    [[nodiscard]] std::size_t size() const;
    // How many lookups read the disk since the cache was made; for tests and benchmarks.
    [[nodiscard]] std::uint64_t reads() const;

  private:
    struct Entry {
        // The watched folder and the generation it was computed at; none: not watched, and
        // `identity` tells.
        const detail::WatchedFolder* watched = nullptr;
        std::uint64_t generation = 0;
        FolderIdentity identity;
        std::optional<std::string> release;  // the manifest digest it was computed against
        Result<GameStatus> status;
    };
    mutable std::mutex lock_;
    std::unique_ptr<detail::FolderWatch> watch_;
    SlugMap<Entry> entries_;  // by the folder's text
    std::uint64_t reads_ = 0;
};

// The process's one cache, which the overview reads through.
[[nodiscard]] InstallStatusCache& install_status_cache();

// `install_status_cache().forget(folder)`: for the operations that change a game folder.
void forget_install_status(const std::filesystem::path& folder);

}  // namespace vestrilo::core
