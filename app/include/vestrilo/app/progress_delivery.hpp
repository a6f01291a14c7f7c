// The delivery of the pending progress (`App.pending`, core/in_attesa.hpp) to the API, and the
// one way the record reaches "progressi.json" from the application.
//
// upload_progress sends every product pending for the signed-in account (or, signed out, for
// the empty subject) and then those kept under the empty subject, one POST "/v1/me/progress"
// each, strictly in order, with the ticket kept for the entry while the API still honours it
// (core::live_ticket_for: an expired one would have the progress refused for good). What the
// API took (2xx) or refused for good (403, 404, 410 and the other 4xx but 401, 426 and 429:
// WARN "progressi rifiutati dall'API") is removed with its ticket; the rest is kept (INFO
// "progressi da riconsegnare") for the next ended session, the session watcher's retry or the next
// sign-out. With nothing pending at all nothing is asked or written; without an access token
// nothing is sent and nothing logged. After a walk the record is saved, also when nothing changed.
//
// Locks. `App.pending` is held for the whole walk, network requests included, so a journal
// merge, a new ticket or a second delivery waits until the walk and its save are done. The
// access token is asked for before that, never while `App.pending` is held. The caller holds
// no lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/core/in_attesa.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/links.hpp"

namespace vestrilo::app {

// save_pending to `AppPaths.pending_file`; a failure is logged at WARN ("progressi in attesa
// non salvati", field `error`) and otherwise ignored: the record in memory keeps the change and
// is written whole again at the next one. Called with `App.pending` held.
void persist_pending(App& app, const core::InAttesa& record);

void upload_progress(App& app);

// What launch preparation and the session watcher change in `App.pending`, each under the
// lock and followed by persist_pending. The caller holds no lock.
//
// keep_session_ticket: the ticket the API issued for a launch at `taken_at` (Unix seconds, 0
// before the epoch), for the account and product (core::store_ticket, pruning against the
// clock's now).
void keep_session_ticket(App& app, std::string_view account, std::string_view product,
                         const core::Uuid& ticket, std::int64_t taken_at);
// add_pending_progress: a session's progress under the account (none: signed out) and the
// version that ran (core::add_progress). An empty delta changes and writes nothing.
void add_pending_progress(App& app, const std::optional<std::string>& account,
                          std::string_view product, const std::optional<std::string>& version,
                          core::Progressi delta);
// keep_journal_progress: what the progress journal at `journal` holds now, read under the lock
// (core::peek_progress_journal), added as add_pending_progress adds it and saved; the journal
// is deleted only after that save, so that its progress is on disk in one of the two files at
// every moment.
void keep_journal_progress(App& app, const std::optional<std::string>& account,
                           std::string_view product, const std::optional<std::string>& version,
                           const std::filesystem::path& journal);

// The pending progress's link as start-up hands it to `make_app`.
class PendingProgress final : public ProgressLink {
  public:
    void upload_progress(App& app) override;
    void store_ticket(App& app, std::string account, std::string product, core::Uuid ticket,
                      std::int64_t taken_at) override;
};

}  // namespace vestrilo::app
