// The launcher's only doorway to cryptography: hashing of downloaded game files, manifest
// signature checks, key derivation and sealing of locally stored secrets. Launcher code calls
// this module rather than OpenSSL or libsodium, so the choice of backend stays a detail here.
//
// What callers may rely on:
// - SHA-256 goes through OpenSSL's EVP interface because OpenSSL uses the CPU's SHA
//   instructions: 1.3-1.4 GB/s on one core of our build machine against 0.2-0.3 GB/s for
//   libsodium's portable code (bench_sha256_file measures both). Verifying tens of
//   gigabytes of game files is the hottest path this module has. Everything else uses
//   libsodium, whose API has fewer ways to be used wrongly.
// - Ed25519 verification is strict: non-canonical signatures (S >= L), small-order public keys
//   and small-order R are refused. Nobody can turn a valid signature into a second accepted
//   encoding, and a small-order key, which "verifies" messages nobody signed, is never trusted.
// - Failures come back as values, never as exceptions; only the functions that return a
//   freshly allocated buffer can throw, and only std::bad_alloc. MACs and tags are compared
//   with constant_time_equal, never operator==.
// - Intermediate key material this module holds (HMAC states, HKDF blocks) is wiped before it
//   is released. Buffers handed back to the caller belong to the caller, wiping included.
// - The free functions may be called from any thread at once; libsodium is initialised once on
//   first use. A Sha256 object is used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tl/expected.hpp>
#include <type_traits>
#include <vector>

// OpenSSL's context type, declared here so that callers do not pull in OpenSSL headers.
struct evp_md_ctx_st;

namespace vestrilo::base::crypto {

enum class Error {
    // libsodium could not initialise (no usable entropy source); nothing that needs it works.
    library_unavailable = 1,
    // The backend refused an operation that cannot fail on valid input: out of memory or a
    // broken OpenSSL provider configuration.
    backend_failure,
    // A length is outside what the algorithm allows (HKDF output, short PRK, oversized
    // message).
    invalid_length,
    // A sealed message or its associated data was altered, or the wrong key or nonce was used.
    authentication_failed,
};

[[nodiscard]] const std::error_category& error_category() noexcept;
[[nodiscard]] std::error_code make_error_code(Error error) noexcept;

using ByteView = std::span<const std::uint8_t>;

// Text is hashed and authenticated as its bytes, with no terminator and no transcoding.
[[nodiscard]] inline ByteView bytes_of(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Makes libsodium usable. Every function here does this itself on first use; calling it early
// at start-up only moves the one-time cost and surfaces a broken entropy source sooner.
[[nodiscard]] tl::expected<void, std::error_code> initialize() noexcept;

// ---- SHA-256 -------------------------------------------------------------------------------

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

// Incremental hashing for data that arrives in chunks (downloads, archive members). After
// finish() the object is ready for a new message. A moved-from object reports
// backend_failure from finish().
class Sha256 {
  public:
    Sha256() noexcept;
    ~Sha256();
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // A backend failure is remembered and reported by finish(), so that feeding loops stay
    // simple.
    void update(ByteView data) noexcept;
    void update(std::string_view text) noexcept { update(bytes_of(text)); }

    [[nodiscard]] tl::expected<Sha256Digest, std::error_code> finish() noexcept;

  private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const noexcept;
    };

    bool start() noexcept;

    std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
    bool failed_ = false;
};

[[nodiscard]] tl::expected<Sha256Digest, std::error_code> sha256(ByteView data) noexcept;

// Hashes a whole file with large sequential reads. Blocking: run it on the blocking pool.
// The file is opened as base::files opens a regular file, links followed (files.hpp): errors
// from the file system are errno values (e.g. ENOENT, EISDIR for a folder), and a FIFO or a
// device is refused (`not_regular_file`) rather than read.
[[nodiscard]] tl::expected<Sha256Digest, std::error_code> sha256_file(
    const std::filesystem::path& path);

// Lowercase, as manifests and sha256sum print it.
[[nodiscard]] std::string digest_hex(const Sha256Digest& digest);

// ---- HMAC-SHA256 and HKDF-SHA256 (RFC 2104, RFC 5869) ---------------------------------------

// Keys of any length are accepted; keys longer than the 64-byte block are hashed first, as
// HMAC prescribes.
[[nodiscard]] tl::expected<Sha256Digest, std::error_code> hmac_sha256(ByteView key,
                                                                      ByteView message) noexcept;

inline constexpr std::size_t kHkdfSha256MaxLength = 255 * kSha256Size;

// An empty salt means HashLen zero bytes, as in RFC 5869.
[[nodiscard]] tl::expected<Sha256Digest, std::error_code> hkdf_sha256_extract(
    ByteView salt, ByteView input_key_material) noexcept;

// Fills all of `out`. Refuses outputs longer than kHkdfSha256MaxLength and PRKs shorter than
// one digest (anything shorter cannot be the output of extract and is a caller bug). The
// span form lets callers derive straight into storage they control and wipe.
[[nodiscard]] tl::expected<void, std::error_code> hkdf_sha256_expand(
    ByteView pseudorandom_key, ByteView info, std::span<std::uint8_t> out) noexcept;
[[nodiscard]] tl::expected<std::vector<std::uint8_t>, std::error_code> hkdf_sha256_expand(
    ByteView pseudorandom_key, ByteView info, std::size_t length);

// Extract then expand; the intermediate PRK never leaves this module and is wiped.
[[nodiscard]] tl::expected<void, std::error_code> hkdf_sha256(ByteView salt,
                                                              ByteView input_key_material,
                                                              ByteView info,
                                                              std::span<std::uint8_t> out) noexcept;

// ---- ChaCha20-Poly1305, IETF variant (RFC 8439) -------------------------------------------

inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 12;
inline constexpr std::size_t kAeadTagSize = 16;

using AeadKeyView = std::span<const std::uint8_t, kAeadKeySize>;
using AeadNonceView = std::span<const std::uint8_t, kAeadNonceSize>;

// Returns ciphertext || 16-byte tag. A nonce must never repeat under one key: with 96-bit
// nonces, random ones are fine for the few messages a launcher seals, counters are better.
[[nodiscard]] tl::expected<std::vector<std::uint8_t>, std::error_code> seal(AeadKeyView key,
                                                                            AeadNonceView nonce,
                                                                            ByteView aad,
                                                                            ByteView plaintext);

// Returns the plaintext only if tag, ciphertext and aad are all intact; any change, a
// truncated input, a wrong key or a wrong nonce yields authentication_failed and no plaintext.
[[nodiscard]] tl::expected<std::vector<std::uint8_t>, std::error_code> open(AeadKeyView key,
                                                                            AeadNonceView nonce,
                                                                            ByteView aad,
                                                                            ByteView sealed);

// ---- Ed25519 (RFC 8032) -------------------------------------------------------------------

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;

// Strict verification (see the top of this header). False also when libsodium is unavailable:
// an unverifiable signature is never treated as valid.
[[nodiscard]] bool ed25519_verify(
    std::span<const std::uint8_t, kEd25519PublicKeySize> public_key, ByteView message,
    std::span<const std::uint8_t, kEd25519SignatureSize> signature) noexcept;

// True when the 32 bytes are the encoding of a point of the Edwards25519 curve: some x exists
// for the encoded y. This is the decoding step alone, as a key loader needs it to refuse a key
// that can never verify anything, and it is deliberately looser than a verifier: y is taken
// from the low 255 bits and reduced modulo 2^255 - 19 (a non-canonical y decodes as its
// residue), the sign bit is ignored (x = 0 with the sign bit set still decodes), and
// small-order points pass. Those are refused by ed25519_verify, which is where they matter.
// libsodium offers only crypto_core_ed25519_is_valid_point, which also refuses small-order and
// non-canonical encodings, so the arithmetic is done here on OpenSSL's BIGNUM. Variable time:
// public keys only. False also when the backend fails.
[[nodiscard]] bool ed25519_point_decompresses(
    std::span<const std::uint8_t, kEd25519PublicKeySize> encoded) noexcept;

// ---- BLAKE2b-512 ----------------------------------------------------------------------------

inline constexpr std::size_t kBlake2b512Size = 64;
using Blake2b512Digest = std::array<std::uint8_t, kBlake2b512Size>;

// Unkeyed BLAKE2b with a 64-byte output, the prehash of minisign's "ED" signatures. Fails only
// when libsodium is unavailable.
[[nodiscard]] tl::expected<Blake2b512Digest, std::error_code> blake2b_512(ByteView data) noexcept;

// ---- Randomness and comparison -------------------------------------------------------------

// Bytes from the operating system's CSPRNG (getrandom), suitable for keys and nonces.
[[nodiscard]] tl::expected<void, std::error_code> random_bytes(
    std::span<std::uint8_t> out) noexcept;

// Time depends only on the lengths, which are public for MACs and tags. Different lengths
// compare unequal. False when libsodium is unavailable.
[[nodiscard]] bool constant_time_equal(ByteView a, ByteView b) noexcept;

}  // namespace vestrilo::base::crypto

template <>
struct std::is_error_code_enum<vestrilo::base::crypto::Error> : std::true_type {};
