// The minisign check: whether a file was signed by the holder of a minisign key, and what that
// signer vouched for in the trusted comment. The launcher's own updates are signed this way.
//
// The formats, as minisign writes them:
// - A public key is the Base64 of 42 bytes: the algorithm "Ed", an 8-byte key id and the 32-byte
//   Ed25519 key. The key file is two lines, "untrusted comment: ..." and that Base64 text.
// - A signature file is four lines: "untrusted comment: ...", the Base64 of 74 bytes (the
//   algorithm, the key id, the 64-byte Ed25519 signature), "trusted comment: " followed by the
//   trusted comment, and the Base64 of the 64-byte global signature.
// - The algorithm "ED" signs the BLAKE2b-512 of the file (what minisign makes by default); the
//   legacy "Ed" signs the file's bytes themselves (`minisign -S -l`). The global signature signs
//   the 64 signature bytes followed by the trusted comment's bytes, so the comment cannot be
//   changed or moved to another signature.
//
// What callers may rely on: a trusted comment is handed out only after the global signature has
// verified against the key whose id the signature names, so nothing unverified ever decides
// anything. The Ed25519 check is crypto::ed25519_verify (strict). Lines may end with "\r\n";
// Base64 is the strict decoder of encoding.hpp. Stateless, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "vestrilo/base/crypto.hpp"

namespace vestrilo::base::minisign {

inline constexpr std::size_t kKeyIdSize = 8;

struct PublicKey {
    std::array<std::uint8_t, kKeyIdSize> key_id{};
    std::array<std::uint8_t, crypto::kEd25519PublicKeySize> key{};
};

// The key line ("RW..."): none unless it is strict Base64 of 42 bytes starting with "Ed".
[[nodiscard]] std::optional<PublicKey> parse_public_key(std::string_view key_line);

// A whole public-key file: its second line is the key line (trailing line ends allowed).
[[nodiscard]] std::optional<PublicKey> parse_public_key_file(std::string_view file);

// Whether the legacy, non-prehashed "Ed" signatures are taken. minisign itself verifies both
// unless it is told to require the prehash (-H).
enum class Legacy : std::uint8_t { allow, refuse };

enum class Failure : std::uint8_t {
    malformed,          // not a minisign signature file
    unknown_algorithm,  // neither "ED" nor "Ed", or "Ed" while legacy is refused
    other_key,          // signed with a key whose id is not the given key's
    bad_signature,      // the file's signature does not verify
    bad_comment,        // the global signature over signature and trusted comment does not verify
};

// A short English description, for logs and error texts.
[[nodiscard]] std::string_view failure_text(Failure failure) noexcept;

// The trusted comment of `signature_file` once its global signature verifies against `key`
// (the key ids must match). The file's own signature is not checked here: this is for reading
// what a signature vouches for before the signed file is at hand.
[[nodiscard]] tl::expected<std::string, Failure> verified_trusted_comment(
    const PublicKey& key, std::string_view signature_file);

// The whole check of `message` against `signature_file`: the key ids match, the signature over
// the message (prehashed or, when allowed, legacy) verifies, and so does the global signature.
// The trusted comment on success.
[[nodiscard]] tl::expected<std::string, Failure> verify(const PublicKey& key,
                                                        std::string_view signature_file,
                                                        std::string_view message,
                                                        Legacy legacy = Legacy::allow);

}  // namespace vestrilo::base::minisign
