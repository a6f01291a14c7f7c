#include "vestrilo/app/session_link.hpp"

#include <utility>

namespace vestrilo::app {

AccountSession::AccountSession(core::LauncherConfig config, core::http::HttpClient http,
                               std::unique_ptr<core::TokenStore> store,
                               std::shared_ptr<const base::time::Clock> clock)
    : auth_(std::move(config), std::move(http), std::move(store), std::move(clock)) {}

bool AccountSession::keychain_ok() const {
    return auth_.keychain_ok();
}

core::Result<std::string> AccountSession::valid_access_token() {
    return auth_.valid_access_token();
}

void AccountSession::cancel_pending_sign_in() {
    auth_.cancel_pending_sign_in();
}

core::Result<std::optional<std::string>> AccountSession::stored_refresh_token() {
    return auth_.token_store().get();
}

RestoreOutcome AccountSession::restore_session() {
    auto stored = auth_.token_store().get();
    if (!stored || !*stored) return NoSession{};

    auto session = auth_.token_request(**stored);
    if (session) {
        auto claims = session->claims;
        auth_.set_session(std::move(*session));
        return RestoredSession{std::move(claims)};
    }
    if (session.error().is<core::errors::Unauthorized>()) {
        // A refused token will never be accepted again: forget it, so that the next start
        // does not send it once more.
        (void)auth_.token_store().remove();
        return NoSession{};
    }
    return RestoreFailed{std::move(session.error())};
}

}  // namespace vestrilo::app
