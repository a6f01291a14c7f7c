// Whole-file replacement of the launcher's local JSON files ("state.json", "progressi.json",
// "telemetry.json", a game folder's ".staging.json" and "ready.json").
//
// write_atomic writes the bytes to a sibling temporary file (the target's extension replaced by
// "tmp"), flushes it to the device, and renames it over the target. The rename is the only step
// that touches the target, so after a failure or a crash at any point a reader finds the old
// content or the new content, never a mix and never a truncated file. What is not promised: the
// folder is not synced after the rename, so after a power cut the old content may come back
// (never a mix); and a temporary file left by a failure is not removed, the next write of the
// same target truncating and reusing it.
//
// The temporary name is fixed per target, so callers must keep writes of one target from
// overlapping: the state under the state lock, the others under their owners' locks or inside
// the one job that owns a game folder. write_atomic itself takes no lock and blocks the calling
// thread for the write and the flush.
//
// The temporary file is opened without following a symbolic link: a link planted under the
// temporary name fails the write instead of redirecting the bytes elsewhere.
//
// Failures are the `Io` alternative of `Error`, the context naming the step:
//   "cartella {folder}"  the parent folder could not be created (with its missing ancestors)
//   "{temporary path}"   the temporary file could not be created or truncated
//   "scrittura"          writing or flushing failed (code "no_space" on a full device)
//   "{target path}"      the rename over the target failed
#pragma once

#include <filesystem>
#include <string_view>

#include "vestrilo/core/error.hpp"

namespace vestrilo::core {

// The target's sibling used while writing: the extension (after the last dot of the file name,
// a leading dot not counting) replaced by "tmp", or ".tmp" appended when there is none.
// "state.json" -> "state.tmp", ".staging.json" -> ".staging.tmp", "ready" -> "ready.tmp".
[[nodiscard]] std::filesystem::path temporary_path(const std::filesystem::path& target);

// Replaces the file at `target` with exactly `bytes` (an empty sequence gives an empty file).
// Creates the parent folder and its ancestors first (0777 before the umask); the file gets
// 0666 before the umask.
[[nodiscard]] Result<void> write_atomic(const std::filesystem::path& target,
                                        std::string_view bytes);

}  // namespace vestrilo::core
