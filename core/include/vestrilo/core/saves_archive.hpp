// A game's saves packed as one zip archive for the cloud (part of the core module
// `salvataggi`).
//
// write_save_archive packs the files of a local scan (saves_scan.hpp), in their order, with the
// deterministic zip writer (base/zip_writer.hpp: one deflate entry per file at level 6, named by
// its `rel`, 1980-01-01 dates, mode 0100644, no extra field, no data descriptor, no folder
// entries), so the same files give the same entries on every computer. Only the files' `rel` and
// `path` are used: the archive holds the content as it is read now, at most 64 MiB of each file
// (the rest is not read and is no error), streamed in blocks of 8 KiB and never held whole. Each
// file is opened without following a link and must be a regular file on its descriptor, so a
// link swapped in after the scan cannot put a file from outside the save folder into the cloud.
// The archive is built in memory and refused when it passes 5 MiB (5,242,880 bytes is
// accepted), the size limit of a cloud save.
//
// Errors (core `Error`), nothing logged, nothing written, no partial archive:
//   the writer refuses an entry or the end   Salvataggi "archivio dei salvataggi: {message}"
//   a file cannot be opened or read          Io "lettura di {rel}"
//   the archive passes 5 MiB                 Salvataggi "salvataggi troppo grandi per il cloud:
//                                            l'archivio supera i 5 MB"
// Blocking, on the calling thread (the blocking pool in practice); no lock, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <vestrilo/core/error.hpp>
#include <vestrilo/core/saves_scan.hpp>

namespace vestrilo::core {

inline constexpr std::size_t kMaxSaveArchiveBytes = 5 * 1024 * 1024;
inline constexpr std::uint64_t kMaxPackedFileBytes = 64ULL * 1024 * 1024;
inline constexpr std::size_t kPackBlock = 8192;
inline constexpr int kSaveDeflateLevel = 6;

// The archive of `saves`.files, or the error above.
[[nodiscard]] Result<std::string> write_save_archive(LocalSaves saves);

// Salvataggi "archivio dei salvataggi: {message}": a zip writer's or reader's failure.
[[nodiscard]] Error save_archive_error(std::string_view message);

}  // namespace vestrilo::core
