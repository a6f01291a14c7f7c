/*
 * Issues and checks signed tokens of the form header.payload.signature with one Ed25519 key, and
 * publishes the public half as a key set. The key grows from a seed kept in the data folder, so
 * tokens stay verifiable across restarts. The constructor settles the key pair and the key id,
 * which sign, verify and jwks then only read. The claims' meaning, expiry included, is left to the
 * caller: verify looks at the form, the header and the signature.
 */
#include "token_signer.hpp"

#include <stdexcept>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/encoding.hpp>

namespace vestrilo::devstore {

namespace encoding = base::encoding;

namespace {

constexpr std::string_view kKeyFile = "signing-key.json";

// Both sign and verify build the header here, so a change to it makes tokens issued earlier fail
// verification.
nlohmann::json header_of(std::string_view typ, std::string_view kid) {
    return {{"alg", "EdDSA"}, {"typ", typ}, {"kid", kid}};
}

}  // namespace

TokenSigner::TokenSigner(const DataFolder& folder) {
    // Has to come before the other libsodium calls. It returns 1 when the library was already
    // initialised, so only a negative result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not initialise");
    std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
    const auto stored = folder.load(kKeyFile);
    std::optional<std::string> bytes;
    if (stored && stored->contains("seed") && (*stored)["seed"].is_string()) {
        bytes = encoding::base64_decode((*stored)["seed"].get<std::string>());
    }
    if (bytes && bytes->size() == seed.size()) {
        std::copy(bytes->begin(), bytes->end(), seed.begin());
    } else if (stored) {
        // A file that exists but holds no usable seed stops the start. Generating a new key
        // instead would overwrite the file and invalidate the tokens already issued.
        throw DataError((folder.root() / kKeyFile).string() + ": no 32-byte seed");
    } else {
        randombytes_buf(seed.data(), seed.size());
        folder.save(kKeyFile, {{"seed", encoding::base64_encode(seed)}});
    }
    crypto_sign_seed_keypair(public_.data(), secret_.data(), seed.data());
    // sodium_memzero is used because a compiler may drop an ordinary fill of a buffer that is not
    // read again.
    sodium_memzero(seed.data(), seed.size());
    if (bytes) sodium_memzero(bytes->data(), bytes->size());
    // A key id that changes with the key, so that a client caching the key set notices.
    const auto digest = base::crypto::sha256(public_);
    // The first 12 bytes of the digest give 16 base64url characters. The same seed always leads to
    // the same id.
    kid_ = encoding::base64url_encode(std::span<const std::uint8_t>(digest->data(), 12));
}

TokenSigner::~TokenSigner() {
    sodium_memzero(secret_.data(), secret_.size());
}

std::string TokenSigner::sign(std::string_view typ, const nlohmann::json& claims) const {
    // The signature covers the encoded text with its dot and not the JSON, so verify can check the
    // received characters without serialising anything again.
    const std::string input = encoding::base64url_encode(header_of(typ, kid_).dump()) + "." +
                              encoding::base64url_encode(claims.dump());
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                         secret_.data());
    return input + "." + encoding::base64url_encode(signature);
}

std::optional<nlohmann::json> TokenSigner::verify(std::string_view typ,
                                                  std::string_view token) const {
    const auto first = token.find('.');
    const auto second = token.rfind('.');
    // No dot gives npos, and a single dot is both first and last. For "a.b.c" first is 1 and
    // second is 3, so the payload is the 3 - 1 - 1 = 1 character between them.
    if (first == std::string_view::npos || second == first) return std::nullopt;
    const auto input = token.substr(0, second);
    const auto header = encoding::base64url_decode(token.substr(0, first));
    const auto payload = encoding::base64url_decode(token.substr(first + 1, second - first - 1));
    const auto signature = encoding::base64url_decode(token.substr(second + 1));
    // The size must be settled here, because the fixed-size span below reads crypto_sign_BYTES
    // bytes whatever the string holds.
    if (!header || !payload || !signature || signature->size() != crypto_sign_BYTES) {
        return std::nullopt;
    }
    // The whole header is compared, so another algorithm, another key id or an added member is
    // refused, and a token of one typ cannot pass as another. The order of the members does not
    // matter.
    if (nlohmann::json::parse(*header, nullptr, false) != header_of(typ, kid_)) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t, crypto_sign_PUBLICKEYBYTES> key(public_);
    const std::span<const std::uint8_t, crypto_sign_BYTES> signed_bytes(
        reinterpret_cast<const std::uint8_t*>(signature->data()), crypto_sign_BYTES);
    if (!base::crypto::ed25519_verify(key, base::crypto::bytes_of(input), signed_bytes)) {
        return std::nullopt;
    }
    auto claims = nlohmann::json::parse(*payload, nullptr, false);
    // A payload that is not JSON parses to a discarded value, which is no object either, so
    // callers get an object or nothing.
    if (!claims.is_object()) return std::nullopt;
    return claims;
}

nlohmann::json TokenSigner::jwks() const {
    // The additional braces around the key make "keys" a list with one element, the form a key set
    // needs.
    return {{"keys",
             {{{"kty", "OKP"},
               {"crv", "Ed25519"},
               {"x", encoding::base64url_encode(public_)},
               {"kid", kid_},
               {"use", "sig"},
               {"alg", "EdDSA"}}}}};
}

}  // namespace vestrilo::devstore
