// The signed-in session as `App` holds it: the account service's client (core/auth.hpp) with
// the run's credential store, seen through `SessionLink` (links.hpp).
//
// One per run, made at start-up around the `Keychain`; making it reads and writes nothing and
// the session starts without tokens. Everything here passes through to `core::AuthClient`,
// which keeps the locks (auth.hpp says which and why), except the restore at start-up:
//
// `restore_session` trades the stored refresh token for a new session once, at start-up. It
// asks the store for the token itself: nothing stored, or a store that fails, is `NoSession`
// and nothing is sent. Otherwise one refresh at the token endpoint, outside the session lock
// (`AuthClient::token_request`), and then:
//   - success: the session is installed with `set_session`, which stores its (possibly
//     rotated) refresh token first; `RestoredSession` with its account claims, none when the
//     reply carried no ID token;
//   - `Unauthorized`, the service refused the token: the stored token is deleted (whatever the
//     delete answers) and the outcome is `NoSession`;
//   - any other failure (no network, a server error, a discovery or ID-token fault):
//     `RestoreFailed`; the token stays stored for the next start.
// Nothing is logged; no token reaches an error text.
#pragma once

#include <memory>
#include <optional>
#include <string>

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
    void cancel_pending_sign_in() override;
    [[nodiscard]] core::Result<std::optional<std::string>> stored_refresh_token() override;
    [[nodiscard]] RestoreOutcome restore_session() override;

    // The client itself, for the sign-in and sign-out commands.
    [[nodiscard]] core::AuthClient& auth() noexcept { return auth_; }

  private:
    core::AuthClient auth_;
};

}  // namespace vestrilo::app
