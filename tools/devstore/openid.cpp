/*
 * Serves the OpenID Connect code flow with PKCE for one public client, and identifies accounts
 * from the access tokens it issued. The browser gets a sign-in form, whose answer becomes a
 * short-lived code on a redirect; the token endpoint trades that code, or a refresh token, for a
 * new set of tokens made by `issue`. Pending codes live in memory under `codes_mutex_`, so a
 * restart forgets them, while refresh grants sit under `grants_mutex_` and are written to the data
 * folder at each change. `mount` must run before the server can answer any of this.
 */
#include "openid.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>
#include <vector>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/encoding.hpp>
#include <vestrilo/base/text.hpp>
#include <vestrilo/core/sign_in_page.hpp>
#include <vestrilo/core/url.hpp>

#include "web.hpp"

namespace vestrilo::devstore {

namespace encoding = base::encoding;
namespace crypto = base::crypto;

namespace {

constexpr std::string_view kCallbackPath = "/auth/callback";
// Compared with the parsed host as text, so the IPv6 form needs its brackets and the name
// "localhost" is refused.
constexpr std::array<std::string_view, 2> kLoopbackHosts = {"127.0.0.1", "[::1]"};
constexpr std::array<std::string_view, 4> kScopes = {"openid", "profile", "email",
                                                     "offline_access"};
// Counted from the moment the form is answered. A code made at 12:00:00 still works at exactly
// 12:01:00 and is refused after that, since both checks ask for `expires < now`.
constexpr auto kCodeLifetime = std::chrono::seconds{60};
// Also sent to the client as `expires_in`, so the token's `exp` and the reply agree.
constexpr std::int64_t kAccessTokenSeconds = 900;
constexpr std::int64_t kIdTokenSeconds = 600;
constexpr std::string_view kGrantsFile = "refresh-tokens.json";
// `bearer_account` verifies against this type, while id tokens are signed under the other one;
// keeping the two different tells the two kinds of token apart.
constexpr std::string_view kAccessTokenType = "at+jwt";
constexpr std::string_view kIdTokenType = "JWT";

// Makes codes, refresh tokens and access token ids from 32 random bytes, which is 256 bits. A
// failing random source throws, because going on would hand out the encoding of an all-zero array.
std::string random_secret() {
    std::array<std::uint8_t, 32> bytes{};
    if (!crypto::random_bytes(bytes)) throw std::runtime_error("random source failed");
    return encoding::base64url_encode(bytes);
}

// Gives the key under which a refresh token is kept in `grants_`. Issuing, refreshing and revoking
// must all hash the same way, or a stored grant is never found again.
std::string sha256_hex(std::string_view text) {
    return crypto::digest_hex(crypto::sha256(crypto::bytes_of(text)).value());
}

// RFC 8252 section 7.3: the registered loopback address on any port. The address must be
// written exactly as its parsed form (no user information, no default port spelled out, no
// case games) and carry neither query nor fragment.
bool is_registered_redirect(std::string_view redirect_uri) {
    // The comparison with the parsed text refuses spellings that the parser would normalise, so
    // the address stored with the code and the one the token endpoint compares are the same
    // string.
    const auto url = core::Url::parse(redirect_uri);
    if (!url || url->text() != redirect_uri || url->scheme() != "http") return false;
    if (url->query() || url->fragment() || url->path() != kCallbackPath) return false;
    if (std::find(kLoopbackHosts.begin(), kLoopbackHosts.end(), url->host()) ==
        kLoopbackHosts.end()) {
        return false;
    }
    const std::string port = url->port() ? ":" + std::to_string(*url->port()) : "";
    return redirect_uri == "http://" + url->host() + port + std::string(kCallbackPath);
}

// Splits the scope at single spaces and refuses it at the first unknown item. An empty scope, a
// doubled space or a trailing space yields an empty item and so is refused, while a repeated item
// is accepted. The two flags are written only when the result is true.
bool known_scope(std::string_view scope, bool& offline, bool& openid) {
    std::set<std::string_view> seen;
    for (std::size_t start = 0; start <= scope.size();) {
        // With "openid email" the first pass finds the space at 6 and takes "openid", then starts
        // at 7; the second finds none, takes "email" up to the size 12 and sets `start` to 13,
        // which ends the loop.
        const auto end = std::min(scope.find(' ', start), scope.size());
        const auto item = scope.substr(start, end - start);
        if (std::find(kScopes.begin(), kScopes.end(), item) == kScopes.end()) return false;
        seen.insert(item);
        start = end + 1;
    }
    offline = seen.contains("offline_access");
    openid = seen.contains("openid");
    return true;
}

// RFC 7636 section 4.1: 43 to 128 unreserved characters.
bool is_verifier(std::string_view verifier) {
    return verifier.size() >= 43 && verifier.size() <= 128 &&
           std::all_of(verifier.begin(), verifier.end(), [](char c) {
               // `isalnum` is undefined for negative values, which a plain `char` above 127 can
               // be, hence the cast.
               return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                      c == '_' || c == '~';
           });
}

// Writes an error reply in the JSON form OAuth clients expect. It only fills in the response, so
// the caller must return straight after it.
void oauth_error(httplib::Response& response, int status, std::string_view error,
                 std::string_view description) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(
        nlohmann::json{{"error", error}, {"error_description", description}}.dump(),
        "application/json");
}

// The first checks of the token and revocation endpoints: a form body, each parameter once,
// and the one public client, which authenticates by naming itself.
bool refused_client(const Params& params, const ProviderSettings& settings,
                    httplib::Response& response) {
    // True means that the refusal is already written and the handler must return. The shape of the
    // body is checked first, so that the client id is read only from a form in which no parameter
    // is repeated.
    if (!params.form || !params.single) {
        oauth_error(response, 400, "invalid_request",
                    "a form body with each parameter once is required");
        return true;
    }
    if (params.get("client_id") != settings.client_id) {
        oauth_error(response, 401, "invalid_client", "unknown client");
        return true;
    }
    return false;
}

// Redirects the browser back to the client: `pairs` appended to a redirect URI that has
// already been found registered (and so has no query of its own).
void redirect_back(httplib::Response& response, const std::string& redirect_uri,
                   std::vector<std::pair<std::string, std::string>> pairs) {
    // Callers must have passed `redirect_uri` through `is_registered_redirect`; otherwise this
    // would send the browser, and perhaps a code, to an address of the requester's choosing. The
    // pairs are form-encoded, so a `state` holding "&" or "=" comes back intact.
    response.status = 302;
    response.set_header("Location", redirect_uri + "?" + encoding::form_encode_pairs(pairs));
    response.set_header("Cache-Control", "no-store");
}

}  // namespace

OpenIdProvider::OpenIdProvider(const DataFolder& folder, const Accounts& accounts,
                               const TokenSigner& signer, ProviderSettings settings,
                               std::shared_ptr<const base::time::Clock> clock)
    : folder_(folder),
      accounts_(accounts),
      signer_(signer),
      settings_(std::move(settings)),
      clock_(std::move(clock)) {
    // No stored file means a new data folder, and the provider starts without grants.
    const auto stored = folder_.load(kGrantsFile);
    if (!stored) return;
    try {
        // The field names must match those `save_grants_locked` writes. A missing or wrongly typed
        // field throws out of the loop and becomes a `DataError` naming the file, so a damaged
        // file stops the start instead of silently signing users out.
        for (const auto& entry : stored->at("grants")) {
            grants_[entry.at("token_sha256")] = {entry.at("sub"), entry.at("client_id"),
                                                 entry.at("scope")};
        }
    } catch (const nlohmann::json::exception& failure) {
        throw DataError((folder_.root() / kGrantsFile).string() + ": " + failure.what());
    }
}

std::int64_t OpenIdProvider::now_unix() const {
    // Floors to whole seconds, the unit of `iat` and `exp`. A token issued at 1000.9 gets `iat`
    // 1000 and `exp` 1900, and is refused from 1900.0 on, so it lives a little under its 900
    // seconds.
    return std::chrono::floor<std::chrono::seconds>(clock_->wall_now()).time_since_epoch().count();
}

void OpenIdProvider::mount(httplib::Server& server) {
    const std::string& issuer = settings_.issuer;
    // Clients find the endpoints through this document, so its paths must match the routes
    // registered below and its lists what the handlers accept.
    const nlohmann::json discovery = {
        {"issuer", issuer},
        {"authorization_endpoint", issuer + "/oauth/authorize"},
        {"token_endpoint", issuer + "/oauth/token"},
        {"revocation_endpoint", issuer + "/oauth/revoke"},
        {"jwks_uri", issuer + "/oauth/jwks"},
        {"response_types_supported", {"code"}},
        {"grant_types_supported", {"authorization_code", "refresh_token"}},
        {"subject_types_supported", {"public"}},
        {"id_token_signing_alg_values_supported", {"EdDSA"}},
        {"scopes_supported", kScopes},
        {"claims_supported",
         {"iss", "sub", "aud", "exp", "iat", "nonce", "preferred_username", "email", "name"}},
        {"code_challenge_methods_supported", {"S256"}},
        {"token_endpoint_auth_methods_supported", {"none"}},
        {"revocation_endpoint_auth_methods_supported", {"none"}},
    };
    // The text is made once here and moved into the handler, so requests share no mutable state.
    // The key set below is likewise fixed at mounting.
    server.Get("/.well-known/openid-configuration",
               [text = discovery.dump()](const httplib::Request&, httplib::Response& response) {
                   response.set_content(text, "application/json");
               });
    server.Get("/oauth/jwks", [text = signer_.jwks().dump()](const httplib::Request&,
                                                             httplib::Response& response) {
        response.set_content(text, "application/json");
    });
    // These handlers keep `this`, so the provider must stay alive and in place for as long as the
    // server may call them.
    server.Get("/oauth/authorize",
               [this](const httplib::Request& request, httplib::Response& response) {
                   authorize_page(request, response);
               });
    server.Post("/oauth/authorize",
                [this](const httplib::Request& request, httplib::Response& response) {
                    authorize_answer(request, response);
                });
    server.Post("/oauth/token", [this](const httplib::Request& request,
                                       httplib::Response& response) { token(request, response); });
    server.Post("/oauth/revoke",
                [this](const httplib::Request& request, httplib::Response& response) {
                    revoke(request, response);
                });
}

namespace {

// The authorization request's checks, shared by the page and the form's answer. A refusal that
// may not go back to the client becomes a page here (`page` set); one that may, a redirect.
struct AuthorizationCheck {
    // True keeps the error on a page of this server; false sends it to the client's redirect URI.
    // An empty `error` means that the request passed.
    bool page = false;
    std::string error;
    std::string description;
};

AuthorizationCheck check_authorization(const Params& params, const ProviderSettings& settings) {
    // The order matters: until the client and the redirect URI have been accepted, a refusal has
    // to stay on a page, because there is no address yet that may receive a redirect. From
    // `response_type` on, the address is known to be registered and errors go back to the client.
    if (!params.single) return {true, "invalid_request", "a parameter is given twice"};
    if (params.get("client_id") != settings.client_id) {
        return {true, "invalid_client", "unknown client"};
    }
    if (!is_registered_redirect(params.get("redirect_uri"))) {
        return {true, "invalid_request", "redirect_uri is not registered for this client"};
    }
    if (params.get("response_type") != "code") {
        return {false, "unsupported_response_type", "only the code flow is offered"};
    }
    bool offline = false;
    bool openid = false;
    // Asking for "profile email" fails here although both items are known, because `openid` is
    // required; "openid offline_access" passes and later earns a refresh token.
    if (!known_scope(params.get("scope"), offline, openid) || !openid) {
        return {false, "invalid_scope",
                "the scope must be openid with profile, email, "
                "offline_access"};
    }
    if (params.get("code_challenge").empty()) {
        return {false, "invalid_request", "code challenge required"};
    }
    // The method must be named explicitly. RFC 7636 reads a missing one as "plain", which the
    // token endpoint does not offer, as it compares a SHA-256 digest.
    if (params.get("code_challenge_method") != "S256") {
        return {false, "invalid_request", "transform algorithm not supported"};
    }
    return {};
}

// Refuses the request the way the check says: on a page, or back to the client.
bool refused(const AuthorizationCheck& check, const Params& params, httplib::Response& response) {
    // Like `refused_client`, a true result means that the response is complete and the caller must
    // return.
    if (check.error.empty()) return false;
    if (check.page) {
        html_page(response, 400, "Sign-in refused",
                  "<p>This sign-in request cannot be served: " +
                      base::text::escape_markup(check.description) + ".</p>");
        return true;
    }
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"error", check.error}, {"error_description", check.description}};
    // The client matches the answer to its request by `state`, so it goes back on errors too, but
    // only when it was sent.
    if (params.has("state")) pairs.emplace_back("state", params.get("state"));
    redirect_back(response, params.get("redirect_uri"), std::move(pairs));
    return true;
}

// The parameters that the form takes along as hidden fields, so that its answer repeats the whole
// request. One left out here is lost between the page and the post: without "nonce", the id token
// would carry none and a client that sent one would reject it.
constexpr std::array<std::string_view, 9> kCarried = {
    "client_id",      "redirect_uri",          "response_type", "scope",     "state",
    "code_challenge", "code_challenge_method", "nonce",         "ui_locales"};

void sign_in_form(httplib::Response& response, const Params& params, bool failed) {
    std::string body;
    if (failed) body += "<p class=\"error\">Wrong user name or password.</p>";
    body += "<form method=\"post\" action=\"/oauth/authorize\">";
    for (const auto name : kCarried) {
        if (!params.has(name)) continue;
        // These values come from the request's query, so they are escaped before they enter the
        // attribute; a quote in `state` would otherwise end it and change the page.
        body += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" +
                base::text::escape_markup(params.get(name)) + "\">";
    }
    // Cancel carries `formnovalidate` because the browser would otherwise insist on the two
    // required fields before sending the refusal.
    body +=
        "<label>User name <input name=\"username\" autocomplete=\"username\" required "
        "autofocus></label>"
        "<label>Password <input name=\"password\" type=\"password\" "
        "autocomplete=\"current-password\" required></label>"
        "<button name=\"action\" value=\"allow\">Sign in</button>"
        "<button name=\"action\" value=\"deny\" formnovalidate>Cancel</button></form>";
    html_page(response, failed ? 401 : 200, "Sign in to Vestrilo", body);
}

}  // namespace

void OpenIdProvider::authorize_page(const httplib::Request& request,
                                    httplib::Response& response) const {
    const Params params = query_params(request);
    // Checked before the form is shown, so that a user is not asked for a password for a request
    // that cannot succeed.
    if (refused(check_authorization(params, settings_), params, response)) return;
    sign_in_form(response, params, false);
}

void OpenIdProvider::authorize_answer(const httplib::Request& request,
                                      httplib::Response& response) {
    const Params params = form_params(request);
    // The hidden fields come back from the browser and may have changed, so the whole request is
    // checked again rather than assumed to be the one the page accepted.
    if (refused(check_authorization(params, settings_), params, response)) return;
    std::vector<std::pair<std::string, std::string>> pairs;
    if (params.get("action") == "deny") {
        pairs = {{"error", "access_denied"}, {"error_description", "the user said no"}};
    } else {
        const auto account = accounts_.sign_in(params.get("username"), params.get("password"));
        // A failed sign-in shows the form again with the same hidden fields, so the user can retry
        // without the launcher starting over. No code has been made at this point.
        if (!account) return sign_in_form(response, params, true);
        std::string code = random_secret();
        {
            // Requests run on several threads, so clearing out old codes and adding the new one
            // happen under one lock. The clearing keeps abandoned sign-ins from piling up, as a
            // code is otherwise removed only when it is presented.
            const std::lock_guard lock(codes_mutex_);
            const auto now = clock_->wall_now();
            std::erase_if(codes_, [now](const auto& entry) { return entry.second.expires < now; });
            std::optional<std::string> nonce;
            if (params.has("nonce")) nonce = params.get("nonce");
            // The code is bound to the client, redirect URI and challenge of this request; `token`
            // compares all three before it issues anything.
            codes_[code] = {params.get("client_id"),      params.get("redirect_uri"),
                            params.get("code_challenge"), std::move(nonce),
                            params.get("scope"),          account->sub,
                            now + kCodeLifetime};
        }
        pairs = {{"code", std::move(code)}};
    }
    if (params.has("state")) pairs.emplace_back("state", params.get("state"));
    redirect_back(response, params.get("redirect_uri"), std::move(pairs));
}

// Builds the reply for both grant types: an access token for the API, an id token for the client
// and, with `offline_access`, a new refresh token. It takes `grants_mutex_` itself, so a caller
// must have released it, as `token` does.
nlohmann::json OpenIdProvider::issue(const Account& account, const std::string& scope,
                                     const std::optional<std::string>& nonce) {
    const std::int64_t now = now_unix();
    nlohmann::json access = {
        {"iss", settings_.issuer},          {"sub", account.sub},    {"aud", kApiAudience},
        {"client_id", settings_.client_id}, {"scope", scope},        {"iat", now},
        {"exp", now + kAccessTokenSeconds}, {"jti", random_secret()}};
    nlohmann::json id = {{"iss", settings_.issuer},      {"sub", account.sub},
                         {"aud", settings_.client_id},   {"iat", now},
                         {"exp", now + kIdTokenSeconds}, {"preferred_username", account.username},
                         {"email", account.email},       {"name", account.name}};
    // Present only for a code whose request sent a nonce; a refresh passes none, so its id token
    // has no such claim.
    if (nonce) id["nonce"] = *nonce;
    nlohmann::json reply = {{"access_token", signer_.sign(kAccessTokenType, access)},
                            {"token_type", "Bearer"},
                            {"expires_in", kAccessTokenSeconds},
                            {"id_token", signer_.sign(kIdTokenType, id)},
                            {"scope", scope}};
    bool offline = false;
    bool openid = false;
    if (known_scope(scope, offline, openid) && offline) {
        std::string refresh = random_secret();
        {
            const std::lock_guard lock(grants_mutex_);
            // Only the digest is stored. The token itself leaves in this reply and cannot be read
            // back from the data folder.
            grants_[sha256_hex(refresh)] = {account.sub, settings_.client_id, scope};
            // Saved before the reply is sent, so a token the client receives is still known after
            // a restart.
            save_grants_locked();
        }
        reply["refresh_token"] = std::move(refresh);
    }
    return reply;
}

// Writes the whole list anew from the map. The caller must hold `grants_mutex_`, or another thread
// could change the map during the loop or save an older list over a newer one.
void OpenIdProvider::save_grants_locked() const {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [digest, grant] : grants_) {
        list.push_back({{"token_sha256", digest},
                        {"sub", grant.sub},
                        {"client_id", grant.client_id},
                        {"scope", grant.scope}});
    }
    folder_.save(kGrantsFile, {{"grants", std::move(list)}});
}

void OpenIdProvider::token(const httplib::Request& request, httplib::Response& response) {
    const Params params = form_params(request);
    if (refused_client(params, settings_, response)) return;
    const std::string& grant_type = params.get("grant_type");
    std::optional<Account> account;
    std::string scope;
    std::optional<std::string> nonce;
    if (grant_type == "authorization_code") {
        if (params.get("code").empty() || params.get("redirect_uri").empty() ||
            params.get("code_verifier").empty()) {
            return oauth_error(response, 400, "invalid_request",
                               "code, redirect_uri and code_verifier are required");
        }
        // The code is taken out of the map before anything about it is checked, so it works once
        // at most: a wrong verifier or redirect URI uses it up too, and of two simultaneous
        // requests only one finds it.
        std::optional<PendingCode> pending;
        {
            const std::lock_guard lock(codes_mutex_);
            if (auto found = codes_.find(params.get("code")); found != codes_.end()) {
                pending = std::move(found->second);
                codes_.erase(found);
            }
        }
        const std::string& verifier = params.get("code_verifier");
        if (!pending || pending->expires < clock_->wall_now() ||
            pending->client_id != params.get("client_id") ||
            pending->redirect_uri != params.get("redirect_uri")) {
            return oauth_error(response, 400, "invalid_grant",
                               "the code is unknown, used, expired or not this client's");
        }
        // The client sent the digest of its verifier with the sign-in request and shows the
        // verifier itself only now, so a code picked up from the redirect is of no use without it.
        const auto challenge = crypto::sha256(crypto::bytes_of(verifier)).value();
        if (!is_verifier(verifier) ||
            encoding::base64url_encode(challenge) != pending->code_challenge) {
            return oauth_error(response, 400, "invalid_grant",
                               "the code verifier does not match the challenge");
        }
        account = accounts_.find(pending->sub);
        scope = pending->scope;
        nonce = pending->nonce;
    } else if (grant_type == "refresh_token") {
        if (params.get("refresh_token").empty()) {
            return oauth_error(response, 400, "invalid_request", "refresh_token is required");
        }
        std::optional<Grant> grant;
        {
            const std::lock_guard lock(grants_mutex_);
            auto found = grants_.find(sha256_hex(params.get("refresh_token")));
            // The form's client id already equals the configured one, but a stored grant may come
            // from a run with another `--client-id`. Such a grant is refused and left in place.
            if (found != grants_.end() && found->second.client_id == params.get("client_id")) {
                grant = std::move(found->second);
                grants_.erase(found);  // rotation: the token sent is dead from here on
                // Saved inside the lock, so that a restart cannot bring the used token back.
                // `issue` then adds its successor with the same scope; if the account is gone, the
                // grant is used up all the same.
                save_grants_locked();
            }
        }
        if (!grant) {
            return oauth_error(response, 400, "invalid_grant",
                               "the refresh token is unknown, used or revoked");
        }
        account = accounts_.find(grant->sub);
        scope = grant->scope;
    } else if (grant_type.empty()) {
        return oauth_error(response, 400, "invalid_request", "grant_type is required");
    } else {
        return oauth_error(response, 400, "unsupported_grant_type",
                           "only authorization_code and refresh_token are offered");
    }
    // Codes and grants hold only the subject, so the account is looked up afresh and may no longer
    // exist.
    if (!account) return oauth_error(response, 400, "invalid_grant", "the account is gone");
    response.set_header("Cache-Control", "no-store");
    response.set_header("Pragma", "no-cache");
    response.set_content(issue(*account, scope, nonce).dump(), "application/json");
}

void OpenIdProvider::revoke(const httplib::Request& request, httplib::Response& response) {
    const Params params = form_params(request);
    if (refused_client(params, settings_, response)) return;
    const std::string& token = params.get("token");
    if (token.empty()) return oauth_error(response, 400, "invalid_request", "token is required");
    {
        // Finding, erasing and saving share one lock, so that a refresh running at the same time
        // either wins the grant or finds it gone.
        const std::lock_guard lock(grants_mutex_);
        if (auto found = grants_.find(sha256_hex(token));
            found != grants_.end() && found->second.client_id == params.get("client_id")) {
            grants_.erase(found);
            save_grants_locked();
            response.status = 200;
            return;
        }
    }
    // Access tokens are self-contained and cannot be revoked (token_signer.hpp): say so, as
    // RFC 7009 section 2.2.1 provides, rather than pretend.
    if (signer_.verify(kAccessTokenType, token)) {
        return oauth_error(response, 400, "unsupported_token_type",
                           "access tokens expire on their own");
    }
    // An unknown or already revoked token: the RFC's answer is a plain success.
    response.status = 200;
}

// Turns the `Authorization` header into an account, or nothing when a check fails. An absent
// header reads as empty and fails the length test, as does "Bearer " with no token after it; the
// scheme is matched with exactly this capital letter and one space.
std::optional<Account> OpenIdProvider::bearer_account(const httplib::Request& request) const {
    const std::string header = request.get_header_value("Authorization");
    constexpr std::string_view kScheme = "Bearer ";
    if (header.size() <= kScheme.size() || !header.starts_with(kScheme)) return std::nullopt;
    const auto claims =
        signer_.verify(kAccessTokenType, std::string_view(header).substr(kScheme.size()));
    // A good signature is not enough: the key outlives restarts, so a token from a run on another
    // port verifies but names another issuer. `exp` is tested for presence and type before it is
    // read, since the JSON library throws on a mismatch.
    if (!claims || claims->value("iss", "") != settings_.issuer ||
        claims->value("aud", "") != kApiAudience || !claims->contains("exp") ||
        !claims->at("exp").is_number_integer() ||
        claims->at("exp").get<std::int64_t>() <= now_unix()) {
        return std::nullopt;
    }
    // The account is looked up at each call, so a token that is still valid stops working once its
    // account is gone.
    return accounts_.find(claims->value("sub", ""));
}

}  // namespace vestrilo::devstore
