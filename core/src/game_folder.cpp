/*
 * Looks after a game's folder on disk: measures it, removes it whole or only the launcher's parts,
 * reads the installed manifest, checks relative file paths, and asks the system about free space
 * and running processes. Removal goes from remove_path through remove_tree to remove_contents,
 * which works on open descriptors, with one more attempt after make_tree_writable. Questions about
 * the system go through a MachineProbe, so a caller can pass another one than system_machine(). A
 * ready file in the folder marks a pending switch, and discard_staging then leaves everything in
 * place.
 */
#include "vestrilo/core/game_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include <vestrilo/base/files.hpp>
#include <vestrilo/base/text.hpp>
#include <vestrilo/manifest/rules.hpp>

#include "byte_counts.hpp"
#include "path_components.hpp"
#include "vestrilo/core/atomic_file.hpp"
#include "vestrilo/core/game_folder_status.hpp"

namespace vestrilo::core {

namespace fs = std::filesystem;

namespace {

using detail::saturating_add;

// Follows links, so a link whose target is missing counts as absent. So does a path that cannot be
// examined, for example for lack of permission on a parent folder.
bool present(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

fs::path entry(const fs::path& folder, std::string_view name) {
    return folder / name;
}

using base::files::UniqueFd;

// Lists an open folder; takes the descriptor over. Entries "." and ".." are left out.
template <class Visit>
int for_each_entry(int folder_fd, Visit&& visit) {
    // On success the stream owns the descriptor and closedir closes it. On failure it is still
    // ours, and errno is saved first because close may overwrite it.
    DIR* dir = ::fdopendir(folder_fd);
    if (dir == nullptr) {
        const int number = errno;
        ::close(folder_fd);
        return number;
    }
    int status = 0;
    while (true) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared on each round because the visitor's own system calls may have set it.
        errno = 0;
        const dirent* item = ::readdir(dir);
        if (item == nullptr) {
            status = errno;
            break;
        }
        const std::string_view name(item->d_name);
        if (name == "." || name == "..") continue;
        // The name lies in the stream's buffer and lasts only until the next readdir, so a visitor
        // that keeps it must copy it. The type may be DT_UNKNOWN on file systems that do not
        // report one.
        visit(name, item->d_type);
    }
    ::closedir(dir);
    return status;
}

// Removes what the open folder holds, never following a link: entries are opened relative to
// their folder's descriptor with O_NOFOLLOW, so renaming a folder of the tree into a link
// while we work cannot send the removal elsewhere. The first failure is kept and the walk goes
// on, so a retry has less left to do.
int remove_contents(int folder_fd) {
    // for_each_entry closes the descriptor it is given, so it gets a duplicate; folder_fd stays
    // open for the calls made relative to it and remains the caller's to close.
    const int listing = ::dup(folder_fd);
    if (listing < 0) return errno;
    int first = 0;
    const auto note = [&first](int number) {
        // An entry that vanished in the meantime is already in the wanted state, so ENOENT is not
        // a failure.
        if (first == 0 && number != 0 && number != ENOENT) first = number;
    };
    note(for_each_entry(listing, [&](std::string_view name, unsigned char type) {
        const std::string child(name);
        bool folder = type == DT_DIR;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(folder_fd, child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                note(errno);
                return;
            }
            folder = S_ISDIR(info.st_mode);
        }
        if (folder) {
            const int fd =
                ::openat(folder_fd, child.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                note(errno);
                return;
            }
            const UniqueFd inner(fd);
            // The inner failure is noted before the folder itself is tried. If a file inside gives
            // EACCES, the unlinkat below then fails with ENOTEMPTY, and EACCES, the real cause, is
            // the one kept.
            note(remove_contents(inner.get()));
            if (::unlinkat(folder_fd, child.c_str(), AT_REMOVEDIR) != 0) note(errno);
        } else if (::unlinkat(folder_fd, child.c_str(), 0) != 0) {
            note(errno);
        }
    }));
    return first;
}

// 0, or the errno of the first failure; ENOENT when the path itself is absent.
int remove_tree(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno;
    // A link is removed itself and its target is left alone.
    if (S_ISLNK(info.st_mode)) return ::unlink(path.c_str()) == 0 ? 0 : errno;
    // A plain file is refused with ENOTDIR; remove_entry is the function that accepts files as
    // well.
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    const UniqueFd folder(fd);
    const int inner = remove_contents(folder.get());
    // Success is judged by whether the folder itself goes: once rmdir works nothing is left,
    // whatever was noted inside. If it fails, the inner failure explains more than the ENOTEMPTY
    // it usually leads to.
    if (::rmdir(path.c_str()) != 0) {
        const int number = errno;
        return inner != 0 ? inner : number;
    }
    return 0;
}

// 200,000 files of paths up to 240 bytes, escaped inside the envelope, stay well below this.
constexpr std::size_t kEnvelopeFileLimit = std::size_t{256} << 20;

// A process id as "/proc" names it: optional "+", then decimal digits, at most 2^32 - 1.
std::optional<std::uint32_t> process_number(std::string_view name) {
    if (!base::text::is_valid_utf8(name)) return std::nullopt;
    if (!name.empty() && name.front() == '+') name.remove_prefix(1);
    if (name.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        // The value is at most 2^32 - 1 before this step, so ten times that plus a digit fits
        // easily in 64 bits. "4294967295" is accepted and "4294967296" is refused after its last
        // digit.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

class SystemMachine final : public MachineProbe {
  public:
    std::optional<std::uint64_t> available_bytes(const fs::path& existing) const override {
        // A path with a NUL byte cannot be handed to the kernel; c_str() would cut it short
        // and ask about another path.
        if (existing.native().find('\0') != std::string::npos) return std::nullopt;
        struct statvfs stats {};
        if (::statvfs(existing.c_str(), &stats) != 0) return std::nullopt;
        // f_bavail counts the blocks open to ordinary users, leaving out those reserved for root,
        // in units of f_frsize: 1000 blocks of 4096 bytes make 4,096,000.
        const std::uint64_t blocks = stats.f_bavail;
        const std::uint64_t fragment = stats.f_frsize;
        // Tests by division, since the product itself could wrap around; a product too large for
        // 64 bits is reported as the largest value.
        if (fragment != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / fragment) {
            return std::numeric_limits<std::uint64_t>::max();
        }
        return blocks * fragment;
    }

    std::optional<std::vector<std::string>> process_entries() const override {
        const int fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        std::vector<std::string> names;
        const int status = for_each_entry(
            fd, [&names](std::string_view name, unsigned char) { names.emplace_back(name); });
        // A listing that broke off part way is still used; only one that failed before giving a
        // name counts as unavailable.
        if (status != 0 && names.empty()) return std::nullopt;
        return names;
    }

    std::optional<std::string> process_link(std::uint32_t pid,
                                            std::string_view link) const override {
        const std::string path = "/proc/" + std::to_string(pid) + "/" + std::string(link);
        std::string target(256, '\0');
        while (true) {
            const ssize_t got = ::readlink(path.c_str(), target.data(), target.size());
            if (got < 0) return std::nullopt;
            // readlink adds no terminator and cuts a long target silently, so only a count below
            // the buffer size proves the target is whole. A result of exactly 256 bytes is read
            // again with 512.
            if (static_cast<std::size_t>(got) < target.size()) {
                target.resize(static_cast<std::size_t>(got));
                return target;
            }
            // The target may have been cut short: ask again with more room.
            target.resize(target.size() * 2);
        }
    }

    std::uint32_t own_pid() const override { return static_cast<std::uint32_t>(::getpid()); }
};

}  // namespace

const MachineProbe& system_machine() {
    // Built on the first call, which the language makes thread-safe, and kept until the program
    // ends, so the reference can be stored.
    static const SystemMachine machine;
    return machine;
}

// Adds up the lengths of the regular files, not the disk blocks they occupy. Whatever cannot be
// opened or examined counts as 0, so the total may be too low but a missing folder is no error.
std::uint64_t dir_size(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    // One descriptor is consumed by the listing, while the other serves fstatat during the walk.
    // The original gets its owner before the check, so it is closed even when dup fails.
    const int dir_fd = ::dup(fd);
    const UniqueFd handle(fd);
    if (dir_fd < 0) return 0;
    std::uint64_t total = 0;
    (void)for_each_entry(dir_fd, [&](std::string_view name, unsigned char type) {
        const std::string child(name);
        if (type == DT_DIR) {
            total = saturating_add(total, dir_size(folder / child));
            return;
        }
        if (type != DT_REG && type != DT_UNKNOWN) return;  // links, devices, pipes, sockets
        struct stat info {};
        if (::fstatat(handle.get(), child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (S_ISREG(info.st_mode)) {
            total = saturating_add(total, static_cast<std::uint64_t>(info.st_size));
        } else if (S_ISDIR(info.st_mode)) {
            total = saturating_add(total, dir_size(folder / child));
        }
    });
    return total;
}

std::uint64_t partial_download_bytes(const fs::path& folder) {
    return saturating_add(dir_size(entry(folder, game_folder::kCache)),
                          dir_size(entry(folder, game_folder::kStaging)));
}

bool has_pending_switch(const fs::path& folder) {
    return present(entry(folder, game_folder::kReady));
}

// Absent is success. After a failure the tree is made writable and removed once more, since
// read-only folders block the removal of their entries. If that fails too, the error carries the
// first attempt's errno.
Result<void> remove_path(const fs::path& path) {
    const int first = remove_tree(path);
    if (first == 0 || first == ENOENT) return {};
    make_tree_writable(path);
    const int second = remove_tree(path);
    if (second == 0 || second == ENOENT) return {};
    return fail(Error::io("cancellazione di " + path.string(), IoFailure::from_errno(first)));
}

namespace {

// A file or link is unlinked, a folder removed as a tree; absent is success.
Result<void> remove_entry(const fs::path& path) {
    struct stat info {};
    int number = 0;
    if (::lstat(path.c_str(), &info) != 0) {
        number = errno;
    } else if (S_ISDIR(info.st_mode)) {
        return remove_path(path);
    } else if (::unlink(path.c_str()) != 0) {
        number = errno;
    }
    if (number == 0 || number == ENOENT) return {};
    return fail(Error::io_errno("cancellazione di " + path.string(), number));
}

}  // namespace

Result<void> remove_game_dir(const fs::path& folder) {
    if (!present(folder)) return {};
    auto removed = remove_path(folder);
    // Done after a failed removal too, because part of the folder may already be gone.
    forget_install_status(folder);
    return removed;
}

// Removes only the entries named here, stopping at the first failure, so other files in the folder
// survive and keep the folder itself in place.
Result<void> remove_launcher_entries(const fs::path& folder) {
    if (!present(folder)) return {};
    const fs::path staging_manifest = entry(folder, game_folder::kStagingManifest);
    const fs::path ready = entry(folder, game_folder::kReady);
    const fs::path entries[] = {
        entry(folder, game_folder::kApp),
        entry(folder, game_folder::kManifest),
        entry(folder, game_folder::kStaging),
        staging_manifest,
        base::files::temporary_path(staging_manifest, kLocalFilePolicy.temporary),
        ready,
        base::files::temporary_path(ready, kLocalFilePolicy.temporary),
        entry(folder, game_folder::kCache),
        entry(folder, game_folder::kOld),
    };
    Result<void> removed;
    for (const auto& path : entries) {
        removed = remove_entry(path);
        if (!removed) break;
    }
    if (removed) (void)::rmdir(folder.c_str());  // only an empty folder goes
    forget_install_status(folder);
    return removed;
}

// With a switch pending, the call succeeds without touching anything, because the staged files are
// still needed. Otherwise the staging folder, its manifest and the cache go, and the installed
// game stays.
Result<void> discard_staging(const fs::path& folder) {
    if (has_pending_switch(folder)) return {};
    if (auto removed = remove_path(entry(folder, game_folder::kStaging)); !removed) return removed;
    (void)::unlink(entry(folder, game_folder::kStagingManifest).c_str());
    if (auto removed = remove_path(entry(folder, game_folder::kCache)); !removed) return removed;
    if (!present(entry(folder, game_folder::kApp)) &&
        !present(entry(folder, game_folder::kManifest)) &&
        !present(entry(folder, game_folder::kOld))) {
        // Only an empty folder goes: whatever else lies there is not ours to remove.
        (void)::rmdir(folder.c_str());
    }
    return {};
}

// An empty optional means nothing is installed: no manifest, or no app folder beside it. A
// manifest that is there but cannot be read, parsed or validated is an error, so callers can tell
// a damaged installation from a missing one.
Result<std::optional<manifest::Manifest>> read_installed_manifest(const fs::path& folder) {
    const fs::path file = entry(folder, game_folder::kManifest);
    if (!present(file)) return std::optional<manifest::Manifest>();
    struct stat app {};
    if (::stat(entry(folder, game_folder::kApp).c_str(), &app) != 0 || !S_ISDIR(app.st_mode)) {
        return std::optional<manifest::Manifest>();
    }
    auto bytes = read_envelope_file(file);
    if (!bytes) return fail(Error::io("lettura " + file.string(), IoFailure{bytes.error(), {}}));
    auto envelope = manifest::read_signed_manifest(*bytes);
    if (!envelope) {
        return fail(Error::verification("manifest installato: " + envelope.error().text()));
    }
    auto payload = manifest::read_manifest(envelope->payload);
    if (!payload) {
        return fail(Error::verification("manifest installato: " + payload.error().text()));
    }
    if (auto valid = manifest::validate_manifest(*payload); !valid) {
        return fail(Error::verification(manifest::manifest_error_text(valid.error())));
    }
    return std::optional<manifest::Manifest>(std::move(*payload));
}

// Climbs to the nearest existing ancestor, since the folder may not have been created yet: for
// "/games/new/title" with only "/games" present, the machine is asked about "/games". An empty
// result means the space is unknown, not zero.
std::optional<std::uint64_t> free_space(const fs::path& path, const MachineProbe& machine) {
    std::optional<fs::path> current = path;
    while (current) {
        if (present(*current)) return machine.available_bytes(*current);
        current = detail::parent_of(*current);
    }
    return std::nullopt;
}

bool processes_in_folder(const fs::path& folder, const MachineProbe& machine) {
    std::error_code failure;
    // The links in /proc hold resolved paths, so the folder must be resolved too before they can
    // be compared.
    const fs::path canonical = fs::canonical(folder, failure);
    if (failure) return false;
    const auto entries = machine.process_entries();
    if (!entries) return false;
    const std::uint32_t self = machine.own_pid();
    for (const auto& name : *entries) {
        const auto pid = process_number(name);
        if (!pid || *pid == self) continue;
        // A process counts if its program lies in the folder or if it merely works from there. A
        // link that cannot be read, because the process has ended or belongs to another user, is
        // passed over.
        for (const std::string_view link : {"exe", "cwd"}) {
            const auto target = machine.process_link(*pid, link);
            if (target && detail::starts_with(fs::path(*target), canonical)) return true;
        }
    }
    return false;
}

// Applies the manifest's path rules first, then accepts only plain components, and last looks for
// links on the disk. The file need not exist: the joined path is returned either way.
Result<fs::path> checked_game_path(const fs::path& base, std::string_view relative) {
    if (auto valid = manifest::validate_file_path(relative); !valid) {
        return fail(Error::verification(manifest::manifest_error_text(valid.error())));
    }
    const auto refused = [relative] {
        return fail(Error::verification("percorso non ammesso: " + std::string(relative)));
    };
    fs::path joined = base;
    std::vector<fs::path> below;                   // the joined path after each component
    const fs::path parsed{std::string(relative)};  // the components are views into it
    for (const auto& component : detail::components(parsed)) {
        if (component.kind != detail::Component::normal) return refused();
        joined /= component.text;
        // For base "/g" and relative "a/b.txt" this collects "/g/a" and "/g/a/b.txt". The base
        // itself is not in the list, so it may be reached through a link.
        below.push_back(joined);
    }
    if (!detail::starts_with(joined, base)) return refused();
    for (const auto& step : below) {
        struct stat info {};
        if (::lstat(step.c_str(), &info) != 0) break;  // nothing further down exists either
        if (S_ISLNK(info.st_mode)) return refused();
        if (!S_ISDIR(info.st_mode)) break;
    }
    return joined;
}

void make_tree_writable(const fs::path& path) {
    struct stat info {};
    // Links are left out because chmod would change their target, which may lie outside the tree.
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
    const mode_t bits = info.st_mode & 07777;
    // Applies when no write bit is set at all: 0555 becomes 0755 and 0444 becomes 0644. A folder
    // is changed before it is listed, and its contents after it.
    if ((bits & 0222) == 0) {
        // The owner's write bit alone is enough for the owner to remove the entry; adding
        // write for the group and others would open the tree to every user until it is gone.
        (void)::chmod(path.c_str(), bits | S_IWUSR);
    }
    if (!S_ISDIR(info.st_mode)) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // The names are gathered first so that the folder's descriptor is closed before going deeper;
    // a deep tree then does not hold one open per level.
    std::vector<std::string> names;
    (void)for_each_entry(
        fd, [&names](std::string_view name, unsigned char) { names.emplace_back(name); });
    for (const auto& name : names)
        make_tree_writable(path / name);
}

void set_file_mode(const fs::path& path, bool executable) {
    (void)::chmod(path.c_str(), executable ? 0755 : 0644);
}

tl::expected<void, std::error_code> copy_and_sync(const fs::path& source,
                                                  const fs::path& destination) {
    std::error_code failure;
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, failure);
    if (failure) return tl::unexpected(failure);
    // Reopened because copy_file leaves no descriptor to sync. Reading access is enough, as a sync
    // on Linux covers the file's data whichever descriptor wrote it.
    const int fd = ::open(destination.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(std::error_code(errno, std::generic_category()));
    const UniqueFd file(fd);
    return base::files::sync(file.get());
}

// The limit passed on is 256 << 20, that is 268,435,456 bytes, and a link in place of the file is
// followed.
tl::expected<std::string, std::error_code> read_envelope_file(const fs::path& file) {
    return base::files::read_file(file, kEnvelopeFileLimit, base::files::Links::follow);
}

// Compares the size alone and reads no content. A link does not count, even when its target has
// the right size.
bool has_file_of_size(const fs::path& path, std::uint64_t size) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_size) == size;
}

}  // namespace vestrilo::core
