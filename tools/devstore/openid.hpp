// The development store's OpenID Connect provider: what a real account service does for a
// public client on a desktop, and no more.
//
// Endpoints, all on the issuer's own origin (the issuer is a host alone, so discovery sits at
// its root as OpenID Connect Discovery asks):
//   GET  /.well-known/openid-configuration   the discovery document
//   GET  /oauth/jwks                         the key set of the ID tokens (token_signer.hpp)
//   GET  /oauth/authorize                    the sign-in page: a user name and password form
//   POST /oauth/authorize                    the form's answer: a redirect with code and state
//   POST /oauth/token                        the code exchange and the refresh grant
//   POST /oauth/revoke                       revocation of a refresh token (RFC 7009)
//
// One client is registered: the launcher, a public client (no secret; `client_id` in every
// request), whose redirect URIs are the loopback addresses "http://127.0.0.1/auth/callback" and
// "http://[::1]/auth/callback" on any port (RFC 8252 section 7.3): the launcher's listener
// takes whatever port the system gives it. Any other redirect URI is refused on a page of the
// service and never redirected to, and so is an unknown client, because redirecting there would
// hand the browser (and an error with the request's state) to an address nobody registered.
//
// The code exchange requires PKCE with "S256" (RFC 7636): a request without a challenge, or
// with "plain", is refused at the authorization page. Codes live 60 s in memory and are used
// once: the first exchange takes the code out, whatever its outcome.
//
// Refresh tokens rotate: each refresh answers with a new one and the one sent is dead from then
// on ("invalid_grant"). They are kept in "refresh-tokens.json" as SHA-256 digests, so a copy of
// the data folder signs nobody in, and they survive a restart. A refresh token is given only
// when the scope asked for "offline_access".
//
// Refusals of the token and revocation endpoints are RFC 6749 section 5.2 objects
// ({"error", "error_description"}): 401 "invalid_client" for a missing or unknown client id,
// else 400. Token replies carry "Cache-Control: no-store".
//
// Threads: httplib serves each connection on a thread of its pool; the codes and the grants
// each sit behind their own mutex, never held together nor across a file write of the other.
//
// Secrets. Passwords, codes, verifiers and tokens are never logged; the request log (see
// devstore.hpp) writes paths without their query.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/base/time.hpp>

#include "accounts.hpp"
#include "data_folder.hpp"
#include "token_signer.hpp"

namespace vestrilo::devstore {

// The audience of the access tokens: the store API.
inline constexpr std::string_view kApiAudience = "vestrilo-api";

struct ProviderSettings {
    std::string issuer;     // "http://127.0.0.1:{port}": no path, no trailing "/"
    std::string client_id;  // the launcher's
};

class OpenIdProvider {
  public:
    // Loads the refresh grants from the folder. The folder, accounts, signer and clock must
    // outlive the provider.
    OpenIdProvider(const DataFolder& folder, const Accounts& accounts, const TokenSigner& signer,
                   ProviderSettings settings, std::shared_ptr<const base::time::Clock> clock);

    // Adds the endpoints above to the server.
    void mount(httplib::Server& server);

    // The account a request's "Authorization: Bearer" access token names, when the token is
    // one of ours, for the API, and not expired; none otherwise.
    [[nodiscard]] std::optional<Account> bearer_account(const httplib::Request& request) const;

  private:
    struct PendingCode {
        std::string client_id;
        std::string redirect_uri;
        std::string code_challenge;
        std::optional<std::string> nonce;
        std::string scope;
        std::string sub;
        std::chrono::system_clock::time_point expires;
    };
    struct Grant {
        std::string sub;
        std::string client_id;
        std::string scope;
    };

    void authorize_page(const httplib::Request& request, httplib::Response& response) const;
    void authorize_answer(const httplib::Request& request, httplib::Response& response);
    void token(const httplib::Request& request, httplib::Response& response);
    void revoke(const httplib::Request& request, httplib::Response& response);

    // The token reply for an account: access and ID token, and a new refresh token when the
    // scope allows one (stored before it is handed out).
    [[nodiscard]] nlohmann::json issue(const Account& account, const std::string& scope,
                                       const std::optional<std::string>& nonce);
    void save_grants_locked() const;
    [[nodiscard]] std::int64_t now_unix() const;

    const DataFolder& folder_;
    const Accounts& accounts_;
    const TokenSigner& signer_;
    ProviderSettings settings_;
    std::shared_ptr<const base::time::Clock> clock_;

    std::mutex codes_mutex_;
    std::map<std::string, PendingCode> codes_;  // by the code itself; they never reach a file

    mutable std::mutex grants_mutex_;
    std::map<std::string, Grant> grants_;  // by the hex SHA-256 of the refresh token
};

}  // namespace vestrilo::devstore
