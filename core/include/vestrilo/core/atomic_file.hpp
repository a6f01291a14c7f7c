// Whole-file replacement of the launcher's local JSON files ("state.json", "progressi.json",
// "telemetry.json", a game folder's ".staging.json" and "ready.json"), with the core `Error`
// texts their callers show and log.
//
// The mechanism is base::files::replace_file (vestrilo/base/files.hpp, docs/files.md): the
// bytes go to a sibling temporary file, are flushed to the device, and the file is renamed over
// the target, so after a failure or a crash at any point a reader finds the old content or the
// new content, never a mix and never a truncated file. This header fixes the policy of these
// files, kLocalFilePolicy:
// - the temporary file is the target with its extension replaced by "tmp" ("state.json" ->
//   "state.tmp"), created or truncated: one left by a failure is not removed, the next write of
//   the same target truncating and reusing it;
// - the file gets 0666 and missing folders 0777, both before the umask;
// - the folder is not synced after the rename, so after a power cut the old content may come
//   back (never a mix).
// The temporary file is opened without following a symbolic link: a link planted under the
// temporary name fails the write instead of redirecting the bytes elsewhere.
//
// The temporary name is fixed per target, so callers must keep writes of one target from
// overlapping: the state under the state lock, the others under their owners' locks or inside
// the one job that owns a game folder. write_atomic itself takes no lock and blocks the calling
// thread for the write and the flush.
//
// Failures are the `Io` alternative of `Error`, the context naming the step:
//   "cartella {folder}"  the parent folder could not be created (with its missing ancestors)
//   "{temporary path}"   the temporary file could not be created or truncated
//   "scrittura"          writing or flushing failed (code "no_space" on a full device)
//   "{target path}"      the rename over the target failed
#pragma once

#include <filesystem>
#include <string_view>

#include <vestrilo/base/files.hpp>

#include "vestrilo/core/error.hpp"

namespace vestrilo::core {

inline constexpr base::files::AtomicPolicy kLocalFilePolicy{
    .temporary = base::files::TemporaryName::extension_replaced,
    .creation = base::files::AtomicPolicy::Creation::replace,
    .mode = 0666,
    .exact_mode = false,
    .folder_mode = 0777,
    .private_folder = false,
    .sync_folder = false,
};

// Replaces the file at `target` with exactly `bytes` (an empty sequence gives an empty file)
// under kLocalFilePolicy.
[[nodiscard]] Result<void> write_atomic(const std::filesystem::path& target,
                                        std::string_view bytes);

}  // namespace vestrilo::core
