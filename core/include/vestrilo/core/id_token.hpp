// The check of the ID token that comes with a token reply, and the `Session` built from it.
//
// The token arrived over TLS straight from the account service's token endpoint, in answer to
// a request the launcher made, so its origin is already as certain as the connection. What is
// left to check is that it was meant for this launcher and this sign-in: the issuer, the
// audience (our client id), the expiry, and during a sign-in the nonce that the authorization
// request carried, which ties the reply to that request. The signature is therefore not
// verified and the token's header is not read; a token of the form "header.payload" with no
// signature segment is accepted.
//
// The expiry allows 300 s of leeway, because a desktop's clock can be minutes off and a user
// whose clock runs fast must still be able to sign in. It reads the wall clock (the token
// names a Unix time); the session's own expiry is a monotonic instant, now plus `expires_in`
// (300 s when the reply gives none).
//
// Every failure is `Auth` "ID token: {}" with one word naming the first check that failed:
// "formato", "base64", "contenuto", "emittente", "destinatario", "scaduto", "nonce"; or
// "manca l'ID token" when a sign-in's reply carries none. The word never quotes the token.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <vestrilo/base/json.hpp>
#include <vestrilo/base/time.hpp>

#include "vestrilo/core/config.hpp"
#include "vestrilo/core/error.hpp"
#include "vestrilo/core/session.hpp"
#include "vestrilo/core/tokens.hpp"

namespace vestrilo::core {

// The payload of an ID token, read under the record codec's rules (base/json.hpp). `aud` may be
// a string or an array, so it is read as any value and judged afterwards; `exp` is an i64, so
// 1.7e9 is refused.
struct IdTokenClaims {
    std::string iss;
    std::string sub;
    base::json::Value aud;
    std::int64_t exp = 0;
    std::optional<std::string> nonce;
    std::optional<std::string> preferred_username;
    std::optional<std::string> email;
    std::optional<std::string> name;
};

// Whether one of the elements of an array-valued `aud` is a JSON string equal to the client id;
// elements of other kinds are skipped.
[[nodiscard]] bool audience_matches(std::span<const base::json::Value> audiences,
                                    const LauncherConfig& config);

// Turns a token reply into a `Session`. `nonce` is the one the sign-in sent; a refresh passes
// none, and then the nonce claim is not looked at and a reply without an ID token gives a
// session without account claims. An `expires_in` too large for the monotonic clock is clamped
// to its end.
[[nodiscard]] Result<Session> check_id_token(const LauncherConfig& config, TokenResponse reply,
                                             std::optional<std::string_view> nonce,
                                             const base::time::Clock& clock);

}  // namespace vestrilo::core

template <>
struct vestrilo::base::json::Record<vestrilo::core::IdTokenClaims> {
    using T = vestrilo::core::IdTokenClaims;
    static constexpr std::string_view name = "Claims";
    static constexpr auto fields = std::make_tuple(
        json::required("iss", &T::iss), json::required("sub", &T::sub),
        json::required("aud", &T::aud), json::required("exp", &T::exp),
        json::field("nonce", &T::nonce), json::field("preferred_username", &T::preferred_username),
        json::field("email", &T::email), json::field("name", &T::name));
};
