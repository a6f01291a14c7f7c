// The account service's Ed25519 key, and the compact JWS tokens it signs (RFC 7515, with the
// "EdDSA" algorithm of RFC 8037): ID tokens, and the access tokens the store API accepts.
//
// The key is made on the first start and kept in "signing-key.json" (owner-only), so that the
// tokens handed out before a restart still verify after it: a launcher that stays signed in
// while the store restarts keeps working. Its public half is published as a JSON Web Key Set
// (RFC 7517, an "OKP" key) for clients that check signatures; the launcher itself does not.
//
// Access tokens are self-contained (in the manner of RFC 9068): the API checks the signature,
// the issuer, the audience and the expiry, and keeps no table of them. The price is that a
// revocation reaches refresh tokens only; an access token lives out its 900 s.
//
// Immutable after construction: every member may be called from any thread.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "data_folder.hpp"

namespace vestrilo::devstore {

class TokenSigner {
  public:
    // Loads the key from the folder, or makes one and saves it there.
    explicit TokenSigner(const DataFolder& folder);
    ~TokenSigner();
    TokenSigner(const TokenSigner&) = delete;
    TokenSigner& operator=(const TokenSigner&) = delete;

    // "header.payload.signature", the header naming the algorithm, `typ` and the key id.
    [[nodiscard]] std::string sign(std::string_view typ, const nlohmann::json& claims) const;

    // The claims of a token this key signed with this `typ`; none for anything else (another
    // form, another key, a broken signature). Expiry and audience are the caller's to judge.
    [[nodiscard]] std::optional<nlohmann::json> verify(std::string_view typ,
                                                       std::string_view token) const;

    // {"keys":[{...}]} with the one public key.
    [[nodiscard]] nlohmann::json jwks() const;

  private:
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_{};
    std::string kid_;
};

}  // namespace vestrilo::devstore
