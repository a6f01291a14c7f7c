// The signed-in session as `App` holds it: the account service's client (core/auth.hpp) with
// the run's credential store, seen through `SessionLink` (links.hpp).
//
// One per run, made at start-up around the `Keychain`; making it reads and writes nothing and
// the session starts without tokens. Everything here passes through to `core::AuthClient`,
// which keeps the locks and says what the restore at start-up and the sign-out do (auth.hpp).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/base/time.hpp>
#include <vestrilo/core/auth.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/http.hpp>
#include <vestrilo/core/session.hpp>

#include "vestrilo/app/links.hpp"

namespace vestrilo::app {

class AccountSession final : public SessionLink {
  public:
    AccountSession(core::LauncherConfig config, core::http::HttpClient http,
                   std::unique_ptr<core::TokenStore> store,
                   std::shared_ptr<const base::time::Clock> clock);

    [[nodiscard]] bool keychain_ok() const override;
    [[nodiscard]] core::Result<std::string> valid_access_token() override;
    [[nodiscard]] core::Result<core::AccountClaims> sign_in(std::string_view language,
                                                            const core::SignInPageTexts& texts,
                                                            core::BrowserOpener& opener) override;
    void cancel_pending_sign_in() override;
    [[nodiscard]] core::Result<std::optional<std::string>> stored_refresh_token() override;
    [[nodiscard]] RestoreOutcome restore_session() override;
    void sign_out_session() override;
    [[nodiscard]] std::optional<std::string> session_subject() override;

    // The client itself, for the sign-in and sign-out commands.
    [[nodiscard]] core::AuthClient& auth() noexcept { return auth_; }

  private:
    core::AuthClient auth_;
};

}  // namespace vestrilo::app
