/*
 * Replaces the saves in a game's folder with those from a zip archive. The archive is read and
 * checked in memory first, then the current saves are copied to a new backup set, and only then
 * are entries written, each through a temporary file and a rename. Old saves that the archive
 * lacks are deleted last, so a failure before the writing starts leaves the save folder as it was.
 * Work below the folder goes through directory descriptors that do not follow links.
 */
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <vestrilo/base/files.hpp>
#include <vestrilo/base/text.hpp>
#include <vestrilo/core/saves_archive.hpp>
#include <vestrilo/core/saves_location.hpp>
#include <vestrilo/core/saves_restore.hpp>
#include <vestrilo/manifest/patterns.hpp>

namespace vestrilo::core {
namespace {

namespace fs = std::filesystem;
namespace files = base::files;

constexpr std::size_t kReadChunk = 64 * 1024;
// Bounds the search for an unused backup stamp, so a crowded backup folder gives an error and not
// an endless loop.
constexpr int kMaxStampTries = 1000;

struct ZipCloser {
    // The archive is only read, so it is discarded; zip_close would be the call that commits
    // changes.
    void operator()(zip_t* archive) const noexcept { ::zip_discard(archive); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* file) const noexcept { ::zip_fclose(file); }
};
using UniqueZip = std::unique_ptr<zip_t, ZipCloser>;
using UniqueZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// An entry that passed the checks: its relative name in UTF-8 with '/' between components, and its
// whole content.
struct Accepted {
    std::string name;
    std::string content;
};

// Returns at least one piece, even for an empty name, so callers may take back() or pop_back()
// without a check. Empty pieces are kept: "a//b" gives "a", "" and "b". The views point into name,
// which must outlive them.
std::vector<std::string_view> pieces_of(std::string_view name) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = name.find('/', start);
        pieces.push_back(name.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return pieces;
        start = slash + 1;
    }
}

fs::path joined(const fs::path& base, std::string_view name) {
    fs::path path = base;
    for (const auto piece : pieces_of(name))
        path /= piece;
    return path;
}

Error link_on_the_way(std::string_view name) {
    return Error::salvataggi(std::string(name) +
                             ": nella cartella dei salvataggi c'e' un collegamento, non ci scrivo");
}

Error backup_failed(std::error_code code) {
    return Error::io("copia di scorta dei salvataggi", IoFailure{code, {}});
}

Error write_failed(std::string_view name, std::error_code code) {
    return Error::io("scrittura di " + std::string(name), IoFailure{code, {}});
}

Error folder_failed(std::string_view name, std::error_code code) {
    return Error::io("cartella di " + std::string(name), IoFailure{code, {}});
}

// Call it straight after the failing system call, before anything else can change errno.
std::error_code last_error() {
    return files::os_error(errno);
}

// ---- Steps 1 to 3: the archive, read whole before anything changes --------------------------

bool accepted_name(std::string_view name, const manifest::Saves& saves) {
    if (name.size() > kMaxEntryNameBytes) return false;
    for (const auto piece : pieces_of(name)) {
        if (!is_valid_save_component(piece)) return false;
    }
    // A name with the temporary suffix is refused because it could be the very file write_entry
    // uses while it writes another entry.
    return manifest::saves_include_path(saves, name) && !is_forbidden_extension(name) &&
           !name.ends_with(kSaveTempSuffix);
}

Error entry_unreadable(std::string_view name, std::string_view why) {
    return Error::io("lettura di " + std::string(name) + " dall'archivio",
                     IoFailure::custom(std::errc::io_error, std::string(why)));
}

// The entry's content to its end, at most `limit` bytes of it (one more than may be taken, so
// that passing the limit shows). libzip checks the CRC-32 at the end of the data but lets a
// stream run past its declared size, so the size is held to the declaration here: never more
// than one byte beyond it is read.
Result<std::string> read_entry(zip_file_t* file, std::string_view name, std::uint64_t declared,
                               std::uint64_t limit) {
    // Asking for one byte past the declaration shows an overlong stream and also makes libzip
    // reach the end of the data, where it checks the CRC. With declared 10 and limit 100, the
    // limit becomes 11. The addition cannot overflow, as declared is below limit.
    if (declared < limit) limit = declared + 1;
    std::string content;
    std::array<char, kReadChunk> buffer{};
    while (content.size() < limit) {
        const auto want = std::min<std::uint64_t>(buffer.size(), limit - content.size());
        const zip_int64_t got = ::zip_fread(file, buffer.data(), want);
        if (got < 0) {
            return fail(entry_unreadable(name, ::zip_error_strerror(::zip_file_get_error(file))));
        }
        if (got == 0) break;
        content.append(buffer.data(), static_cast<std::size_t>(got));
    }
    // Content that fills the limit is not called short: the entry is then larger than the caller's
    // remaining budget, and read_archive reports that through its total.
    if (content.size() != declared && content.size() < limit) {
        return fail(entry_unreadable(name, "less data than the archive declares"));
    }
    if (content.size() > declared) {
        return fail(entry_unreadable(name, "more data than the archive declares"));
    }
    return content;
}

Result<UniqueZip> open_archive(std::string_view archive) {
    zip_error_t error;
    ::zip_error_init(&error);
    // The 0 tells libzip not to free the buffer. It reads from the caller's memory, so archive
    // must outlive the returned handle.
    zip_source_t* source = ::zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (source == nullptr) {
        // The message text may belong to the error object, so it is copied out before
        // zip_error_fini releases it.
        Error failure = save_archive_error(::zip_error_strerror(&error));
        ::zip_error_fini(&error);
        return fail(std::move(failure));
    }
    // On success the archive takes over the source; on failure it still belongs to this function
    // and is freed below.
    zip_t* opened = ::zip_open_from_source(source, ZIP_RDONLY, &error);
    if (opened == nullptr) {
        ::zip_source_free(source);
        Error failure = save_archive_error(::zip_error_strerror(&error));
        ::zip_error_fini(&error);
        return fail(std::move(failure));
    }
    ::zip_error_fini(&error);
    return UniqueZip(opened);
}

Result<std::vector<Accepted>> read_archive(std::string_view archive, const manifest::Saves& saves) {
    auto zip = open_archive(archive);
    if (!zip) return fail(zip.error());
    const zip_int64_t count = ::zip_get_num_entries(zip->get(), 0);
    if (count < 0) return fail(save_archive_error(::zip_strerror(zip->get())));
    // The count includes folders and entries that will be skipped, so it bounds the loop itself,
    // not just what is kept.
    if (static_cast<std::uint64_t>(count) > kMaxArchiveEntries) {
        return fail(Error::salvataggi("archivio con troppi file"));
    }

    std::vector<Accepted> accepted;
    std::unordered_set<std::string> taken;  // accepted names, ASCII-lowered
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // Opened before the name is examined, so an entry that libzip cannot open fails the whole
        // archive even if its name would have been skipped. The handle is declared inside the loop
        // and thus closes before the archive does.
        UniqueZipFile file(::zip_fopen_index(zip->get(), index, 0));
        if (!file) return fail(save_archive_error(::zip_strerror(zip->get())));
        const char* raw = ::zip_get_name(zip->get(), index, ZIP_FL_ENC_RAW);
        if (raw == nullptr) return fail(save_archive_error(::zip_strerror(zip->get())));
        const std::string_view raw_name = raw;
        // Folder entries are skipped; open_parent makes the folders that files need.
        if (raw_name.ends_with('/') || raw_name.ends_with('\\')) continue;

        // UTF-8, else code page 437, which libzip converts when asked to guess.
        std::string name(raw_name);
        if (!base::text::is_valid_utf8(name)) {
            const char* guessed = ::zip_get_name(zip->get(), index, ZIP_FL_ENC_GUESS);
            if (guessed == nullptr) return fail(save_archive_error(::zip_strerror(zip->get())));
            name = guessed;
        }
        if (!accepted_name(name, saves)) continue;
        const std::string folded = base::text::ascii_lower(name);
        // The first of several equal names wins. Case is ignored, because "Save.dat" and
        // "save.dat" would overwrite each other on a file system that ignores it.
        if (taken.contains(folded)) continue;

        zip_stat_t stat;
        ::zip_stat_init(&stat);
        if (::zip_stat_index(zip->get(), index, 0, &stat) != 0 ||
            (stat.valid & ZIP_STAT_SIZE) == 0) {
            return fail(save_archive_error(::zip_strerror(zip->get())));
        }
        // What is left of the budget for all entries together, plus one byte to reveal an excess.
        // total is at most kMaxSaveBytes here, so the limit is at least 1.
        auto content = read_entry(file.get(), name, stat.size, kMaxSaveBytes + 1 - total);
        if (!content) return fail(content.error());
        total += content->size();
        if (total > kMaxSaveBytes) {
            return fail(Error::salvataggi("archivio troppo grande una volta aperto"));
        }
        taken.insert(folded);
        accepted.push_back({std::move(name), std::move(*content)});
    }
    // An empty result must not go further: restore_save_archive would write nothing and then
    // delete every current save as absent from the archive.
    if (accepted.empty()) {
        return fail(Error::salvataggi("l'archivio non contiene salvataggi di questo gioco"));
    }
    return accepted;
}

// ---- Step 6: the backup set -----------------------------------------------------------------

std::string stamp_name(std::int64_t seconds) {
    return fmt::format("{:0{}d}", std::max<std::int64_t>(seconds, 0), kBackupStampDigits);
}

std::int64_t system_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Asked just before a step is carried out; an empty error code lets the step go on, and without a
// hook that is the answer.
std::error_code injected(const RestoreHooks& hooks, RestoreStep step, std::string_view name) {
    return hooks.fault ? hooks.fault(step, name) : std::error_code{};
}

// Copies the save file (opened without following a link, a regular file) to `to`, with its
// permission bits; a file already at `to` is replaced.
Result<void> copy_save_file(const fs::path& from, const fs::path& to) {
    auto source = files::open_regular_file(from, files::Links::refuse);
    if (!source) return fail(backup_failed(source.error()));
    struct stat info {};
    if (::fstat(source->fd.get(), &info) != 0) return fail(backup_failed(last_error()));
    files::UniqueFd target(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!target) return fail(backup_failed(last_error()));
    std::vector<std::uint8_t> buffer(kReadChunk);
    std::error_code write_error;
    const auto read = files::read_chunks(
        source->fd.get(), buffer, files::Interrupted::retry,
        [&](std::span<const std::uint8_t> chunk) {
            // The callback has no way to stop the reading, so after the first write error the
            // remaining chunks are dropped and that error is kept.
            if (write_error) return;
            const auto wrote = files::write_all(
                target.get(), {reinterpret_cast<const char*>(chunk.data()), chunk.size()});
            if (!wrote) write_error = wrote.error();
        });
    if (!read) return fail(backup_failed(read.error()));
    if (write_error) return fail(backup_failed(write_error));
    // Set explicitly because the umask limits the mode given to open, and a file that already
    // existed keeps its old one. Doing it last lets a read-only save be copied, since the
    // descriptor is already open. The mask removes the file type bits.
    if (::fchmod(target.get(), info.st_mode & 07777) != 0) return fail(backup_failed(last_error()));
    return {};
}

// Makes the set folder under the first unused stamp from now on; its name.
Result<std::string> make_backup_set(const fs::path& backup, const RestoreHooks& hooks) {
    if (auto made = files::make_folders(backup, 0777); !made) {
        return fail(backup_failed(made.error()));
    }
    std::int64_t seconds = std::max<std::int64_t>(hooks.now ? hooks.now() : system_now(), 0);
    for (int attempt = 0; attempt < kMaxStampTries; ++attempt, ++seconds) {
        std::string name = stamp_name(seconds);
        // mkdir both tests and claims the name, so two restores in the same second cannot share a
        // set. If 1000 and 1001 exist and the clock says 1000, the set is named for 1002.
        if (::mkdir((backup / name).c_str(), 0777) == 0) return name;
        if (errno != EEXIST) return fail(backup_failed(last_error()));
    }
    return fail(backup_failed(std::make_error_code(std::errc::file_exists)));
}

Result<void> back_up(const LocalSaves& current, const fs::path& backup, const RestoreHooks& hooks) {
    auto set_name = make_backup_set(backup, hooks);
    if (!set_name) return fail(set_name.error());
    const fs::path set = backup / *set_name;
    for (const SaveFile& file : current.files) {
        if (const auto fault = injected(hooks, RestoreStep::backup_copy, file.rel)) {
            return fail(backup_failed(fault));
        }
        const fs::path to = joined(set, file.rel);
        if (auto made = files::make_folders(to.parent_path(), 0777); !made) {
            return fail(backup_failed(made.error()));
        }
        if (auto copied = copy_save_file(file.path, to); !copied) return copied;
    }
    // Runs only after every copy succeeded, so a failed backup does not cost an older set. The new
    // set is passed as the one to keep.
    prune_save_backups(backup, *set_name);
    return {};
}

// ---- Step 7: one entry through its temporary sibling ----------------------------------------

// Whether some path from `dir` (not itself examined) down to the entry's target is a link.
bool link_on_path(const fs::path& dir, std::string_view name) {
    fs::path path = dir;
    for (const auto piece : pieces_of(name)) {
        path /= piece;
        struct stat info {};
        // A component that does not exist yet makes lstat fail and passes; open_parent creates it
        // later.
        if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return true;
    }
    return false;
}

// The entry's parent folder, made and opened piece by piece from the save folder without
// following a link, so nothing swapped in after the check can take the write elsewhere.
Result<files::UniqueFd> open_parent(const fs::path& dir, std::string_view name) {
    if (auto made = files::make_folders(dir, 0777); !made) {
        return fail(folder_failed(name, made.error()));
    }
    // The save folder itself may be a link, so O_NOFOLLOW is missing here and used only for the
    // components below it.
    files::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return fail(folder_failed(name, last_error()));
    auto pieces = pieces_of(name);
    // The last piece is the file name. For "a/b/c.sav" the loop opens a, then b inside it, and
    // returns the descriptor of b.
    pieces.pop_back();
    for (const auto piece : pieces) {
        const std::string component(piece);
        // EEXIST is fine whatever the existing thing is, as the openat below accepts only a real
        // directory.
        if (::mkdirat(folder.get(), component.c_str(), 0777) != 0 && errno != EEXIST) {
            return fail(folder_failed(name, last_error()));
        }
        files::UniqueFd child(::openat(folder.get(), component.c_str(),
                                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) {
            // Saved first, because fstatat may overwrite errno. The second look only chooses the
            // message: a link gets its own, anything else the original error.
            const std::error_code code = last_error();
            struct stat info {};
            if (::fstatat(folder.get(), component.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode)) {
                return fail(link_on_the_way(name));
            }
            return fail(folder_failed(name, code));
        }
        folder = std::move(child);
    }
    return folder;
}

Result<void> write_entry(const fs::path& dir, const Accepted& entry, const RestoreHooks& hooks) {
    if (link_on_path(dir, entry.name)) return fail(link_on_the_way(entry.name));
    auto parent = open_parent(dir, entry.name);
    if (!parent) return fail(parent.error());

    const std::string file_name(pieces_of(entry.name).back());
    // The temporary file sits in the same folder as its target, so the rename stays within one
    // file system and replaces the old save in a single step.
    const std::string temp = file_name + std::string(kSaveTempSuffix);
    // A leftover, or anything planted under the temporary name, goes first; O_EXCL then refuses
    // whatever could not be removed.
    (void)::unlinkat(parent->get(), temp.c_str(), 0);
    if (const auto fault = injected(hooks, RestoreStep::write_entry, entry.name)) {
        return fail(write_failed(entry.name, fault));
    }
    files::UniqueFd out(::openat(parent->get(), temp.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return fail(write_failed(entry.name, last_error()));

    std::error_code failure;
    // Each step runs only if the one before it succeeded. The sync comes before the rename so that
    // a crash cannot leave the final name on content that has not reached the disk.
    if (auto wrote = files::write_all(out.get(), entry.content); !wrote) {
        failure = wrote.error();
    } else if (auto synced = files::sync(out.get()); !synced) {
        failure = synced.error();
    } else if (::close(out.release()) != 0) {
        failure = last_error();
    } else if (::renameat(parent->get(), temp.c_str(), parent->get(), file_name.c_str()) != 0) {
        failure = last_error();
    }
    if (failure) {
        // Closes the descriptor if writing or syncing failed; after release there is nothing left
        // to close.
        out.reset();
        (void)::unlinkat(parent->get(), temp.c_str(), 0);
        return fail(write_failed(entry.name, failure));
    }
    return {};
}

}  // namespace

Result<LocalSaves> restore_save_archive(const fs::path& dir, const manifest::Saves& saves,
                                        std::string_view archive, const fs::path& backup,
                                        const RestoreHooks& hooks) {
    // Both the archive and the list of current saves must be obtained before the first change to
    // the disk. The views in archive are needed only during this call, since the accepted entries
    // own their data.
    auto accepted = read_archive(archive, saves);
    if (!accepted) return fail(accepted.error());
    auto current = collect_saves(dir, saves);
    if (!current) return fail(current.error());

    // With nothing to back up, no set is made, so an empty one cannot push an older backup out.
    if (!current->files.empty()) {
        if (auto backed_up = back_up(*current, backup, hooks); !backed_up) {
            return fail(backed_up.error());
        }
    }
    std::unordered_set<std::string> written;
    for (const Accepted& entry : *accepted) {
        // Stops at the first failure, before any old save is deleted. Entries already renamed into
        // place stay.
        if (auto wrote = write_entry(dir, entry, hooks); !wrote) return fail(wrote.error());
        written.insert(base::text::ascii_lower(entry.name));
    }
    for (const SaveFile& file : current->files) {
        // Names are compared without case, so on a file system that ignores it "Save.dat" is not
        // deleted right after "save.dat" was written over it. A failed unlink is ignored, and the
        // file then appears in the list returned below.
        if (!written.contains(base::text::ascii_lower(file.rel))) (void)::unlink(file.path.c_str());
    }
    return collect_saves(dir, saves);
}

// Works as far as it can: errors are ignored and do not fail the restore. Any folder directly
// under backup counts as a set whatever its name, so unrelated folders should not be put there.
void prune_save_backups(const fs::path& backup, std::string_view keep) {
    std::error_code error;
    fs::directory_iterator listing(backup, error);
    if (error) return;
    std::vector<fs::path> sets;
    std::size_t count = 0;
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        if (error) break;
        std::error_code type_error;
        // The entry's own type: a link to a folder is no set.
        const auto type = listing->symlink_status(type_error).type();
        if (type_error || type != fs::file_type::directory) continue;
        // The kept set is counted but not listed for removal, so it takes up one of the
        // kBackupSetsKept places.
        ++count;
        if (listing->path().filename() == keep) continue;
        sets.push_back(listing->path());
    }
    if (count <= kBackupSetsKept) return;
    // Listing order is unspecified; sorting the stamped names puts the oldest first.
    std::sort(sets.begin(), sets.end());
    // If 5 sets may stay and 7 exist including the kept one, sets holds 6 and the 2 oldest go. The
    // minimum covers a limit of 0, where the count would exceed the list by the kept set.
    const std::size_t remove = std::min(count - kBackupSetsKept, sets.size());
    for (std::size_t i = 0; i < remove; ++i) {
        std::error_code ignored;
        fs::remove_all(sets[i], ignored);
    }
}

}  // namespace vestrilo::core
