// The account service's OpenID Connect discovery document.
//
// The issuer address is the only address of the account service compiled into the launcher;
// the authorization, token and revocation endpoints come from this document, so that the
// service can move them without a new launcher. `AuthClient::fetch_discovery` (auth.hpp) asks
// for it the first time an endpoint is needed and keeps the checked document for the rest of
// the run; a failure is never kept, so the next caller asks again.
//
// The document must name the configured issuer. Without that check a hijacked or misconfigured
// address could point the token endpoint, and with it every refresh token the launcher sends,
// at somebody else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/base/json.hpp>

#include "vestrilo/core/config.hpp"
#include "vestrilo/core/url.hpp"

namespace vestrilo::core {

// Read under the record codec's rules (base/json.hpp), the first three keys required. The
// endpoints stay texts here; each user parses the one it needs and reports its own failure.
struct Discovery {
    std::string issuer;
    std::string authorization_endpoint;
    std::string token_endpoint;
    std::optional<std::string> end_session_endpoint;  // kept; nothing reads it
    std::optional<std::string> revocation_endpoint;   // without it sign-out revokes nothing

    friend bool operator==(const Discovery&, const Discovery&) = default;
};

// ".well-known/openid-configuration" resolved against the issuer as a relative reference
// (`Url::resolve`, url.hpp): it replaces the last segment of the issuer's path, so "/realms/x/"
// gives "/realms/x/.well-known/..." but "/realms/x" gives "/realms/.well-known/...". The
// issuer's query and fragment are dropped. The configured issuer is a parsed absolute URL and
// so always a valid base: this cannot fail.
[[nodiscard]] std::string discovery_url(const Url& issuer);

// Whether an issuer named by the service (the document's `issuer`, an ID token's `iss`) is the
// configured one. Trailing "/" are ignored on both sides, because a URL parser writes a bare
// origin with one and services differ in whether they do; everything else must match byte for
// byte, letter case included.
[[nodiscard]] bool issuer_matches(std::string_view named, const Url& configured);

}  // namespace vestrilo::core

template <>
struct vestrilo::base::json::Record<vestrilo::core::Discovery> {
    using T = vestrilo::core::Discovery;
    static constexpr std::string_view name = "Discovery";
    static constexpr auto fields =
        std::make_tuple(json::required("issuer", &T::issuer),
                        json::required("authorization_endpoint", &T::authorization_endpoint),
                        json::required("token_endpoint", &T::token_endpoint),
                        json::field("end_session_endpoint", &T::end_session_endpoint),
                        json::field("revocation_endpoint", &T::revocation_endpoint));
};
