// Change notices for game folders, from the kernel (inotify), so that the install status cache
// can trust what it holds without looking at the disk on every overview.
//
// A folder is watched together with the path that leads to it: the folder itself for its
// "manifest.json", "app" and "ready.json" (created, removed, renamed, written or changed in
// mode), and every existing folder above it for the entry that continues the path (created,
// removed or renamed: a library folder moved away and another put in its place, a link on the
// way pointed elsewhere). A folder that does not exist yet is covered by its deepest existing
// ancestor, which reports the creation of the next component.
//
// Each watched folder has a generation, raised by `drain` for every notice that concerns it;
// a status computed at one generation holds while the folder's generation is the same. A
// lost notice (the kernel's queue overflowed) raises every generation.
//
// The notices are only as complete as the file system: on network and FUSE file systems
// changes made elsewhere are never reported, a link to a file outside the folder reports
// nothing when its target changes, and the kernel's watch limit may be reached. For those
// `watch` answers false and the caller checks the disk itself.
//
// Not thread-safe: the install status cache calls it under its own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vestrilo/core/jobs.hpp"

namespace vestrilo::core::detail {

// One watched folder. Kept, at the same address, for as long as the FolderWatch lives.
struct WatchedFolder {
    std::uint64_t generation = 0;
    // Watches are in place for the whole path and nothing was reported since; cleared by
    // every notice, so that the next `watch` sets up again what the change may have made.
    bool trusted = false;
    // The notices were found unable to tell every change (a link on the way, a network file
    // system, the watch limit): the folder is not set up again on every look, which would cost
    // more system calls than the stats the caller falls back on.
    bool unwatchable = false;
};

class FolderWatch {
  public:
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // A status computed at `generation` holds while `folder->trusted` and its generation is
    // still the same.
    struct Watch {
        const WatchedFolder* folder;
        std::uint64_t generation;
    };

    // Starts watching `folder` (an absolute path) and the path to it, unless it is watched
    // already; its generation, taken before anything of the folder is read, when notices will
    // tell every change; none when they cannot (no inotify, the watch limit, a relative path or
    // one with "..", a network or FUSE file system, a link on the way or among the three names).
    [[nodiscard]] std::optional<Watch> watch(const std::filesystem::path& folder);

    // Reads every notice the kernel queued and raises the generations they concern. One read
    // when nothing happened.
    void drain();

  private:
    // What a kernel watch descriptor reports about.
    struct Watched {
        std::string path;
        bool game_folder = false;  // its three names matter to the folder at `path`
    };

    void raise(const std::string& folder);
    void raise_under(const std::string& path);
    void raise_all();
    int add(const std::string& path, std::uint32_t mask, bool game_folder);

    int fd_ = -1;
    SlugMap<WatchedFolder> folders_;  // by the folder's text; never erased
    std::unordered_map<int, Watched> watches_;
    // Every path on the way to a watched folder (the folder included), with the folders
    // under it: a notice about entry N of a watched folder A concerns the folders under A/N.
    std::unordered_map<std::string, std::vector<std::string>> under_;
};

}  // namespace vestrilo::core::detail
