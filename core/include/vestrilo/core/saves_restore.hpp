// A cloud save restored over a game's save folder, with a backup of what was there (part of the
// core module `salvataggi`).
//
// The archive may come from another computer and another zip writer, so nothing in it is
// trusted. restore_save_archive reads it with libzip from memory and decides everything before
// the disk changes:
//
//   1-2  the archive must open and hold at most 2,000 entries (all of them counted);
//   3    every entry must open (an encrypted one fails the restore, even one that would be
//        skipped); folder entries, names over 240 bytes, names with a piece that
//        is_valid_save_component refuses (so "..", "", backslashes, colons: nothing can leave
//        the save folder), names outside the saves block's patterns, blocked extensions, the
//        temporary suffix and names equal, ignoring ASCII case, to one already accepted are
//        skipped silently; the accepted contents are read whole (CRC-32 and sizes checked by
//        libzip), at most 64 MiB in all;
//   4-5  at least one entry accepted; the current saves scanned (saves_scan.hpp).
//
// Then it writes:
//
//   6    when there were save files, a backup set: "salvataggi-scorta"/{slug}/{stamp}, the stamp
//        the Unix time in whole seconds (0 if negative) with 12 digits, so that names sort as
//        times; a stamp already taken (two restores in one second, a clock set back onto an old
//        set) moves to the next unused one, so a set is never shared and never overwritten. The
//        selected files are copied in with their permission bits. Then the game's sets are
//        pruned to the three newest by name, never removing the set just made, whatever the
//        clock says;
//   7    each accepted entry, in archive order: refused with the link error if any path from the
//        save folder down to the target is a symbolic link (the save folder itself may be one);
//        the folders of its name made one by one, each opened relative to its parent without
//        following a link; its temporary sibling "{name}.vestrilo-tmp" opened through the
//        parent's descriptor with O_CREAT | O_EXCL | O_NOFOLLOW after any leftover at that name
//        is removed, written, flushed, and renamed over the target within that descriptor. So a
//        link planted at the temporary name, or swapped into a folder of the path after the
//        check, can never redirect a write outside the save folder;
//   8    the save files the archive no longer holds (no accepted name equal ignoring ASCII case)
//        removed, best effort; folders and files the scan did not select are never touched;
//   9    the folder scanned again: that scan is the result.
//
// What a failure leaves: in steps 1-5 nothing changed; in step 6 a partial backup set (a set
// like any other from then on) and the save folder untouched; in step 7 the entries before the
// failing one written, the failing one's target as it was and its temporary removed, nothing
// deleted, the backup set complete; in step 9 the files restored and the error returned.
//
// Errors (core `Error`), nothing logged; "{}" is the entry's name:
//   the archive does not open, an entry does not open      Salvataggi "archivio dei salvataggi:
//                                                          {libzip's message}"
//   more than 2,000 entries                                Salvataggi "archivio con troppi file"
//   an accepted entry cannot be read or decompressed       Io "lettura di {} dall'archivio"
//   the accepted contents pass 64 MiB                      Salvataggi "archivio troppo grande
//                                                          una volta aperto"
//   nothing accepted                                       Salvataggi "l'archivio non contiene
//                                                          salvataggi di questo gioco"
//   a backup folder or copy fails                          Io "copia di scorta dei salvataggi"
//   a link on the way to an entry                          Salvataggi "{}: nella cartella dei
//                                                          salvataggi c'e' un collegamento, non
//                                                          ci scrivo"
//   an entry's folder cannot be made                       Io "cartella di {}"
//   the temporary cannot be made, written, flushed, renamed  Io "scrittura di {}"
//   a scan fails                                           that scan's error
//
// Blocking, on the calling thread (the blocking pool in practice); no lock is taken. Nothing
// stops the game from using its saves meanwhile: the callers make sure it does not run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include <vestrilo/core/error.hpp>
#include <vestrilo/core/saves_scan.hpp>
#include <vestrilo/manifest/model.hpp>

namespace vestrilo::core {

inline constexpr std::size_t kMaxArchiveEntries = 2000;
inline constexpr std::size_t kMaxEntryNameBytes = 240;
inline constexpr std::size_t kBackupSetsKept = 3;
inline constexpr std::size_t kBackupStampDigits = 12;

// The two steps that write, for RestoreHooks::fault.
enum class RestoreStep {
    backup_copy,  // step 6: before a save file is copied into the backup set
    write_entry,  // step 7: before an entry's temporary file is created
};

// What a restore asks of the world beyond the files, replaceable by tests.
struct RestoreHooks {
    // Unix time in whole seconds; the system clock when empty.
    std::function<std::int64_t()> now;
    // Asked before each writing step with the file's name (`rel` for a copy, the entry's name
    // for a write); an error code makes that step fail as if the system had refused it.
    std::function<std::error_code(RestoreStep, std::string_view name)> fault;
};

// The saves of `dir` after `archive` was restored over them, or the error above.
[[nodiscard]] Result<LocalSaves> restore_save_archive(const std::filesystem::path& dir,
                                                      const manifest::Saves& saves,
                                                      std::string_view archive,
                                                      const std::filesystem::path& backup,
                                                      const RestoreHooks& hooks = {});

// Keeps the three backup sets of `backup` whose names sort last (the newest), removing the
// others with everything inside them, and never the set named `keep` (the one a restore has
// just made). Only folders count, judged without following links. Best effort: a listing or a
// removal that fails is passed over.
void prune_save_backups(const std::filesystem::path& backup, std::string_view keep = {});

}  // namespace vestrilo::core
