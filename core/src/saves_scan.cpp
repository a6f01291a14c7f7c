/*
 * Builds a snapshot of a local save folder: the files a manifest accepts, their sizes, the newest
 * modification time and one fingerprint over paths and contents. scan_local_saves hands the job to
 * the blocking pool, where collect_saves feeds folders from a work stack to Walk. The walk only
 * gathers names and enforces the limits; contents are read afterwards, once the list is sorted,
 * because the fingerprint depends on file order.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <memory>
#include <vector>

#include <vestrilo/base/files.hpp>
#include <vestrilo/base/runtime_blocking_pool.hpp>
#include <vestrilo/base/text.hpp>
#include <vestrilo/core/saves_location.hpp>
#include <vestrilo/core/saves_scan.hpp>
#include <vestrilo/manifest/patterns.hpp>

namespace vestrilo::core {
namespace {

namespace fs = std::filesystem;
namespace files = base::files;

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

struct Pending {
    fs::path path;
    std::string prefix;
    int level = 0;
};

Error listing_failed(const fs::path& folder, int number) {
    return Error::io_errno("lettura di " + folder.string(), number);
}

Error entry_failed(int number) {
    return Error::io_errno("lettura dei salvataggi", number);
}

Error file_failed(const fs::path& file, std::error_code code) {
    return Error::io("lettura di " + file.string(), IoFailure{code, {}});
}

// The save folder itself is opened following a link; every folder below it without.
Result<UniqueDir> open_listing(const Pending& folder) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (folder.level > 0 ? O_NOFOLLOW : 0);
    const int fd = ::open(folder.path.c_str(), flags);
    if (fd < 0) return fail(listing_failed(folder.path, errno));
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        // Saved first because close() may overwrite errno. The descriptor is still ours here; once
        // fdopendir() succeeds it belongs to the stream, and closedir() closes it.
        const int number = errno;
        ::close(fd);
        return fail(listing_failed(folder.path, number));
    }
    return UniqueDir(dir);
}

// Applies to folders as well as files, so a skipped folder hides everything below it without an
// error.
bool skipped_name(std::string_view name) {
    return !base::text::is_valid_utf8(name) || !is_valid_save_component(name) ||
           name.ends_with(kSaveTempSuffix);
}

// State of one traversal. list() appends subfolders to work and accepted files to result; total
// sums the sizes seen while listing and serves only the size limit. saves is a reference and must
// outlive the walk.
struct Walk {
    const manifest::Saves& saves;
    std::vector<Pending> work;
    LocalSaves result;
    std::uint64_t total = 0;

    Result<void> list(const Pending& folder) {
        auto dir = open_listing(folder);
        if (!dir) return fail(dir.error());
        const int dir_fd = ::dirfd(dir->get());
        for (;;) {
            // readdir() returns null both at the end and on failure; only an errno cleared
            // beforehand tells the two apart.
            errno = 0;
            const dirent* entry = ::readdir(dir->get());
            if (entry == nullptr) {
                if (errno != 0) return fail(entry_failed(errno));
                return {};
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == ".." || skipped_name(name)) continue;

            unsigned char type = entry->d_type;
            struct stat info {};
            bool have_info = false;
            // Some file systems don't report the type in the directory entry, so it is asked for
            // here, without following links.
            if (type == DT_UNKNOWN) {
                if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    return fail(entry_failed(errno));
                }
                have_info = true;
                // DT_LNK stands for everything that is neither folder nor regular file; the check
                // for DT_REG below then drops it.
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
            }
            std::string rel = folder.prefix + std::string(name);
            if (type == DT_DIR) {
                // The save folder is level 0. Folders at level kMaxSaveDepth are still listed, but
                // their subfolders are left out silently.
                if (folder.level + 1 <= kMaxSaveDepth) {
                    // The prefix carries the relative path down: folder "b" found under prefix
                    // "a/" is queued with "a/b/", so its file "c" becomes "a/b/c".
                    work.push_back({folder.path / name, rel + "/", folder.level + 1});
                }
                continue;
            }
            if (type != DT_REG) continue;
            // Filtered before counting, so excluded files use up neither limit.
            if (!manifest::saves_include_path(saves, rel) || is_forbidden_extension(rel)) continue;
            if (!have_info && ::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                return fail(entry_failed(errno));
            }
            total += static_cast<std::uint64_t>(info.st_size);
            // Tested before the file is added: exactly kMaxSaveFiles files pass and the next one
            // fails the whole scan.
            if (result.files.size() == kMaxSaveFiles)
                return fail(saves_too_big("piu' di 2000 file"));
            if (total > kMaxSaveBytes) return fail(saves_too_big("piu' di 64 MB"));
            // Times before 1970 are ignored; modified stays empty if no accepted file has a later
            // one.
            if (info.st_mtim.tv_sec >= 0) {
                result.modified =
                    std::max<std::int64_t>(result.modified.value_or(0), info.st_mtim.tv_sec);
            }
            // The size is a placeholder until collect_saves has read the file.
            result.files.push_back({std::move(rel), folder.path / name, 0});
        }
    }
};

}  // namespace

Error saves_too_big(std::string_view what) {
    return Error::salvataggi("salvataggi troppo grandi per il cloud: " + std::string(what));
}

Result<LocalSaves> collect_saves(const fs::path& dir, const manifest::Saves& saves) {
    struct stat top {};
    // A folder that is missing or can't be examined counts as having no saves, not as an error.
    if (::stat(dir.c_str(), &top) != 0 || !S_ISDIR(top.st_mode)) return LocalSaves{};

    Walk walk{saves, {{dir, {}, 0}}, {}, 0};
    while (!walk.work.empty()) {
        // Moved out before listing, because list() pushes onto the same vector and could
        // invalidate a reference into it.
        const Pending folder = std::move(walk.work.back());
        walk.work.pop_back();
        if (auto listed = walk.list(folder); !listed) return fail(listed.error());
    }

    LocalSaves result = std::move(walk.result);
    // readdir() gives no fixed order; without sorting, the same files could yield different
    // fingerprints.
    std::sort(result.files.begin(), result.files.end(),
              [](const SaveFile& a, const SaveFile& b) { return a.rel < b.rel; });
    if (result.files.empty()) return result;

    std::vector<std::uint8_t> buffer(kSaveReadBlock);
    base::crypto::Sha256 fingerprint;
    for (SaveFile& file : result.files) {
        // The entry may have been replaced since it was listed, so type and links are checked
        // again on opening.
        auto opened = files::open_regular_file(file.path, files::Links::refuse);
        if (!opened) return fail(file_failed(file.path, opened.error()));
        base::crypto::Sha256 content;
        const auto read = files::read_chunks(opened->fd.get(), buffer, files::Interrupted::retry,
                                             [&](auto chunk) { content.update(chunk); });
        if (!read) return fail(file_failed(file.path, read.error()));
        const auto digest = content.finish();
        if (!digest) return fail(file_failed(file.path, digest.error()));
        // From here on the size is what was actually read, matching the hashed content.
        file.size = *read;

        std::array<std::uint8_t, 8> size{};
        // Least significant byte first, whatever the machine: 258 becomes 2, 1 and six zeros.
        for (std::size_t i = 0; i < size.size(); ++i) {
            size[i] = static_cast<std::uint8_t>(file.size >> (8 * i));
        }
        fingerprint.update(file.rel);
        // The explicit length is needed to hash the NUL itself. No file name can contain one, so
        // it ends the path unambiguously; size and digest have fixed lengths, so neighbouring
        // fields can't run together.
        fingerprint.update(std::string_view("\0", 1));
        fingerprint.update(size);
        fingerprint.update(*digest);
    }
    result.bytes = 0;
    for (const SaveFile& file : result.files)
        result.bytes += file.size;
    const auto impronta = fingerprint.finish();
    if (!impronta) return fail(Error::salvataggi("salvataggi: " + impronta.error().message()));
    result.impronta = hex_lower(*impronta);
    return result;
}

Result<LocalSaves> scan_local_saves(base::runtime::BlockingPool& pool, fs::path dir,
                                    manifest::Saves saves) {
    // The task owns its copies of the folder and rules, and an exception leaving the pool becomes
    // an ordinary error.
    try {
        return pool.run(
            [dir = std::move(dir), saves = std::move(saves)] { return collect_saves(dir, saves); });
    } catch (const std::exception& failure) {
        return fail(Error::salvataggi(std::string("salvataggi: ") + failure.what()));
    }
}

}  // namespace vestrilo::core
