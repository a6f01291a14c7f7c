// Signing in through the system browser: OpenID Connect's authorization-code grant with PKCE
// (RFC 6749, RFC 7636), the redirect coming back to a listener on the loopback interface.
//
// One sign-in, in order: it takes the pending sign-in slot of `AuthClient` (cancelling the one
// there before it, which then ends `Cancelled`), fetches the discovery document, binds a
// listener on 127.0.0.1 on a port the system picks, makes state, nonce and verifier from the
// operating system's random source, opens the authorization address in the browser, waits for
// the callback, trades the code at the token endpoint and checks the ID token against the
// nonce. Only a checked session is stored; a failed sign-in leaves whatever session there was.
//
// The wait, and the exchange and check after it, race the sign-in's cancellation: a cancel
// ends them at once. The wait for the callback alone is bounded (600 s); reading one request
// is bounded from the moment its connection was accepted (10 s), so a client that sends
// nothing holds the next one up no longer than that. Connections are served one at a time,
// and only from loopback peers.
//
// The listener answers: a path other than "/auth/callback" 404 with an empty body (browsers ask
// for their site icon); a callback without the sign-in's own `state` 400 and the failure page,
// before anything else is looked at, so nobody but the browser that was sent to the account
// service can end the wait; then a refusal (`error`) 200 and the failure page, ending the
// sign-in (`Cancelled` for "access_denied", `Auth` with the value otherwise); then a non-empty
// `code` 200 and the success page, ending the wait. A POST, a request that is not a GET line
// with a target, a peer that closes or stays silent get no reply at all.
//
// Secrets. The code, the verifier, the state, the nonce, the tokens and the callback's query
// never reach a log line or an error text; the flow writes no log lines of its own.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "vestrilo/core/auth.hpp"
#include "vestrilo/core/error.hpp"
#include "vestrilo/core/session.hpp"
#include "vestrilo/core/sign_in_page.hpp"

namespace vestrilo::core {

// Hands an address to the desktop's browser (the application's desktop opener, which also
// knows what game mode asks of it). Called once per sign-in, from the sign-in's thread; it must
// return once the browser has been asked, not when the user is done. The error is a text fit
// for the user: it becomes `Config` "browser: {}".
class BrowserOpener {
  public:
    virtual ~BrowserOpener() = default;
    [[nodiscard]] virtual tl::expected<void, std::string> open_external(std::string_view url) = 0;
};

// The sign-in's two bounds. Tests shorten them; the launcher uses these.
struct SignInLimits {
    // From the start of the wait for the callback until a usable one came.
    std::chrono::milliseconds callback_wait{std::chrono::seconds{600}};
    // From the accept of a connection until its request head has been read.
    std::chrono::milliseconds request_read{std::chrono::seconds{10}};
};

// `bytes` bytes from the operating system's random source, URL-safe Base64 without padding;
// "" for 0. A random source that fails is beyond repair: the process ends with an ERROR
// "generatore casuale del sistema", since a sign-in without unguessable values is no sign-in.
[[nodiscard]] std::string random_token(std::size_t bytes);

// The PKCE "S256" challenge: SHA-256 of the verifier's bytes, URL-safe Base64 without padding.
[[nodiscard]] std::string pkce_challenge(std::string_view verifier);

// The authorization address: the endpoint with the sign-in's pairs appended, in order and form
// encoded, after any query the endpoint has (`Auth` "indirizzo di accesso: {}" when the endpoint
// is not an address). No `prompt` is sent: the account service decides whether to ask again.
struct AuthorizationRequest {
    std::string client_id;
    std::string redirect_uri;
    std::string state;
    std::string nonce;
    std::string code_challenge;
    std::string language;
};
[[nodiscard]] Result<std::string> authorization_address(std::string_view endpoint,
                                                        const AuthorizationRequest& request);

// Whether a peer address is on the loopback interface: 127.0.0.0/8 or ::1 (also as an
// IPv4-mapped 127.x address).
[[nodiscard]] bool is_loopback_peer(const sockaddr_storage& peer) noexcept;

// The request target of a request head, as the listener reads it: the first line (up to the
// first LF, trailing white space removed) must be UTF-8, split at single spaces, begin with
// "GET" exactly and carry a target beginning with "/". "" when it does not.
[[nodiscard]] std::string request_target(std::string_view head);

// The whole sign-in (see the top of this file). Blocking: run it off the UI thread. `language`
// goes to the account service as `ui_locales`; `texts` are the result page's. On success the new
// session is stored with `set_session` and its account returned.
[[nodiscard]] Result<AccountClaims> sign_in_flow(AuthClient& auth, std::string_view language,
                                                 const SignInPageTexts& texts,
                                                 BrowserOpener& opener, SignInLimits limits = {});

}  // namespace vestrilo::core
