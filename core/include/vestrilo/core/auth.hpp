// The launcher's client of the account service: one per run, built at start-up (building it
// does no input or output) and held by `App` for the whole process.
//
// It owns everything the launcher knows about the signed-in user: the configuration's issuer
// and client id, the shared HTTP client, the discovery document once fetched, the `TokenStore`
// that keeps the refresh token between runs, the in-memory `Session`, the cancellation of a
// sign-in in progress, and the `keychain_ok` flag the overview shows.
//
// Access tokens. `valid_access_token` is the one place that hands out bearer tokens. It holds
// the session lock for its whole run, across the refresh's network requests and the store's
// blocking calls. That is deliberate: callers that find the token about to expire while a
// refresh is under way wait for it and then find the new token, so concurrent callers cause one
// refresh and no refresh token is ever sent twice (a rotating service would treat the second
// use as a replay and revoke the whole grant). The lock is a fair gate, so waiters are served in
// the order they came. A refresh holds it while it waits for the discovery cell's
// initialisation, never the other way round; the discovery fetch takes no other lock.
//
// The restore at start-up and the sign-out hold the same lock for their whole run too. The
// start-up task does not wait for its restore before commands and tasks run, so a caller that
// asks for a token meanwhile would otherwise trade the same stored refresh token a second
// time; and a refresh that raced a sign-out could find the token still stored, between the
// session's removal and the store's delete, and bring the session back after the user left.
// With the lock, whoever comes second waits and finds what the first one left.
//
// A token is refreshed when 60 s or less are left, so that a request never leaves with a token
// that dies on the way. `token_request` itself takes no lock; its callers here hold it. A
// refusal (`Unauthorized`) drops the session and deletes the stored token; every other failure
// keeps both, so a network outage leaves an expired session in place and the next call simply
// tries again.
//
// keychain_ok. True at start; false after a refresh token could not be stored, true again after
// one was. Written and read without a lock: the overview may see a value a moment old.
//
// Secrets. No token, nor any text that contains one, reaches a log line or an error text.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/base/runtime_cancel.hpp>
#include <vestrilo/base/runtime_gate.hpp>
#include <vestrilo/base/runtime_once_cell.hpp>
#include <vestrilo/base/time.hpp>

#include "vestrilo/core/config.hpp"
#include "vestrilo/core/discovery.hpp"
#include "vestrilo/core/error.hpp"
#include "vestrilo/core/http.hpp"
#include "vestrilo/core/session.hpp"

namespace vestrilo::core {

class AuthClient {
  public:
    // The store is owned from here on and used only through its interface. The clock is read
    // for the ID token's expiry (wall time) and the session's (monotonic time).
    AuthClient(LauncherConfig config, http::HttpClient http, std::unique_ptr<TokenStore> store,
               std::shared_ptr<const base::time::Clock> clock);
    AuthClient(const AuthClient&) = delete;
    AuthClient& operator=(const AuthClient&) = delete;
    ~AuthClient();

    [[nodiscard]] const LauncherConfig& config() const noexcept { return config_; }
    [[nodiscard]] const http::HttpClient& http() const noexcept { return http_; }
    [[nodiscard]] const base::time::Clock& clock() const noexcept { return *clock_; }
    // For start-up, which asks it directly whether a token is stored, and for sign-out.
    [[nodiscard]] TokenStore& token_store() const noexcept { return *store_; }

    // ---- Discovery (discovery.cpp) -------------------------------------------------------

    // The checked discovery document, fetched on first use and then kept for the run. Callers
    // that find the cell empty queue at its gate, so one fetch runs at a time; when it
    // succeeds all of them get the one document, when it fails the error goes to that caller
    // alone and the next in line fetches again. No retry or back-off is added here.
    // Failures: `Offline` (request not sent), the mapping of `check_response` (api.hpp) for a
    // status outside 200-299, `Auth` "configurazione OIDC: {}" for a body that cannot be read or
    // decoded, `Auth` "emittente diverso da quello atteso" for another issuer.
    [[nodiscard]] Result<const Discovery*> fetch_discovery() const;

    // ---- Refresh grant (tokens.cpp) ------------------------------------------------------

    // Trades a refresh token at the token endpoint and checks the reply's ID token without a
    // nonce. The session it returns always carries a refresh token: the reply's, or the one
    // sent when the reply has none. Touches neither the session lock nor the store; keeping
    // the result is the caller's work. Failures: discovery's, unchanged; `Offline` when the
    // token endpoint is not an absolute URL with a host or the request is not sent;
    // `read_token_response`'s (tokens.hpp); the ID token check's (id_token.hpp).
    [[nodiscard]] Result<Session> token_request(std::string_view refresh_token) const;

    // Asks the service to revoke a refresh token (RFC 7009) at the discovery document's
    // `revocation_endpoint`; nothing is sent when the document names none. Failures:
    // discovery's, unchanged; `Offline` when the endpoint is not an absolute URL with a host or
    // the request is not sent; `check_response`'s (api.hpp) for a status outside 200-299.
    [[nodiscard]] Result<void> revoke_refresh_token(std::string_view refresh_token) const;

    // ---- Session (session.cpp) -----------------------------------------------------------

    // The current access token; refreshed first, under the session lock, when 60 s or less
    // are left. With no session, the stored refresh token fills the slot. `Unauthorized` when
    // no refresh token is to be had or the service refuses it (then the slot is emptied and the
    // store's token deleted, whatever that deletion answers); any other failure of the store
    // or of the refresh is returned unchanged and leaves the slot as it was. A successful
    // refresh stores the (possibly rotated) refresh token before the new session is installed.
    [[nodiscard]] Result<std::string> valid_access_token();

    // Installs a session from a sign-in or a restore. Its refresh token is stored first,
    // before the lock is taken and before anyone can see the session; a session without one
    // touches neither the store nor `keychain_ok`.
    void set_session(Session session);

    // Stores a refresh token; the outcome shows only in `keychain_ok` and, on failure, in an
    // ERROR "portachiavi: token di rinnovo non salvato". The caller carries on either way,
    // with the session in memory only.
    void store_refresh_token(std::string_view refresh_token);

    // The restore at start-up, under the session lock: the stored refresh token traded for a
    // new session, which is installed (its refresh token stored first). Nothing stored or a
    // store that fails is `NoSession` without a request; a refused token is deleted (whatever
    // the delete answers) and gives `NoSession`; any other failure `RestoreFailed`, the token
    // kept for the next start. Logs nothing.
    [[nodiscard]] RestoreOutcome restore_session();

    // Ends the session. The sign-in in progress is cancelled first; then, under the session
    // lock, the session is taken out, its refresh token (else the stored one) revoked, and the
    // stored token deleted. A revocation that fails costs a WARN "revoca del token non
    // riuscita", a delete that fails an ERROR "portachiavi: token di rinnovo non cancellato";
    // neither stops it.
    void sign_out_session();

    // Empties the slot under the session lock; the store is not touched.
    std::optional<Session> take_session();

    // The subject of the session's account claims, copied under the session lock; none
    // without a session or without claims. Waits for a refresh under way, and sends nothing.
    [[nodiscard]] std::optional<std::string> session_subject();

    [[nodiscard]] bool keychain_ok() const noexcept {
        return keychain_ok_.load(std::memory_order_relaxed);
    }

    // ---- Sign-in in progress -------------------------------------------------------------

    // Puts the cancellation of a new sign-in in the slot and hands back the one it replaces.
    std::optional<base::runtime::CancelSource> replace_pending_sign_in(
        base::runtime::CancelSource source);
    // Takes the pending sign-in's source out of the slot (a finished sign-in clears it).
    std::optional<base::runtime::CancelSource> take_pending_sign_in();
    // Fires the pending sign-in's cancellation, if there is one; the waiting sign-in then ends
    // with `Cancelled`. Never fails.
    void cancel_pending_sign_in();

    // ---- For tests and diagnostics: snapshots, stale as soon as they are returned --------

    // Callers waiting for the session lock.
    [[nodiscard]] std::size_t session_waiting() const noexcept { return session_lock_.waiting(); }
    // Callers waiting for the discovery cell's fetch.
    [[nodiscard]] std::size_t discovery_waiting() const noexcept { return discovery_.waiting(); }

  private:
    // One refresh, with the session lock held by the caller: a refusal empties the slot and
    // the store, a success stores the refresh token and installs the session it points to.
    Result<const Session*> refresh_locked(std::string_view refresh_token);

    LauncherConfig config_;
    http::HttpClient http_;
    // mutable: filling the cell on first use does not change what the client is.
    mutable base::runtime::OnceCell<Discovery> discovery_;
    std::unique_ptr<TokenStore> store_;
    std::shared_ptr<const base::time::Clock> clock_;

    // Guards session_ and is held across refreshes (see the top of this file).
    base::runtime::Gate session_lock_;
    std::optional<Session> session_;

    // Held only to swap or take the source, never across a wait.
    std::mutex pending_mutex_;
    std::optional<base::runtime::CancelSource> pending_sign_in_;

    std::atomic<bool> keychain_ok_{true};
};

}  // namespace vestrilo::core
