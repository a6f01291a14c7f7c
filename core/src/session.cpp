// The session slot of `AuthClient`: handing out access tokens, refreshing them under the
// session lock, installing sessions, and storing refresh tokens.

#include "vestrilo/core/session.hpp"

#include <chrono>
#include <string>
#include <utility>

#include <vestrilo/base/log.hpp>

#include "vestrilo/core/auth.hpp"

namespace vestrilo::core {
namespace {

constexpr std::string_view kLogTarget = "vestrilo_launcher_core::session";

// A token with less than this left is refreshed before it is handed out, so that it cannot
// expire between here and the server.
constexpr std::chrono::seconds kRefreshMargin{60};

// The default token never fires: callers of the session lock wait as long as it takes, like
// the callers of an asynchronous mutex.
base::runtime::GatePermit lock_session(base::runtime::Gate& gate) {
    auto permit = gate.acquire(base::runtime::CancelToken{});
    return std::move(*permit);
}

}  // namespace

Result<std::string> AuthClient::valid_access_token() {
    // Held to the end, across the refresh: see auth.hpp for why.
    const auto permit = lock_session(session_lock_);

    if (session_ && clock_->monotonic_now() + kRefreshMargin < session_->expires_at)
        return session_->access_token;

    std::string refresh_token;
    if (session_ && session_->refresh_token) {
        refresh_token = *session_->refresh_token;
    } else {
        auto stored = store_->get();
        if (!stored) return fail(std::move(stored.error()));
        if (!*stored) return fail(Error::unauthorized());
        refresh_token = std::move(**stored);
    }

    auto fresh = refresh_locked(refresh_token);
    if (!fresh) return fail(std::move(fresh.error()));
    return (*fresh)->access_token;
}

RestoreOutcome AuthClient::restore_session() {
    // Held across the refresh like any other, so that a caller asking for a token meanwhile
    // waits for this one instead of sending the same refresh token a second time.
    const auto permit = lock_session(session_lock_);

    auto stored = store_->get();
    if (!stored || !*stored) return NoSession{};
    auto fresh = refresh_locked(**stored);
    if (fresh) return RestoredSession{(*fresh)->claims};
    if (fresh.error().is<errors::Unauthorized>()) return NoSession{};
    return RestoreFailed{std::move(fresh.error())};
}

Result<const Session*> AuthClient::refresh_locked(std::string_view refresh_token) {
    auto fresh = token_request(refresh_token);
    if (!fresh) {
        if (fresh.error().is<errors::Unauthorized>()) {
            // The service refused the token: it will never work again, here or at the next
            // start. Whether the store manages to forget it changes nothing for the caller.
            session_.reset();
            (void)store_->remove();
            return fail(Error::unauthorized());
        }
        // A passing failure: keep what there is, expired or not, and let the next call retry.
        return fail(std::move(fresh.error()));
    }
    // Stored before the session is installed, so that a rotated token is never only in memory
    // while the old one, already spent, is all the store has.
    if (fresh->refresh_token) store_refresh_token(*fresh->refresh_token);
    session_ = std::move(*fresh);
    return &*session_;
}

void AuthClient::set_session(Session session) {
    // Before the lock: the store's calls are slow and nobody needs the session until it is in.
    if (session.refresh_token) store_refresh_token(*session.refresh_token);
    const auto permit = lock_session(session_lock_);
    session_ = std::move(session);
}

void AuthClient::store_refresh_token(std::string_view refresh_token) {
    if (auto stored = store_->set(refresh_token); stored) {
        keychain_ok_.store(true, std::memory_order_relaxed);
    } else {
        base::log::error(kLogTarget, "portachiavi: token di rinnovo non salvato",
                         {{"error", error_text(stored.error())}});
        keychain_ok_.store(false, std::memory_order_relaxed);
    }
}

std::optional<Session> AuthClient::take_session() {
    const auto permit = lock_session(session_lock_);
    return std::exchange(session_, std::nullopt);
}

std::optional<std::string> AuthClient::session_subject() {
    const auto permit = lock_session(session_lock_);
    if (!session_ || !session_->claims) return std::nullopt;
    return session_->claims->subject;
}

void AuthClient::sign_out_session() {
    cancel_pending_sign_in();

    // Held through the revocation and the delete: a refresh or a restore that comes in
    // meanwhile waits, then finds neither a session nor a stored token, instead of trading the
    // token being revoked for a session that outlives the sign-out.
    const auto permit = lock_session(session_lock_);
    const auto taken = std::exchange(session_, std::nullopt);

    std::optional<std::string> refresh_token;
    if (taken && taken->refresh_token) {
        refresh_token = taken->refresh_token;
    } else if (auto stored = store_->get(); stored && *stored) {
        refresh_token = std::move(*stored);
    }
    if (refresh_token) {
        // Best effort: a token the service did not hear about is still forgotten here.
        if (auto revoked = revoke_refresh_token(*refresh_token); !revoked)
            base::log::warn(kLogTarget, "revoca del token non riuscita",
                            {{"error", error_text(revoked.error())}});
    }
    if (auto removed = store_->remove(); !removed)
        base::log::error(kLogTarget, "portachiavi: token di rinnovo non cancellato",
                         {{"error", error_text(removed.error())}});
}

}  // namespace vestrilo::core
