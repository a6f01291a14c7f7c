// The account service's token endpoint: what it answers, and how a refusal becomes the core
// `Error` that decides what the launcher does next.
//
// The one distinction callers build on is `Unauthorized` against everything else.
// `Unauthorized` means "this refresh token is dead": the session is dropped and the stored
// token deleted, and the user must sign in again. Any other failure (no network, a 5xx, a
// malformed reply) must leave the stored token alone, or a flaky connection at start-up would
// sign the user out. So `Unauthorized` comes from the body's `error` being exactly
// "invalid_grant" (RFC 6749 section 5.2), whatever the status, and from a 400 or 401 whose body
// names no error at all (no body, an HTML page, JSON without `error`): that is how many
// services answer a dead, replayed or unknown refresh token. A 400 or 401 naming another error
// is `Auth`, and so is any other 4xx without one. A 5xx is `Offline`, a passing outage.
//
// The refresh grant (`AuthClient::token_request`, auth.hpp) is a public client's request: the
// form pairs `grant_type`, `refresh_token`, `client_id` in that order, encoded by the WHATWG
// application/x-www-form-urlencoded serializer (space as "+", everything but ASCII letters,
// digits and "*-._" escaped), no client secret and no Authorization header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/base/json.hpp>
#include <vestrilo/base/runtime_cancel.hpp>

#include "vestrilo/core/error.hpp"
#include "vestrilo/core/http.hpp"

namespace vestrilo::core {

// A successful reply, read under the record codec's rules (base/json.hpp): `access_token` is
// required and not null, `expires_in` a u64 (a string of digits is refused), and keys beyond
// these four (`token_type`, `scope`) are skipped.
struct TokenResponse {
    std::string access_token;
    std::optional<std::uint64_t> expires_in;  // seconds
    std::optional<std::string> id_token;
    std::optional<std::string> refresh_token;
};

// A refusal, read under the record codec's rules (base/json.hpp); absent keys are empty texts.
// A body that does not read is replaced by the status text.
struct OAuthError {
    std::string error;
    std::string error_description;

    friend bool operator==(const OAuthError&, const OAuthError&) = default;
};

// Reads one reply of the token endpoint, consuming it.
// - 200-299: the body as a `TokenResponse`, or `Auth` "risposta del server: {}" with the
//   client's description of what went wrong (never the JSON reader's message, which could quote
//   the body and with it a token).
// - 500-599: `Offline` "server {}" with the status text ("503 Service Unavailable"); the body
//   is not read.
// - any other status: the body as an `OAuthError` (the status text and "" when it cannot be
//   read); `Unauthorized` for "invalid_grant", and for a 400 or 401 that names no error; else
//   `Auth` "{error} {error_description}".
[[nodiscard]] Result<TokenResponse> read_token_response(http::Response reply);

// The body of a refresh grant.
[[nodiscard]] http::Body refresh_grant_body(std::string_view refresh_token,
                                            std::string_view client_id);

// The body of the sign-in's code exchange (RFC 6749 section 4.1.3 with RFC 7636's verifier): the
// pairs `grant_type`, `code`, `redirect_uri`, `client_id`, `code_verifier` in that order.
[[nodiscard]] http::Body code_grant_body(std::string_view code, std::string_view redirect_uri,
                                         std::string_view client_id,
                                         std::string_view code_verifier);

// POSTs a grant to the token endpoint without a bearer token and reads the reply with
// `read_token_response`. `Offline` with the client's text, free of the address, when the
// endpoint is not an absolute address with a host or the request is not sent; `Cancelled`
// when `cancel` fires first.
[[nodiscard]] Result<TokenResponse> post_grant(const http::HttpClient& client,
                                               std::string_view token_endpoint, http::Body body,
                                               base::runtime::CancelToken cancel = {});

// The body of a refresh token's revocation (RFC 7009): `token`, `token_type_hint`
// "refresh_token" and `client_id`, in that order, form-encoded like the refresh grant.
[[nodiscard]] http::Body revocation_body(std::string_view refresh_token,
                                         std::string_view client_id);

}  // namespace vestrilo::core

template <>
struct vestrilo::base::json::Record<vestrilo::core::TokenResponse> {
    using T = vestrilo::core::TokenResponse;
    static constexpr std::string_view name = "TokenResponse";
    static constexpr auto fields = std::make_tuple(
        json::required("access_token", &T::access_token), json::field("expires_in", &T::expires_in),
        json::field("id_token", &T::id_token), json::field("refresh_token", &T::refresh_token));
};

template <>
struct vestrilo::base::json::Record<vestrilo::core::OAuthError> {
    using T = vestrilo::core::OAuthError;
    static constexpr std::string_view name = "OAuthError";
    static constexpr auto fields = std::make_tuple(
        json::field("error", &T::error), json::field("error_description", &T::error_description));
};
