// The library sync: the account's library and product cards into the state, the latest
// genuine release of every product into `App.latest_releases`, and the update notices.
//
// Run by the start-up task's loop, the sign-in command, and the task the settings command
// starts after a change of language; several may overlap, each write under its own lock, the
// later one winning. It never fails: every failure is absorbed as below, and it answers
// nothing.
//
// In order, each step finished before the next begins, requests one at a time:
//   1. An access token. Refused (`Unauthorized`): while signed in ("online" or "offline") the
//      account is reset as expired; any other failure: `App.online` false. Either way the
//      releases are still resolved, without a token (content network only).
//   2. GET "/v1/me/library" with the token. `Unauthorized` resets the account as expired
//      whatever the sign-in shows; another failure is INFO "libreria non aggiornata" {error}
//      with `App.online` false and the cached library kept. A library read sets `App.online`.
//   3. The library's products of kind "game" or "app" (exactly), in the API's order, each with
//      its product card in the page's language (no token); a card that cannot be had leaves
//      the entry with the library's title and no card. A slug that is not a product slug is
//      dropped, WARN "libreria: nome di prodotto non valido" {slug, quoted and escaped}, before
//      it reaches a request, a file name or the state.
//   4. The cached library replaced whole; with a session subject the account's subject filled
//      in when missing (a stored one kept), the library preferences bound to it, and it becomes
//      the library's owner. Saved; a sign-in "offline" becomes "online".
//   5. The overview emitted.
//   6. Each product of the library, then each installed game not in it (by slug), resolved
//      against its anti-rollback floor (`State.known`). A release accepted raises the floor,
//      which is saved before the release is kept, shown or acted on, so a crash cannot leave a
//      lower floor on disk than what the launcher already acted on; the floor is never lowered,
//      even by a run that overlapped another. A release refused as not genuine or as a
//      rollback is ERROR "versione rifiutata" {slug, error} and the game's `CommandError`,
//      which a later success does not remove. Any other failure leaves what was known.
//   7. Saved, the overview emitted.
//   8. While signed in, and unless automatic updates may run now (they will install it), each
//      owned game with an update available that has neither a job nor a paused download is
//      announced once per product and version (`UpdateAvailable`), also across restarts: the
//      mark is saved in "state.json" before the notice goes.
//
// Locks: each of `state`, `sign_in`, `latest_releases` and `job_errors` is taken alone for a
// short section; none is held across a request, a save, an overview or a notice. The session's
// subject is copied under the session's own lock.
#pragma once

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/links.hpp"

namespace vestrilo::app {

inline constexpr std::string_view kInvalidLibrarySlug = "libreria: nome di prodotto non valido";

void sync_library(App& app, Desktop& desktop);

// The link start-up hands to `App`.
class LibrarySync final : public LibraryLink {
  public:
    void sync_library(App& app, Desktop& desktop) override;
};

}  // namespace vestrilo::app
