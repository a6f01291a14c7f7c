#include "vestrilo/app/session_link.hpp"

#include <utility>

#include <vestrilo/core/sign_in.hpp>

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

core::Result<core::AccountClaims> AccountSession::sign_in(std::string_view language,
                                                          const core::SignInPageTexts& texts,
                                                          core::BrowserOpener& opener) {
    return core::sign_in_flow(auth_, language, texts, opener);
}

void AccountSession::cancel_pending_sign_in() {
    auth_.cancel_pending_sign_in();
}

core::Result<std::optional<std::string>> AccountSession::stored_refresh_token() {
    return auth_.token_store().get();
}

RestoreOutcome AccountSession::restore_session() {
    return auth_.restore_session();
}

void AccountSession::sign_out_session() {
    auth_.sign_out_session();
}

std::optional<std::string> AccountSession::session_subject() {
    return auth_.session_subject();
}

}  // namespace vestrilo::app
