// The two decisions of cloud saves that need the network but not `App` (part of the core
// module `salvataggi`): whether to send the local saves up (`send_saves`), and what to do
// before a launch (`reconcile_before_launch`). The application layer (app/cloud_saves.hpp)
// gives them the sync record and acts on their outcome.
//
// Both compare a fresh scan's fingerprint with the sync record `Allineato` {cloud, impronta}:
// the local saves changed when the fingerprint differs from `impronta`, the cloud changed when
// its current save's `sha256` differs from `cloud`. Equality is byte equality of the texts.
//
// send_saves, in order: a scan (no files: Nothing); the parent, which is the caller's when it
// gives one, else "" without a record, else Nothing when the fingerprint equals the record's,
// else the record's `cloud`; the archive (saves_archive.hpp, on the blocking pool); one PUT.
// The reply:
//   409          the "save" record of the reply: Conflict (a missing or invalid one is
//                `Server` {409, "risposta non valida: {}"}); a body that is no JSON counts as null
//   507          Full, with the reply's "message" text, else "spazio finito"
//   other non-2xx check_response's error (507 is read before it, so it is never `Offline`)
//   2xx          Uploaded {the reply's sha256, this scan's fingerprint}; an unreadable body is
//                `Offline`, a missing or invalid "save" `Server` {status, ...}
//
// reconcile_before_launch: the current cloud record C and a scan L (made whatever C is), then
//   no C, or C.sha256 = R.cloud                                Nothing
//   (no R, or R.cloud != C.sha256) and no local files          slot 0 restored: Restored
//   R.cloud != C.sha256 and L's fingerprint = R.impronta       slot 0 restored: Restored
//   otherwise (both changed, or no record to tell)             Conflict
// which is exactly where the save status reads "to_download" and "conflict".
//
// Blocking on the caller's worker; scans, packing and restores run on the context's pool. No
// lock, no log, no state: the caller keeps what follows from the outcome.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vestrilo/core/error.hpp"
#include "vestrilo/core/saves_api.hpp"
#include "vestrilo/core/state.hpp"

namespace vestrilo::core {

// What an upload ended in, besides an error.
struct UploadNothing {  // nothing to send
    friend bool operator==(const UploadNothing&, const UploadNothing&) = default;
};
struct UploadStored {      // `Uploaded`: the cloud keeps the archive
    std::string cloud;     // the stored save's sha256
    std::string impronta;  // the fingerprint of the files that were packed
    friend bool operator==(const UploadStored&, const UploadStored&) = default;
};
struct UploadConflict {  // the cloud save is not the parent any more
    SaveMeta cloud;
    friend bool operator==(const UploadConflict&, const UploadConflict&) = default;
};
struct UploadFull {  // the account's cloud storage is full
    std::string message;
    friend bool operator==(const UploadFull&, const UploadFull&) = default;
};
using UploadOutcome = std::variant<UploadNothing, UploadStored, UploadConflict, UploadFull>;

[[nodiscard]] Result<UploadOutcome> send_saves(const SaveContext& context, std::string_view token,
                                               const std::optional<std::string>& parent,
                                               const std::optional<std::string>& version,
                                               const std::optional<Allineato>& aligned);

// What the check before a launch found.
struct CheckNothing {  // start on the local saves as they are
    friend bool operator==(const CheckNothing&, const CheckNothing&) = default;
};
struct CheckRestored {     // slot 0 came down
    std::string cloud;     // its sha256
    std::string impronta;  // the fingerprint of the save folder after the restore
    friend bool operator==(const CheckRestored&, const CheckRestored&) = default;
};
struct CheckConflict {  // both sides changed
    SaveMeta cloud;
    friend bool operator==(const CheckConflict&, const CheckConflict&) = default;
};
using SaveCheckOutcome = std::variant<CheckNothing, CheckRestored, CheckConflict>;

[[nodiscard]] Result<SaveCheckOutcome> reconcile_before_launch(
    const SaveContext& context, std::string_view token, const std::optional<Allineato>& aligned);

}  // namespace vestrilo::core
