// The local picture of a game's saves: which files of its save folder belong to them, and the
// fingerprint (`impronta`) of their exact content (part of the core module `salvataggi`).
//
// Every cloud-save decision compares this picture with the record of the last alignment, so
// the fingerprint must not depend on anything but the files' names and bytes: the order a
// listing happens to give, the order the files were made in and their modification times all
// leave it alone. It is SHA-256 over, for each file in `rel` order (UTF-8 bytes, a proper
// prefix first, upper-case ASCII before lower-case):
//
//   rel (UTF-8) | 0x00 | size (u64, little-endian) | SHA-256 of the content (32 raw bytes)
//
// with nothing between files or at the end, written as 64 lower-case hexadecimal digits; with
// no file it is the empty text, not the digest of an empty stream.
//
// The walk (collect_saves) enters folders down to 15 levels below the save folder, last in first
// out, and takes a regular file when its path matches the saves block's patterns
// (manifest::saves_include_path) and its extension is not blocked. Names that are not UTF-8,
// that is_valid_save_component refuses, or that end with the restore's temporary suffix are
// passed over, folders alike; so is every link, device, pipe and socket: a link inside the save
// folder is never followed (the save folder itself may be one). The limits of cloud saves, 2,000
// files and 64 MiB, stop the walk as soon as they are passed, before anything is hashed, so an
// oversized folder costs only a listing.
//
// Files are hashed after the walk. Each is opened without following a link and checked to be a
// regular file on the open descriptor (base::files::open_regular_file), so a link or a FIFO
// swapped in after the listing can neither make the scan read a file outside the save folder
// nor stall it. A file's `size` is what was actually read.
//
// Errors (core `Error`), nothing logged, nothing written:
//   a folder cannot be listed                      Io "lettura di {folder}"
//   an entry, its type or its metadata unreadable  Io "lettura dei salvataggi"
//   a selected file cannot be opened or read       Io "lettura di {file path}"
//   a 2,001st selected file                        Salvataggi "salvataggi troppo grandi per il
//                                                  cloud: piu' di 2000 file"
//   more than 64 MiB selected                      ... "salvataggi troppo grandi per il cloud:
//                                                  piu' di 64 MB"
//   the pool's worker fails (scan_local_saves)     Salvataggi "salvataggi: {failure}"
// A save folder that does not exist, or is no folder, is an empty picture, not an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/core/error.hpp>
#include <vestrilo/manifest/model.hpp>

namespace vestrilo::base::runtime {
class BlockingPool;
}  // namespace vestrilo::base::runtime

namespace vestrilo::core {

inline constexpr std::size_t kMaxSaveFiles = 2000;
inline constexpr std::uint64_t kMaxSaveBytes = 64ULL * 1024 * 1024;
inline constexpr int kMaxSaveDepth = 15;
inline constexpr std::size_t kSaveReadBlock = 64 * 1024;

// "salvataggi troppo grandi per il cloud: {}": the one text of every size limit on saves.
[[nodiscard]] Error saves_too_big(std::string_view what);

// One selected file.
struct SaveFile {
    std::string rel;             // relative to the save folder, "/"-joined, as named on disk
    std::filesystem::path path;  // the save folder joined with the components of `rel`
    std::uint64_t size = 0;      // bytes read while hashing

    friend bool operator==(const SaveFile&, const SaveFile&) = default;
};

// One scan of a save folder.
struct LocalSaves {
    // The newest modification time among the files, whole seconds since the epoch; files
    // dated before the epoch do not count; none when no file counts.
    std::optional<std::int64_t> modified;
    std::vector<SaveFile> files;  // sorted by `rel`, bytewise
    std::string impronta;         // fingerprint: 64 lower-case hex digits, empty without files
    std::uint64_t bytes = 0;      // sum of the sizes

    friend bool operator==(const LocalSaves&, const LocalSaves&) = default;
};

// The picture of `dir` for `saves`. Blocking: lists folders and reads every selected file.
[[nodiscard]] Result<LocalSaves> collect_saves(const std::filesystem::path& dir,
                                               const manifest::Saves& saves);

// collect_saves on the blocking pool, waited for; for callers on worker threads.
[[nodiscard]] Result<LocalSaves> scan_local_saves(base::runtime::BlockingPool& pool,
                                                  std::filesystem::path dir, manifest::Saves saves);

// 64 characters of "0123456789abcdef", two per byte, high nibble first.
[[nodiscard]] inline std::string hex_lower(const base::crypto::Sha256Digest& digest) {
    return base::crypto::digest_hex(digest);
}

}  // namespace vestrilo::core
