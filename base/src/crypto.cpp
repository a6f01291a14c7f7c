#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <memory>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/files.hpp>

namespace vestrilo::base::crypto {
namespace {

class CryptoErrorCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "vestrilo.crypto"; }

    std::string message(int value) const override {
        switch (static_cast<Error>(value)) {
            case Error::library_unavailable:
                return "cryptographic library could not be initialised";
            case Error::backend_failure:
                return "cryptographic backend failure";
            case Error::invalid_length:
                return "length not allowed for this algorithm";
            case Error::authentication_failed:
                return "authentication failed";
        }
        return "unknown crypto error";
    }
};

tl::unexpected<std::error_code> fail(Error error) noexcept {
    return tl::unexpected(make_error_code(error));
}

// OpenSSL queues error records per thread; leaving them behind would make a later, unrelated
// OpenSSL user (libcurl's TLS, for one) misreport its own failures.
tl::unexpected<std::error_code> backend_failed() noexcept {
    ERR_clear_error();
    return fail(Error::backend_failure);
}

// sodium_init picks code paths for this CPU and the entropy source; it must run once before
// anything else in libsodium. A function-local static gives us once-only and thread safety.
bool sodium_ready() noexcept {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

struct MdDeleter {
    void operator()(EVP_MD* md) const noexcept { EVP_MD_free(md); }
};

// EVP_sha256() would make OpenSSL look the algorithm up in its provider store on every
// initialisation, which costs more than hashing a short message. Fetching once is the pattern
// OpenSSL 3 recommends. The static is created after OpenSSL registers its own exit handler,
// so it is released before OpenSSL tears itself down.
const EVP_MD* sha256_md() noexcept {
    static const std::unique_ptr<EVP_MD, MdDeleter> md(EVP_MD_fetch(nullptr, "SHA2-256", nullptr));
    return md.get();
}

// Empty spans may carry a null pointer, and some libsodium entry points are declared nonnull
// even for zero lengths.
const std::uint8_t* nonnull_data(ByteView bytes) noexcept {
    static constexpr std::uint8_t kNothing = 0;
    return bytes.data() != nullptr ? bytes.data() : &kNothing;
}

// libsodium's HMAC state embeds the key-derived inner and outer pads.
class HmacState {
  public:
    HmacState() noexcept = default;
    HmacState(const HmacState&) noexcept = default;
    HmacState& operator=(const HmacState&) = delete;
    ~HmacState() { sodium_memzero(&state_, sizeof state_); }

    void init(ByteView key) noexcept {
        crypto_auth_hmacsha256_init(&state_, nonnull_data(key), key.size());
    }
    void update(ByteView data) noexcept {
        crypto_auth_hmacsha256_update(&state_, data.data(), data.size());
    }
    void finish(std::uint8_t* out) noexcept { crypto_auth_hmacsha256_final(&state_, out); }

  private:
    crypto_auth_hmacsha256_state state_{};
};

// Large enough that syscall overhead disappears next to hashing (close to a millisecond of
// work per read at SHA-NI speed), small enough to stay in cache between the kernel's copy and
// the hash reading it. 64 KiB to 4 MiB measured the same within noise.
constexpr std::size_t kFileReadSize = std::size_t{1} << 20;

static_assert(crypto_auth_hmacsha256_BYTES == kSha256Size);
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == kAeadKeySize);
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == kAeadNonceSize);
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == kAeadTagSize);
static_assert(crypto_sign_PUBLICKEYBYTES == kEd25519PublicKeySize);
static_assert(crypto_sign_BYTES == kEd25519SignatureSize);

}  // namespace

const std::error_category& error_category() noexcept {
    static const CryptoErrorCategory category;
    return category;
}

std::error_code make_error_code(Error error) noexcept {
    return {static_cast<int>(error), error_category()};
}

tl::expected<void, std::error_code> initialize() noexcept {
    if (!sodium_ready()) return fail(Error::library_unavailable);
    return {};
}

// ---- SHA-256 -------------------------------------------------------------------------------

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const noexcept {
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() noexcept : context_(EVP_MD_CTX_new()) {
    failed_ = !start();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

bool Sha256::start() noexcept {
    const EVP_MD* md = sha256_md();
    if (context_ == nullptr || md == nullptr) return false;
    if (EVP_DigestInit_ex(context_.get(), md, nullptr) != 1) {
        ERR_clear_error();
        return false;
    }
    return true;
}

void Sha256::update(ByteView data) noexcept {
    if (failed_ || context_ == nullptr) {
        failed_ = true;
        return;
    }
    if (EVP_DigestUpdate(context_.get(), data.data(), data.size()) != 1) {
        ERR_clear_error();
        failed_ = true;
    }
}

tl::expected<Sha256Digest, std::error_code> Sha256::finish() noexcept {
    if (failed_ || context_ == nullptr) {
        // Give the object a fresh start either way, so one bad message does not poison the
        // next.
        if (context_ != nullptr) failed_ = !start();
        return backend_failed();
    }
    Sha256Digest digest{};
    unsigned int length = 0;
    const bool ok =
        EVP_DigestFinal_ex(context_.get(), digest.data(), &length) == 1 && length == digest.size();
    failed_ = !start();
    if (!ok) return backend_failed();
    return digest;
}

tl::expected<Sha256Digest, std::error_code> sha256(ByteView data) noexcept {
    const EVP_MD* md = sha256_md();
    if (md == nullptr) return backend_failed();
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest.data(), &length, md, nullptr) != 1 ||
        length != digest.size()) {
        return backend_failed();
    }
    return digest;
}

tl::expected<Sha256Digest, std::error_code> sha256_file(const std::filesystem::path& path) {
    // Game files may be reached through links; a FIFO or a device is refused, never waited on.
    const auto file = files::open_regular_file(path, files::Links::follow);
    if (!file) return tl::unexpected(file.error());
    // Doubles the kernel's readahead window, which matters when the file is not cached yet.
    (void)::posix_fadvise(file->fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kFileReadSize);
    Sha256 hasher;
    const auto read = files::read_chunks(file->fd.get(), std::span(buffer.get(), kFileReadSize),
                                         files::Interrupted::retry,
                                         [&hasher](ByteView chunk) { hasher.update(chunk); });
    if (!read) return tl::unexpected(read.error());
    return hasher.finish();
}

std::string digest_hex(const Sha256Digest& digest) {
    static constexpr std::string_view kDigits = "0123456789abcdef";
    std::string hex(digest.size() * 2, '\0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 0x0f];
    }
    return hex;
}

// ---- HMAC-SHA256 and HKDF-SHA256 -----------------------------------------------------------

tl::expected<Sha256Digest, std::error_code> hmac_sha256(ByteView key, ByteView message) noexcept {
    if (!sodium_ready()) return fail(Error::library_unavailable);
    HmacState state;
    state.init(key);
    state.update(message);
    Sha256Digest tag{};
    state.finish(tag.data());
    return tag;
}

tl::expected<Sha256Digest, std::error_code> hkdf_sha256_extract(
    ByteView salt, ByteView input_key_material) noexcept {
    // HMAC pads its key with zeros to the block size, so an empty salt already behaves as
    // HashLen zero bytes without any extra handling.
    return hmac_sha256(salt, input_key_material);
}

tl::expected<void, std::error_code> hkdf_sha256_expand(ByteView pseudorandom_key, ByteView info,
                                                       std::span<std::uint8_t> out) noexcept {
    if (out.size() > kHkdfSha256MaxLength || pseudorandom_key.size() < kSha256Size) {
        return fail(Error::invalid_length);
    }
    if (!sodium_ready()) return fail(Error::library_unavailable);

    // The keyed state is computed once and copied per block instead of re-deriving the pads.
    HmacState keyed;
    keyed.init(pseudorandom_key);
    std::array<std::uint8_t, kSha256Size> block{};
    std::size_t written = 0;
    for (std::uint8_t counter = 1; written < out.size(); ++counter) {
        HmacState state(keyed);
        if (counter > 1) state.update(block);
        state.update(info);
        state.update(ByteView(&counter, 1));
        state.finish(block.data());
        const std::size_t take = std::min(block.size(), out.size() - written);
        std::copy_n(block.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(written));
        written += take;
    }
    sodium_memzero(block.data(), block.size());
    return {};
}

tl::expected<std::vector<std::uint8_t>, std::error_code> hkdf_sha256_expand(
    ByteView pseudorandom_key, ByteView info, std::size_t length) {
    if (length > kHkdfSha256MaxLength) return fail(Error::invalid_length);
    std::vector<std::uint8_t> out(length);
    if (auto done = hkdf_sha256_expand(pseudorandom_key, info, out); !done) {
        return tl::unexpected(done.error());
    }
    return out;
}

tl::expected<void, std::error_code> hkdf_sha256(ByteView salt, ByteView input_key_material,
                                                ByteView info,
                                                std::span<std::uint8_t> out) noexcept {
    auto prk = hkdf_sha256_extract(salt, input_key_material);
    if (!prk) return tl::unexpected(prk.error());
    auto expanded = hkdf_sha256_expand(*prk, info, out);
    sodium_memzero(prk->data(), prk->size());
    return expanded;
}

// ---- ChaCha20-Poly1305 ---------------------------------------------------------------------

tl::expected<std::vector<std::uint8_t>, std::error_code> seal(AeadKeyView key, AeadNonceView nonce,
                                                              ByteView aad, ByteView plaintext) {
    if (plaintext.size() > crypto_aead_chacha20poly1305_ietf_messagebytes_max()) {
        return fail(Error::invalid_length);
    }
    if (!sodium_ready()) return fail(Error::library_unavailable);
    std::vector<std::uint8_t> sealed(plaintext.size() + kAeadTagSize);
    unsigned long long sealed_length = 0;
    if (crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &sealed_length, plaintext.data(),
                                                  plaintext.size(), aad.data(), aad.size(), nullptr,
                                                  nonce.data(), key.data()) != 0 ||
        sealed_length != sealed.size()) {
        return fail(Error::backend_failure);
    }
    return sealed;
}

tl::expected<std::vector<std::uint8_t>, std::error_code> open(AeadKeyView key, AeadNonceView nonce,
                                                              ByteView aad, ByteView sealed) {
    if (sealed.size() < kAeadTagSize) return fail(Error::authentication_failed);
    if (!sodium_ready()) return fail(Error::library_unavailable);
    std::vector<std::uint8_t> plaintext(sealed.size() - kAeadTagSize);
    // libsodium wants somewhere to write even for an empty message.
    std::uint8_t empty_sink = 0;
    std::uint8_t* const out = plaintext.empty() ? &empty_sink : plaintext.data();
    unsigned long long plaintext_length = 0;
    // libsodium checks the tag before decrypting anything, so a forged message never yields
    // plaintext bytes, not even transiently.
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out, &plaintext_length, nullptr, sealed.data(),
                                                  sealed.size(), aad.data(), aad.size(),
                                                  nonce.data(), key.data()) != 0) {
        return fail(Error::authentication_failed);
    }
    if (plaintext_length != plaintext.size()) return fail(Error::backend_failure);
    return plaintext;
}

// ---- Ed25519 -------------------------------------------------------------------------------

bool ed25519_verify(std::span<const std::uint8_t, kEd25519PublicKeySize> public_key,
                    ByteView message,
                    std::span<const std::uint8_t, kEd25519SignatureSize> signature) noexcept {
    if (!sodium_ready()) return false;
    // libsodium (built without ED25519_COMPAT, as distributions ship it) refuses S >= L,
    // small-order R, and non-canonical or small-order public keys before doing the
    // arithmetic.
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                       public_key.data()) == 0;
}

tl::expected<Blake2b512Digest, std::error_code> blake2b_512(ByteView data) noexcept {
    if (!sodium_ready()) return tl::unexpected(make_error_code(Error::library_unavailable));
    Blake2b512Digest digest{};
    if (crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0) !=
        0) {
        return tl::unexpected(make_error_code(Error::backend_failure));
    }
    return digest;
}

namespace {

struct BnCtxDeleter {
    void operator()(BN_CTX* context) const noexcept { BN_CTX_free(context); }
};

// BN_CTX_start/BN_CTX_end bracket the temporaries, so every early return releases them.
class BnFrame {
  public:
    explicit BnFrame(BN_CTX* context) noexcept : context_(context) { BN_CTX_start(context_); }
    BnFrame(const BnFrame&) = delete;
    BnFrame& operator=(const BnFrame&) = delete;
    ~BnFrame() { BN_CTX_end(context_); }

  private:
    BN_CTX* context_;
};

// x^2 = (y^2 - 1) / (d y^2 + 1) on -x^2 + y^2 = 1 + d x^2 y^2 (RFC 8032 section 5.1.3). An x
// exists exactly when that quotient is zero or a quadratic residue modulo p, which Euler's
// criterion decides without computing the root.
bool decompresses(std::span<const std::uint8_t, kEd25519PublicKeySize> encoded,
                  BN_CTX* context) noexcept {
    const BnFrame frame(context);
    BIGNUM* const p = BN_CTX_get(context);
    BIGNUM* const d = BN_CTX_get(context);
    BIGNUM* const y = BN_CTX_get(context);
    BIGNUM* const y2 = BN_CTX_get(context);
    BIGNUM* const u = BN_CTX_get(context);
    BIGNUM* const v = BN_CTX_get(context);
    BIGNUM* const t = BN_CTX_get(context);
    if (t == nullptr) return false;

    // p = 2^255 - 19
    if (BN_set_bit(t, 255) != 1 || BN_sub(p, t, BN_value_one()) != 1 || BN_sub_word(p, 18) != 1) {
        return false;
    }
    // d = -121665 / 121666 mod p
    if (BN_set_word(t, 121666) != 1 || BN_mod_inverse(d, t, p, context) == nullptr ||
        BN_mul_word(d, 121665) != 1 || BN_nnmod(d, d, p, context) != 1 || BN_sub(d, p, d) != 1) {
        return false;
    }

    std::array<std::uint8_t, kEd25519PublicKeySize> y_bytes{};
    std::copy(encoded.begin(), encoded.end(), y_bytes.begin());
    y_bytes.back() &= 0x7f;  // the sign of x
    if (BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), y) == nullptr ||
        BN_nnmod(y, y, p, context) != 1 || BN_mod_sqr(y2, y, p, context) != 1) {
        return false;
    }
    if (BN_mod_sub(u, y2, BN_value_one(), p, context) != 1 ||
        BN_mod_mul(v, d, y2, p, context) != 1 ||
        BN_mod_add(v, v, BN_value_one(), p, context) != 1) {
        return false;
    }
    // d is not a square modulo p, so d y^2 = -1 cannot happen; refusing v = 0 anyway keeps
    // the inverse below well-defined whatever the input.
    if (BN_is_zero(v)) return false;
    if (BN_mod_inverse(t, v, p, context) == nullptr || BN_mod_mul(u, u, t, p, context) != 1) {
        return false;
    }
    if (BN_is_zero(u)) return true;
    // (p - 1) / 2
    if (BN_sub(t, p, BN_value_one()) != 1 || BN_rshift1(t, t) != 1 ||
        BN_mod_exp(v, u, t, p, context) != 1) {
        return false;
    }
    return BN_is_one(v) == 1;
}

}  // namespace

bool ed25519_point_decompresses(
    std::span<const std::uint8_t, kEd25519PublicKeySize> encoded) noexcept {
    const std::unique_ptr<BN_CTX, BnCtxDeleter> context(BN_CTX_new());
    const bool result = context != nullptr && decompresses(encoded, context.get());
    ERR_clear_error();
    return result;
}

// ---- Randomness and comparison -------------------------------------------------------------

tl::expected<void, std::error_code> random_bytes(std::span<std::uint8_t> out) noexcept {
    if (!sodium_ready()) return fail(Error::library_unavailable);
    if (out.empty()) return {};
    randombytes_buf(out.data(), out.size());
    return {};
}

bool constant_time_equal(ByteView a, ByteView b) noexcept {
    if (a.size() != b.size() || !sodium_ready()) return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vestrilo::base::crypto
