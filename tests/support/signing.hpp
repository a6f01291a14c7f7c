// Studio keys and signed manifests for tests.
//
// What a test may rely on:
//  * Every TestKey is a fresh Ed25519 key pair made by libsodium when the test runs; no
//    private key is ever written to the repository or to disk, and the secret half is wiped
//    when the TestKey goes away.
//  * The helpers compute what they hand out (key text, key id, Base64, the signed message)
//    with libsodium alone, never with the launcher's own code, so a test comparing the two
//    checks the launcher against an independent reading of the format. Only public_key()
//    goes through the launcher's loader, because a PublicKey cannot be made any other way.
//  * sign() signs exactly as a studio does: "vestrilo-manifest-v1\n" followed by the payload
//    bytes as given. sign_without_tag() and sign_message() exist to build the envelopes the
//    launcher must refuse.
//  * manifest_payload() is a small manifest that passes every rule, with the fields tests
//    usually vary as parameters.
//
// Header-only: the bodies need libsodium and the manifest records, which the test executables
// link and the shared fixture library does not.
#pragma once

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vestrilo/manifest/model.hpp>
#include <vestrilo/manifest/signature.hpp>

namespace vestrilo::test {

using Ed25519Public = std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES>;
using Ed25519Signature = std::array<std::uint8_t, crypto_sign_BYTES>;
using Ed25519Scalar = std::array<std::uint8_t, crypto_core_ed25519_SCALARBYTES>;

inline constexpr std::string_view kTestDomainTag = "vestrilo-manifest-v1\n";

inline void require_sodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not initialise");
}

// Standard Base64 with padding, by libsodium.
inline std::string base64_of(std::span<const std::uint8_t> bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// Lowercase hex SHA-256, by libsodium.
inline std::string sha256_hex_of(std::string_view bytes) {
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
    std::string hex(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return hex;
}

// k = SHA-512(R || A || M) mod L, the challenge of RFC 8032 section 5.1.7.
inline Ed25519Scalar ed25519_challenge(std::span<const std::uint8_t, 32> r_point,
                                       const Ed25519Public& public_key, std::string_view message) {
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, r_point.data(), r_point.size());
    crypto_hash_sha512_update(&state, public_key.data(), public_key.size());
    crypto_hash_sha512_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                              message.size());
    std::array<std::uint8_t, crypto_hash_sha512_BYTES> wide{};
    crypto_hash_sha512_final(&state, wide.data());
    Ed25519Scalar k{};
    crypto_core_ed25519_scalar_reduce(k.data(), wide.data());
    return k;
}

// What a lax verifier checks: only [S]B = R + [k]A, with S taken modulo L and no test of R or
// A. A test that builds a forgery asserts this first, so that the launcher's refusal can only
// come from the strict checks. A is the identity or a point libsodium can multiply.
inline bool lax_equation_holds(const Ed25519Public& public_key, std::string_view message,
                               const Ed25519Signature& signature) {
    const std::span<const std::uint8_t, 32> r_point(signature.data(), 32);
    const Ed25519Scalar k = ed25519_challenge(r_point, public_key, message);
    std::array<std::uint8_t, crypto_core_ed25519_NONREDUCEDSCALARBYTES> wide_s{};
    std::copy_n(signature.begin() + 32, 32, wide_s.begin());
    Ed25519Scalar s{};
    crypto_core_ed25519_scalar_reduce(s.data(), wide_s.data());

    constexpr Ed25519Public kIdentity = {1};
    Ed25519Public left{};
    if (s == Ed25519Scalar{}) {
        left = kIdentity;  // [0]B, which libsodium refuses to compute
    } else if (crypto_scalarmult_ed25519_base_noclamp(left.data(), s.data()) != 0) {
        return false;
    }
    Ed25519Public right{};
    if (public_key == kIdentity) {
        std::copy(r_point.begin(), r_point.end(), right.begin());  // [k]A is the identity
    } else {
        Ed25519Public ka{};
        if (crypto_scalarmult_ed25519_noclamp(ka.data(), k.data(), public_key.data()) != 0) {
            return false;
        }
        if (crypto_core_ed25519_add(right.data(), r_point.data(), ka.data()) != 0) return false;
    }
    return left == right;
}

class TestKey {
  public:
    TestKey() {
        require_sodium();
        if (crypto_sign_keypair(public_.data(), secret_.data()) != 0) {
            throw std::runtime_error("crypto_sign_keypair failed");
        }
    }
    TestKey(const TestKey&) = default;
    TestKey& operator=(const TestKey&) = default;
    ~TestKey() { sodium_memzero(secret_.data(), secret_.size()); }

    [[nodiscard]] const Ed25519Public& public_bytes() const noexcept { return public_; }

    // "vlpk1:" and the Base64 of the 32 bytes, as a trusted-keys line holds it.
    [[nodiscard]] std::string public_text() const { return "vlpk1:" + base64_of(public_); }

    // The first 16 hex digits of SHA-256 over the 32 key bytes.
    [[nodiscard]] std::string key_id() const {
        return sha256_hex_of(
                   std::string_view(reinterpret_cast<const char*>(public_.data()), public_.size()))
            .substr(0, 16);
    }

    // Through the launcher's loader; a fresh libsodium key always loads.
    [[nodiscard]] manifest::PublicKey public_key() const {
        auto key = manifest::public_key_from_bytes(public_);
        if (!key) throw std::runtime_error("a libsodium key did not load");
        return *key;
    }

    // The detached signature over exactly these bytes.
    [[nodiscard]] Ed25519Signature sign_message(std::string_view message) const {
        Ed25519Signature signature{};
        crypto_sign_detached(signature.data(), nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                             secret_.data());
        return signature;
    }

    // The envelope a studio publishes.
    [[nodiscard]] manifest::SignedManifest sign(std::string payload) const {
        std::string message(kTestDomainTag);
        message += payload;
        return envelope(std::move(payload), sign_message(message));
    }

    // The same key's signature over the payload alone, as a careless signer would make it.
    [[nodiscard]] manifest::SignedManifest sign_without_tag(std::string payload) const {
        const Ed25519Signature signature = sign_message(payload);
        return envelope(std::move(payload), signature);
    }

    // An envelope carrying this key's id and any signature.
    [[nodiscard]] manifest::SignedManifest envelope(std::string payload,
                                                    const Ed25519Signature& signature) const {
        return {std::move(payload), key_id(), base64_of(signature)};
    }

    // The secret scalar a, reduced modulo L, for signatures built by hand.
    [[nodiscard]] Ed25519Scalar secret_scalar() const {
        std::array<std::uint8_t, crypto_scalarmult_curve25519_BYTES> clamped{};
        crypto_sign_ed25519_sk_to_curve25519(clamped.data(), secret_.data());
        std::array<std::uint8_t, crypto_core_ed25519_NONREDUCEDSCALARBYTES> wide{};
        std::copy(clamped.begin(), clamped.end(), wide.begin());
        Ed25519Scalar a{};
        crypto_core_ed25519_scalar_reduce(a.data(), wide.data());
        sodium_memzero(clamped.data(), clamped.size());
        sodium_memzero(wide.data(), wide.size());
        return a;
    }

    // S = r + k a for a chosen nonce r and point R; with R = [r]B this is a valid signature,
    // with R of small order and r = 0 it still satisfies the lax equation.
    [[nodiscard]] Ed25519Signature sign_by_hand(std::span<const std::uint8_t, 32> r_point,
                                                const Ed25519Scalar& r,
                                                std::string_view message) const {
        const Ed25519Scalar k = ed25519_challenge(r_point, public_, message);
        Ed25519Scalar a = secret_scalar();
        Ed25519Scalar ka{};
        crypto_core_ed25519_scalar_mul(ka.data(), k.data(), a.data());
        sodium_memzero(a.data(), a.size());
        Ed25519Signature signature{};
        std::copy(r_point.begin(), r_point.end(), signature.begin());
        crypto_core_ed25519_scalar_add(signature.data() + 32, r.data(), ka.data());
        return signature;
    }

  private:
    Ed25519Public public_{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_{};
};

// The fields of manifest_payload() that tests vary.
struct PayloadFields {
    std::string product = "gioco-uno";
    std::string version = "1.0.0";
    std::string platform = "linux-x64";
    std::string created_at = "2026-01-15T10:00:00Z";
};

// A compact manifest that passes every rule: two files, the first one the launch program.
inline std::string manifest_payload(const PayloadFields& fields = {}) {
    std::string text = R"({"schema":1,"product":")";
    text += fields.product;
    text += R"(","version":")";
    text += fields.version;
    text += R"(","platform":")";
    text += fields.platform;
    text += R"(","created_at":")";
    text += fields.created_at;
    text += R"(",)";
    text += R"("launch":{"exe":"bin/gioco","args":["--fullscreen"]},"files":[)";
    text += R"({"path":"bin/gioco","size":5,"sha256":")" + sha256_hex_of("gioco") +
            R"(","executable":true},)";
    text +=
        R"({"path":"data/livello-1.pak","size":3,"sha256":")" + sha256_hex_of("pak") + R"("}]})";
    return text;
}

// One file of files_payload().
struct PayloadFile {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    bool executable = false;
};

// A compact manifest of `fields`' product, version, platform and signing time, launched by
// "bin/gioco", listing `files` in order. It passes the rules when the files' paths and digests
// do.
inline std::string files_payload(const PayloadFields& fields,
                                 const std::vector<PayloadFile>& files) {
    std::string text = R"({"schema":1,"product":")" + fields.product + R"(","version":")";
    text += fields.version;
    text += R"(","platform":")" + fields.platform + R"(","created_at":")" + fields.created_at;
    text += R"(",)";
    text += R"("launch":{"exe":"bin/gioco","args":[]},"files":[)";
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i > 0) text += ',';
        text += R"({"path":")" + files[i].path + R"(","size":)" + std::to_string(files[i].size) +
                R"(,"sha256":")" + files[i].sha256 + R"(","executable":)" +
                (files[i].executable ? "true" : "false") + "}";
    }
    return text + "]}";
}

// The same of product "gioco-uno" for linux-x64, signed at "2026-01-15T10:00:00Z".
inline std::string files_payload(std::string_view version, const std::vector<PayloadFile>& files) {
    PayloadFields fields;
    fields.version = std::string(version);
    return files_payload(fields, files);
}

}  // namespace vestrilo::test
