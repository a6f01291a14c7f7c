// Turning a signed envelope into a trusted manifest.
//
// A studio signs the manifest's JSON text, not a value parsed from it. The launcher therefore
// verifies the payload's bytes exactly as they stand in the envelope and parses them only once
// the signature holds: the JSON reader, the record codec and the rules are then never run on
// bytes an attacker chose, and two parsers can never disagree about what was signed, because
// nothing but the raw bytes was. A payload that differs from the signed text in a single blank
// fails, even when it would read as the same manifest.
//
// The signed message is the 21-byte domain tag "vestrilo-manifest-v1\n" followed by the
// payload. The tag binds a signature to this one use: a studio key that also signs something
// else (a release note, a future manifest format with its own tag) cannot have that signature
// replayed as a manifest, since no other message of ours starts with these bytes. The version
// in the tag is the way out if the format ever has to change incompatibly.
//
// Verification is strict RFC 8032 Ed25519 through base/crypto: S below the group order, no
// small-order R or key, the cofactorless equation. A manifest signature must be impossible to
// re-encode, because the manifest's digest and its signature are recorded and compared
// elsewhere, and a small-order key would "verify" messages nobody signed.
//
// A key id is the first 16 hex digits of SHA-256 over the key's 32 bytes. It only says which
// of the keys the caller handed over is meant; it is never used to find a key anywhere else,
// so a forged id at most selects a key that then fails to verify. It is compared as a text,
// exactly: upper case, white space or another length name nothing.
//
// Keys are checked once, when they are loaded: parse_public_key refuses 32 bytes that are not
// a curve point, so a broken built-in key surfaces at start-up rather than as "firma non
// valida" on every install. Small-order keys still load (they are points); every signature
// check with them fails. Everything here is a pure function, callable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/manifest/model.hpp>

namespace vestrilo::manifest {

// "vestrilo-manifest-v1" and a line feed: 21 bytes, in front of every signed payload.
inline constexpr std::string_view kManifestDomainTag = "vestrilo-manifest-v1\n";
// The text form of a key: this prefix, then the standard Base64 of the 32 bytes.
inline constexpr std::string_view kPublicKeyPrefix = "vlpk1:";
inline constexpr std::size_t kKeyIdLength = 16;

// An Ed25519 public key whose 32 bytes are known to decode to a curve point. Only
// parse_public_key and public_key_from_bytes make one, so holding a PublicKey means the check
// has been done. Its key id is computed once, with it. Copied by value; 48 bytes.
//
// libsodium's verifier takes the encoded key and decodes it again on every call, so what is
// kept is the checked encoding rather than the curve point; the decoding that can fail has
// happened, and the one left costs microseconds next to the hashing of a manifest.
class PublicKey {
  public:
    using Bytes = std::array<std::uint8_t, base::crypto::kEd25519PublicKeySize>;

    [[nodiscard]] const Bytes& bytes() const noexcept { return bytes_; }
    // The 16 hex digits; see key_id_of.
    [[nodiscard]] std::string_view key_id() const noexcept {
        return {key_id_.data(), key_id_.size()};
    }

    friend bool operator==(const PublicKey& a, const PublicKey& b) noexcept {
        return a.bytes_ == b.bytes_;
    }

  private:
    friend ManifestResult<PublicKey> public_key_from_bytes(
        std::span<const std::uint8_t, base::crypto::kEd25519PublicKeySize> bytes);

    PublicKey() = default;

    Bytes bytes_{};
    // NUL bytes, which no key id text can equal, should the hash backend ever fail.
    std::array<char, kKeyIdLength> key_id_{};
};

// The 16 lowercase hex digits naming the key.
[[nodiscard]] std::string key_id_of(const PublicKey& key);

// True when `key_id` is key_id_of(key), byte for byte.
[[nodiscard]] bool key_id_matches(std::string_view key_id, const PublicKey& key) noexcept;

// The bytes a studio signs: kManifestDomainTag followed by the payload as given, untouched.
[[nodiscard]] std::string signing_input(std::string_view payload);

// 32 raw key bytes. `BadKey` "signature error: Cannot decompress Edwards point" when they are
// not the encoding of a curve point.
[[nodiscard]] ManifestResult<PublicKey> public_key_from_bytes(
    std::span<const std::uint8_t, base::crypto::kEd25519PublicKeySize> bytes);

// One key text, "vlpk1:" + Base64, with white space allowed around it. Fails with `BadKey`:
//   "manca il prefisso vlpk1:"  the trimmed text does not begin with the prefix;
//   the Base64 fault            the rest is not strict standard Base64 (no white space, "="
//                               padding required, unused bits zero); the text names the
//                               offset within the Base64 text and the symbol, or the length
//                               or the padding;
//   "lunghezza errata"          it decodes to other than 32 bytes;
//   "signature error: Cannot decompress Edwards point"  as public_key_from_bytes.
[[nodiscard]] ManifestResult<PublicKey> parse_public_key(std::string_view text);

// The trusted manifest of an envelope, checked in this order, the first failure ending it:
//   1. the first key in `keys` whose id is the envelope's key_id, else `UnknownKey` with the
//      key_id as given (an empty list included);
//   2. the signature as strict Base64 of exactly 64 bytes, else `BadSignature`;
//   3. strict Ed25519 over signing_input(payload) with that key, else `BadSignature`;
//   4. only now the payload is read as a Manifest: `Json` with the reader's error, trailing
//      bytes other than white space included;
//   5. validate_manifest (rules.hpp): its `Invalid`, unchanged.
[[nodiscard]] ManifestResult<Manifest> open_signed_manifest(const SignedManifest& envelope,
                                                            std::span<const PublicKey> keys);

// The manifest's digest, by which release pointers, builds and the anti-rollback record name
// it: SHA-256 of the payload bytes alone (not the tag, not the signature), 64 lowercase hex
// digits. Two envelopes of one payload have one digest whoever signed them. Empty only if the
// hash backend itself fails; callers comparing digests treat an empty one as no match.
[[nodiscard]] std::string signed_manifest_sha256(const SignedManifest& envelope);

}  // namespace vestrilo::manifest
