#include "folder_watch.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "path_components.hpp"
#include "vestrilo/core/game_folder.hpp"

namespace vestrilo::core::detail {

namespace {

// The three names a folder's install status rests on.
bool status_name(std::string_view name) {
    return name == game_folder::kManifest || name == game_folder::kApp ||
           name == game_folder::kReady;
}

constexpr std::uint32_t kPathMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kFolderMask = kPathMask | IN_MODIFY | IN_CLOSE_WRITE;
constexpr std::uint32_t kGone = IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

// File systems whose changes made on another machine (or by a FUSE daemon) raise no notice
// here: a folder on one of them is checked on the disk every time.
bool reports_every_change(const std::string& path) {
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFF534D42UL:  // CIFS
        case 0xFE534D42UL:  // SMB2
        case 0x65735546UL:  // FUSE
        case 0x01021997UL:  // 9P
        case 0x00C36400UL:  // Ceph
        case 0x5346414FUL:  // AFS
        case 0x47504653UL:  // GPFS
        case 0x013111A8UL:  // IBRIX
        case 0x0BD00BD0UL:  // Lustre
            return false;
        default:
            return true;
    }
}

std::string child_of(const std::string& folder, std::string_view name) {
    std::string child = folder;
    if (child.back() != '/') child += '/';
    child += name;
    return child;
}

}  // namespace

FolderWatch::FolderWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

int FolderWatch::add(const std::string& path, std::uint32_t mask, bool game_folder) {
    const int wd = ::inotify_add_watch(fd_, path.c_str(), mask | IN_MASK_ADD);
    if (wd < 0) return -errno;
    auto [at, added] = watches_.try_emplace(wd, Watched{path, game_folder});
    if (!added) {
        // The same folder reached by two paths (a bind mount): its notices would name only
        // one of them.
        if (at->second.path != path) return -EXDEV;
        at->second.game_folder = at->second.game_folder || game_folder;
    }
    return wd;
}

std::optional<FolderWatch::Watch> FolderWatch::watch(const std::filesystem::path& folder) {
    if (fd_ < 0) return std::nullopt;
    std::vector<std::string> prefixes;  // "/", "/a", "/a/b", ... the folder last
    for (const Component& part : components(folder)) {
        switch (part.kind) {
            case Component::root:
                prefixes.emplace_back("/");
                break;
            case Component::normal:
                if (prefixes.empty()) return std::nullopt;
                prefixes.push_back(child_of(prefixes.back(), part.text));
                break;
            case Component::current:
            case Component::parent:
                return std::nullopt;
        }
    }
    if (prefixes.size() < 2) return std::nullopt;

    // Known by its path as the notices name it, whatever way the caller wrote it ("a//b/").
    const std::string key = prefixes.back();
    auto [at, fresh] = folders_.try_emplace(key);
    WatchedFolder& entry = at->second;
    if (fresh) {
        for (std::size_t i = 1; i < prefixes.size(); ++i)
            under_[prefixes[i]].push_back(key);
    } else if (entry.trusted) {
        return Watch{&entry, entry.generation};
    } else if (entry.unwatchable) {
        return std::nullopt;
    }

    // Watched from the root down, before anything is read: a change from here on raises the
    // generation handed out now. A link on the way is not followed by the notices of what lies
    // beyond it (its target's own parents can move), so a path through one is not trusted.
    bool trusted = true;
    std::string deepest;
    for (std::size_t i = 0; i < prefixes.size() && trusted; ++i) {
        const bool last = i + 1 == prefixes.size();
        struct stat info {};
        if (::lstat(prefixes[i].c_str(), &info) != 0) {
            // Missing: the folder above reports when it appears.
            if (errno != ENOENT && errno != ENOTDIR) trusted = false;
            break;
        }
        if (!S_ISDIR(info.st_mode)) {
            trusted = !S_ISLNK(info.st_mode);
            break;
        }
        const int wd = add(prefixes[i], last ? kFolderMask : kPathMask, last);
        if (wd == -ENOENT || wd == -ENOTDIR) break;
        if (wd < 0) trusted = false;
        deepest = prefixes[i];
    }
    if (trusted && deepest == key) {
        for (const std::string_view name :
             {game_folder::kManifest, game_folder::kApp, game_folder::kReady}) {
            struct stat info {};
            const std::string file = child_of(key, name);
            if (::lstat(file.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) trusted = false;
        }
    }
    if (trusted && (deepest.empty() || !reports_every_change(deepest))) trusted = false;
    entry.trusted = trusted;
    entry.unwatchable = !trusted;
    if (!trusted) return std::nullopt;
    return Watch{&entry, entry.generation};
}

void FolderWatch::raise(const std::string& folder) {
    if (const auto found = folders_.find(folder); found != folders_.end()) {
        ++found->second.generation;
        // Set up again at the next look: the change may have made or replaced a folder on the
        // way, which the watches in place do not cover.
        found->second.trusted = false;
    }
}

void FolderWatch::raise_under(const std::string& path) {
    const auto found = under_.find(path);
    if (found == under_.end()) return;
    for (const std::string& folder : found->second)
        raise(folder);
}

void FolderWatch::raise_all() {
    for (auto& [path, folder] : folders_) {
        ++folder.generation;
        folder.trusted = false;
    }
}

void FolderWatch::drain() {
    if (fd_ < 0) return;
    alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const char* name_at = buffer.data() + at + sizeof(inotify_event);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if ((event.mask & IN_Q_OVERFLOW) != 0) {
                raise_all();
                continue;
            }
            const auto watched = watches_.find(event.wd);
            if (watched == watches_.end()) continue;
            const Watched& w = watched->second;
            if ((event.mask & kGone) != 0) {
                // The watched folder itself went away or moved: whatever was below it must be
                // looked at and watched again.
                if (w.path == "/") {
                    raise_all();
                } else {
                    raise_under(w.path);
                }
                if ((event.mask & IN_IGNORED) != 0) watches_.erase(watched);
                continue;
            }
            if (event.len == 0) continue;
            const std::string_view name(name_at, ::strnlen(name_at, event.len));
            if (w.game_folder && status_name(name)) raise(w.path);
            raise_under(child_of(w.path, name));
        }
    }
}

}  // namespace vestrilo::core::detail
