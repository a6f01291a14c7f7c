/*
 * Checks the hashing, key derivation, sealing, signature, randomness and comparison functions
 * against published vectors and against results worked out independently. Small helpers turn hex
 * text into bytes and back, and most tests walk a table whose case name is put into the failure
 * trace. For signatures, the tests build forgeries with libsodium and first prove that they
 * satisfy the bare group equation, so that a refusal says something about the stricter checks.
 * Point decoding is compared with a second calculation made with OpenSSL numbers. Tests that call
 * libsodium directly initialise it first, and each test builds its own working data, sharing only
 * constants.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <vestrilo/base/crypto.hpp>
#include <vestrilo/base/files.hpp>

namespace crypto = vestrilo::base::crypto;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes lower-case digits only, since each character outside '0' to '9' is treated as a letter
// counted from 'a'. An odd last digit is dropped. "af" gives 10 << 4 | 15, which is 175.
Bytes unhex(std::string_view hex) {
    Bytes out;
    auto nibble = [](char c) -> std::uint8_t {
        if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
        return static_cast<std::uint8_t>(c - 'a' + 10);
    };
    // Written as i + 1 < size because size() - 1 would wrap round for an empty text.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return out;
}

// The inverse of unhex for whole bytes: two lower-case digits each, high half first. Comparing as
// text lets a failed expectation print readable values.
std::string hex(crypto::ByteView bytes) {
    static constexpr std::string_view kDigits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0f];
    }
    return out;
}

Bytes repeat(std::uint8_t value, std::size_t count) {
    // The parentheses matter: with braces this would be a list of two bytes, not count copies of
    // value.
    return Bytes(count, value);
}

Bytes counting(unsigned first, unsigned last_inclusive) {
    Bytes out;
    // The counter is wider than a byte on purpose. For counting(0xb0, 0xff) a byte counter would
    // wrap from 255 to 0 and never end, while this one stops at 256 after 80 bytes.
    for (unsigned v = first; v <= last_inclusive; ++v)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

Bytes text(std::string_view s) {
    return {s.begin(), s.end()};
}

// Turns hex text into an array of exactly N bytes. A text of another length is reported as a
// failure, and the copy is limited to the shorter of the two, so nothing is read or written past
// an end and the rest stays zero.
template <std::size_t N>
std::array<std::uint8_t, N> fixed(std::string_view hex_text) {
    const Bytes bytes = unhex(hex_text);
    std::array<std::uint8_t, N> out{};
    EXPECT_EQ(bytes.size(), N) << hex_text;
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
    return out;
}

// Deterministic filler for file tests; the content only has to differ from byte to byte.
Bytes pattern(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    std::uint32_t state = seed;
    for (auto& b : out) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes on each run. The
        // top byte is used because the low eight bits depend only on themselves and repeat after
        // at most 256 steps.
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return out;
}

// Owns a fresh directory for the length of a scope and removes it with all its content. Copying is
// disabled because two owners would both delete the same tree.
class TempDir {
  public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "vl-crypto-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters in place, so it needs a writable
        // buffer, and templ holds the real path afterwards.
        const char* made = ::mkdtemp(templ.data());
        // A fatal assertion returns from the function it stands in, which a constructor does not
        // allow, so this one is non-fatal.
        EXPECT_NE(made, nullptr);
        path_ = templ;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        // The error_code form reports a failed removal through its argument instead of throwing
        // out of the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const Bytes& content) {
    // Opening for output cuts an existing file to nothing, so a test may write to one name again
    // and again without old bytes remaining at the end.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good());
}

crypto::Sha256Digest sha256_of(const Bytes& data) {
    auto digest = crypto::sha256(data);
    EXPECT_TRUE(digest.has_value());
    // On failure the caller gets an all-zero digest; the expectation above has already marked the
    // test as failed.
    return digest.value_or(crypto::Sha256Digest{});
}

// ---- SHA-256 -------------------------------------------------------------------------------

struct ShaCase {
    const char* name;
    std::string_view message;
    std::string_view digest;
};

// FIPS 180-2 / NIST CAVS examples.
constexpr ShaCase kShaCases[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
     "opqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
};

// Hashes each message whole and then again in two pieces. For "abc" the pieces are "" + "abc", "a"
// + "bc", "ab" + "c" and "abc" + "", so empty updates at either end are covered as well.
TEST(Sha256, PublishedVectorsOneShotAndStreamed) {
    for (const auto& c : kShaCases) {
        SCOPED_TRACE(c.name);
        auto one_shot = crypto::sha256(crypto::bytes_of(c.message));
        ASSERT_TRUE(one_shot.has_value());
        EXPECT_EQ(crypto::digest_hex(*one_shot), c.digest);

        // Every split point, so block boundaries inside the streaming path are all crossed.
        for (std::size_t split = 0; split <= c.message.size(); ++split) {
            crypto::Sha256 hasher;
            hasher.update(c.message.substr(0, split));
            // At the last split the offset equals the size, which substr accepts and answers with
            // an empty view.
            hasher.update(c.message.substr(split));
            auto streamed = hasher.finish();
            ASSERT_TRUE(streamed.has_value());
            ASSERT_EQ(crypto::digest_hex(*streamed), c.digest) << "split at " << split;
        }
    }
}

TEST(Sha256, MillionAsInUnevenChunks) {
    crypto::Sha256 hasher;
    // 997 leaves 37 over after whole 64-byte blocks, an odd number, so successive chunks start at
    // shifting positions inside a block.
    const std::string chunk(997, 'a');
    std::size_t fed = 0;
    while (fed < 1'000'000) {
        // 1003 full chunks make 999991 bytes, so the last round takes only 9.
        const std::size_t take = std::min(chunk.size(), 1'000'000 - fed);
        hasher.update(std::string_view(chunk).substr(0, take));
        fed += take;
    }
    auto digest = hasher.finish();
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(crypto::digest_hex(*digest),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, FinishStartsAFreshMessage) {
    crypto::Sha256 hasher;
    hasher.update("some earlier message");
    ASSERT_TRUE(hasher.finish().has_value());
    // There is no reset between the two messages. The digest can only match that of "abc" if
    // finish cleared all traces of the first.
    hasher.update("abc");
    auto digest = hasher.finish();
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(crypto::digest_hex(*digest), kShaCases[1].digest);
}

// Half a message goes in before the move and the rest after it. The result equals the digest of
// "abc" only if the partial state travelled with the object.
TEST(Sha256, MoveCarriesTheMessageAndLeavesTheSourceFailing) {
    crypto::Sha256 source;
    source.update("ab");
    crypto::Sha256 target(std::move(source));
    target.update("c");
    auto digest = target.finish();
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(crypto::digest_hex(*digest), kShaCases[1].digest);

    source.update("x");  // NOLINT(bugprone-use-after-move): the moved-from contract is tested
    // update gives no result to check here, so the failure of an emptied hasher has to show up in
    // finish.
    auto moved_from = source.finish();
    ASSERT_FALSE(moved_from.has_value());
    EXPECT_EQ(moved_from.error(), crypto::Error::backend_failure);
}

TEST(Sha256File, MatchesInMemoryHashAcrossReadBoundaries) {
    const TempDir dir;
    // The sizes sit on both sides of 1 MiB, one byte less and one byte more, so that a reader
    // working in such pieces meets a short, an exact and an overflowing read. The last case,
    // 3145745 bytes, ends in a 17-byte remainder.
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const struct {
        const char* name;
        std::size_t size;
    } sizes[] = {
        {"empty", 0},    {"one byte", 1},         {"just under 1 MiB", kMiB - 1},
        {"1 MiB", kMiB}, {"1 MiB + 1", kMiB + 1}, {"several reads", 3 * kMiB + 17},
    };
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.name);
        // The size doubles as the seed, so the cases also differ in content and not only in
        // length.
        const Bytes content = pattern(s.size, static_cast<std::uint32_t>(s.size));
        const auto path = dir.path() / "file.bin";
        write_file(path, content);
        auto digest = crypto::sha256_file(path);
        ASSERT_TRUE(digest.has_value()) << digest.error().message();
        EXPECT_EQ(*digest, sha256_of(content));
    }
}

// Each kind of path that cannot be hashed must come back as its own error value, so a caller can
// tell an absent file from a directory or a FIFO.
TEST(Sha256File, ReportsFileSystemErrors) {
    const TempDir dir;
    auto missing = crypto::sha256_file(dir.path() / "absent");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

    auto directory = crypto::sha256_file(dir.path());
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error(), std::errc::is_a_directory);

    // Refused at once: reading a FIFO would wait for a writer for ever.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    auto fifo = crypto::sha256_file(dir.path() / "fifo");
    ASSERT_FALSE(fifo.has_value());
    // This refusal is the files module's own value, unlike the two system errors above.
    EXPECT_EQ(fifo.error(), vestrilo::base::files::Refusal::not_regular_file);
}

// ---- HMAC-SHA256 ---------------------------------------------------------------------------

struct HmacCase {
    const char* name;
    // The cases cover keys on both sides of SHA-256's 64-byte block. HMAC hashes a longer key down
    // first, which the 131-byte keys exercise, and pads a shorter one with zeros.
    Bytes key;
    Bytes data;
    std::string_view mac;  // RFC 4231 case 5 publishes only the first 128 bits
};

TEST(HmacSha256, Rfc4231Vectors) {
    const HmacCase cases[] = {
        {"case 1", repeat(0x0b, 20), text("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"case 2 (short key)", text("Jefe"), text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"case 3", repeat(0xaa, 20), repeat(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"case 4", counting(0x01, 0x19), repeat(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"case 5 (truncated)", repeat(0x0c, 20), text("Test With Truncation"),
         "a3b6167473100ee06e0c796c2955552b"},
        {"case 6 (key longer than block)", repeat(0xaa, 131),
         text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"case 7 (key and data longer than block)", repeat(0xaa, 131),
         text("This is a test using a larger than block-size key and a larger than block-size "
              "data. The key needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mac = crypto::hmac_sha256(c.key, c.data);
        ASSERT_TRUE(mac.has_value());
        // Cuts the result to the length of the expected text. The truncated case compares 32
        // digits, or 16 bytes, and the others all 64.
        EXPECT_EQ(crypto::digest_hex(*mac).substr(0, c.mac.size()), c.mac);
    }
}

// ---- HKDF-SHA256 ---------------------------------------------------------------------------

struct HkdfCase {
    const char* name;
    Bytes ikm;
    Bytes salt;
    Bytes info;
    // The result of the extract step alone, kept apart from the final output so that a failure
    // shows which of the two steps went wrong.
    std::string_view prk;
    // Also sets how much output is asked for: two digits make a byte, so the 84 digits of case 1
    // ask for 42 bytes.
    std::string_view okm;
};

// Builds the table anew on each call. The digests in it are views of string literals, so they stay
// valid after a temporary table is gone.
std::vector<HkdfCase> rfc5869_cases() {
    return {
        {"case 1", repeat(0x0b, 22), counting(0x00, 0x0c), counting(0xf0, 0xf9),
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"case 2 (long inputs)", counting(0x00, 0x4f), counting(0x60, 0xaf), counting(0xb0, 0xff),
         "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c6"
         "5e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"case 3 (empty salt and info)",
         repeat(0x0b, 22),
         {},
         {},
         "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
}

// Runs the two steps one by one, feeding the extracted key into the expansion, and then the
// combined call. Both routes must end in the same bytes.
TEST(HkdfSha256, Rfc5869Vectors) {
    for (const auto& c : rfc5869_cases()) {
        SCOPED_TRACE(c.name);
        auto prk = crypto::hkdf_sha256_extract(c.salt, c.ikm);
        ASSERT_TRUE(prk.has_value());
        EXPECT_EQ(crypto::digest_hex(*prk), c.prk);

        auto okm = crypto::hkdf_sha256_expand(*prk, c.info, c.okm.size() / 2);
        ASSERT_TRUE(okm.has_value());
        EXPECT_EQ(hex(*okm), c.okm);

        // The combined call has no length argument; the size of this buffer says how much to fill.
        Bytes combined(c.okm.size() / 2);
        ASSERT_TRUE(crypto::hkdf_sha256(c.salt, c.ikm, c.info, combined).has_value());
        EXPECT_EQ(hex(combined), c.okm);
    }
}

// RFC 5869 allows at most 255 blocks of 32 bytes, which is 8160 bytes. The test takes the longest
// permitted output and then asks for one byte more.
TEST(HkdfSha256, ExpandAcceptsUpTo255BlocksAndNoMore) {
    const auto prk = unhex(rfc5869_cases()[0].prk);
    const auto info = counting(0xf0, 0xf9);

    auto longest = crypto::hkdf_sha256_expand(prk, info, crypto::kHkdfSha256MaxLength);
    ASSERT_TRUE(longest.has_value());
    // Output is a prefix-stable stream of blocks: the short RFC output starts the long one.
    EXPECT_EQ(hex(*longest).substr(0, 84), rfc5869_cases()[0].okm);

    auto too_long = crypto::hkdf_sha256_expand(prk, info, crypto::kHkdfSha256MaxLength + 1);
    ASSERT_FALSE(too_long.has_value());
    EXPECT_EQ(too_long.error(), crypto::Error::invalid_length);

    Bytes out(crypto::kHkdfSha256MaxLength + 1);
    // The explicit span selects the form that fills a caller's buffer, so the limit is checked
    // there as well as in the form that returns its bytes.
    auto too_long_span = crypto::hkdf_sha256_expand(prk, info, std::span<std::uint8_t>(out));
    ASSERT_FALSE(too_long_span.has_value());
    EXPECT_EQ(too_long_span.error(), crypto::Error::invalid_length);
}

TEST(HkdfSha256, ExpandRefusesAPrkShorterThanADigest) {
    // 31 bytes is the longest key that is still too short. The requested 32 bytes of output are
    // within the limit, so the error can only concern the key.
    const Bytes short_prk = repeat(0x42, crypto::kSha256Size - 1);
    auto okm = crypto::hkdf_sha256_expand(short_prk, {}, 32);
    ASSERT_FALSE(okm.has_value());
    EXPECT_EQ(okm.error(), crypto::Error::invalid_length);
}

// ---- ChaCha20-Poly1305 ---------------------------------------------------------------------

// RFC 8439 section 2.8.2.
struct AeadVector {
    // As default member values, these give each test a vector of its own, and the array types fix
    // the key and nonce lengths at compile time.
    std::array<std::uint8_t, crypto::kAeadKeySize> key =
        fixed<32>("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    std::array<std::uint8_t, crypto::kAeadNonceSize> nonce = fixed<12>("070000004041424344454647");
    Bytes aad = unhex("50515253c0c1c2c3c4c5c6c7");
    Bytes plaintext = text(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.");
    std::string_view ciphertext =
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da"
        "92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585"
        "808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116";
    std::string_view tag = "1ae10b594f09e26a7e902ecbd0600691";
};

TEST(Aead, Rfc8439SealAndOpen) {
    const AeadVector v;
    auto sealed = crypto::seal(v.key, v.nonce, v.aad, v.plaintext);
    ASSERT_TRUE(sealed.has_value());
    // Fixes the layout of sealed data: the ciphertext, as long as the plaintext, followed by the
    // 16-byte tag.
    EXPECT_EQ(hex(*sealed), std::string(v.ciphertext) + std::string(v.tag));

    auto opened = crypto::open(v.key, v.nonce, v.aad, *sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, v.plaintext);
}

TEST(Aead, AnyAlteredBitIsRejected) {
    const AeadVector v;
    const Bytes sealed = crypto::seal(v.key, v.nonce, v.aad, v.plaintext).value();

    for (std::size_t i = 0; i < sealed.size(); ++i) {
        Bytes tampered = sealed;
        // Flips one bit per byte and moves along with the index: bit 0 in byte 0, bit 1 in byte 1,
        // and bit 0 again in byte 8. The last 16 rounds hit the tag.
        tampered[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
        auto opened = crypto::open(v.key, v.nonce, v.aad, tampered);
        ASSERT_FALSE(opened.has_value()) << "byte " << i;
        ASSERT_EQ(opened.error(), crypto::Error::authentication_failed) << "byte " << i;
    }
    for (std::size_t i = 0; i < v.aad.size(); ++i) {
        // The additional data is not part of the sealed bytes, but the tag covers it, so opening
        // with a changed copy has to fail.
        Bytes aad = v.aad;
        aad[i] ^= 0x80;
        EXPECT_FALSE(crypto::open(v.key, v.nonce, aad, sealed).has_value()) << "aad byte " << i;
    }
}

TEST(Aead, WrongContextOrTruncationIsRejected) {
    const AeadVector v;
    const Bytes sealed = crypto::seal(v.key, v.nonce, v.aad, v.plaintext).value();
    auto other_key = v.key;
    other_key[31] ^= 1;
    auto other_nonce = v.nonce;
    other_nonce[0] ^= 1;
    const Bytes dropped_last(sealed.begin(), sealed.end() - 1);
    // Long enough to hold a tag with an empty ciphertext, so this input has to fail on the tag
    // itself and not on its length.
    const Bytes tag_only(sealed.end() - crypto::kAeadTagSize, sealed.end());
    // One byte less than a tag. An implementation that subtracts the tag size from the length
    // without looking would wrap round here.
    const Bytes shorter_than_tag(sealed.begin(), sealed.begin() + crypto::kAeadTagSize - 1);
    const Bytes extended = [&] {
        Bytes b = sealed;
        b.push_back(0);
        return b;
    }();

    // The table stores views, so the altered keys, nonces and buffers have to be named objects
    // that outlive the loop.
    const struct {
        const char* name;
        crypto::AeadKeyView key;
        crypto::AeadNonceView nonce;
        crypto::ByteView aad;
        crypto::ByteView sealed;
    } cases[] = {
        {"wrong key", other_key, v.nonce, v.aad, sealed},
        {"wrong nonce", v.key, other_nonce, v.aad, sealed},
        {"aad missing", v.key, v.nonce, {}, sealed},
        {"last byte dropped", v.key, v.nonce, v.aad, dropped_last},
        {"byte appended", v.key, v.nonce, v.aad, extended},
        {"tag only", v.key, v.nonce, v.aad, tag_only},
        {"shorter than a tag", v.key, v.nonce, v.aad, shorter_than_tag},
        {"empty", v.key, v.nonce, v.aad, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = crypto::open(c.key, c.nonce, c.aad, c.sealed);
        ASSERT_FALSE(opened.has_value());
        // Inputs of impossible length must give the same error as a wrong tag, not invalid_length.
        EXPECT_EQ(opened.error(), crypto::Error::authentication_failed);
    }
}

TEST(Aead, EmptyPlaintextStillAuthenticatesTheAad) {
    const AeadVector v;
    auto sealed = crypto::seal(v.key, v.nonce, v.aad, {});
    ASSERT_TRUE(sealed.has_value());
    // Nothing was encrypted, so the tag is the whole output, and it still has to bind the
    // additional data, as the last check shows.
    EXPECT_EQ(sealed->size(), crypto::kAeadTagSize);

    auto opened = crypto::open(v.key, v.nonce, v.aad, *sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(opened->empty());

    Bytes other_aad = v.aad;
    other_aad.back() ^= 1;
    EXPECT_FALSE(crypto::open(v.key, v.nonce, other_aad, *sealed).has_value());
}

// ---- Ed25519 -------------------------------------------------------------------------------

using PublicKey = std::array<std::uint8_t, crypto::kEd25519PublicKeySize>;
using Signature = std::array<std::uint8_t, crypto::kEd25519SignatureSize>;
using Scalar = std::array<std::uint8_t, crypto_core_ed25519_SCALARBYTES>;

struct Ed25519Case {
    const char* name;
    std::string_view public_key;
    std::string_view message;
    std::string_view signature;
};

// RFC 8032 section 7.1, tests 1 to 3.
constexpr Ed25519Case kEd25519Cases[] = {
    {"test 1 (empty message)", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
     "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
     "b46bd25bf5f0595bbe24655141438e7a100b"},
    {"test 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f1"
     "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"test 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984d"
     "c6594a7c15e9716ed28dc027beceea1ec40a"},
};

// The group order L, little-endian.
constexpr std::string_view kGroupOrder =
    "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";

// The identity point (x = 0, y = 1) and the point of order two (x = 0, y = -1).
constexpr std::string_view kIdentity =
    "0100000000000000000000000000000000000000000000000000000000000000";
// The field prime p = 2^255 - 19 has the low byte 0xed. So y = -1, which is p - 1, starts with
// 0xec in little-endian order and ends with 0x7f.
constexpr std::string_view kOrderTwo =
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";

// k = SHA-512(R || A || M) mod L (RFC 8032 section 5.1.7).
Scalar challenge(crypto::ByteView r_point, const PublicKey& public_key, crypto::ByteView message) {
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    // The order of the three updates is part of the definition. Swapping them gives another k, and
    // no signature would satisfy the equation.
    crypto_hash_sha512_update(&state, r_point.data(), r_point.size());
    crypto_hash_sha512_update(&state, public_key.data(), public_key.size());
    crypto_hash_sha512_update(&state, message.data(), message.size());
    std::array<std::uint8_t, crypto_hash_sha512_BYTES> wide{};
    crypto_hash_sha512_final(&state, wide.data());
    Scalar k{};
    // The reduction reads all 64 hash bytes and writes the 32-byte remainder.
    crypto_core_ed25519_scalar_reduce(k.data(), wide.data());
    return k;
}

// What a lax verifier checks: only the group equation [S]B = R + [k]A, with S taken modulo L.
// The strictness tests use it to show that each forgery they build would pass such a verifier,
// so a refusal can only come from the strict checks.
bool group_equation_holds(const PublicKey& public_key, crypto::ByteView message,
                          const Signature& signature) {
    const crypto::ByteView r_point(signature.data(), 32);
    const Scalar k = challenge(r_point, public_key, message);
    // The reduction expects 64 bytes, while S has 32. In little-endian order the zeros above it
    // leave the value unchanged, and S + L comes out as plain S, which is the leniency wanted
    // here.
    std::array<std::uint8_t, crypto_core_ed25519_NONREDUCEDSCALARBYTES> wide_s{};
    std::copy_n(signature.begin() + 32, 32, wide_s.begin());
    Scalar s{};
    crypto_core_ed25519_scalar_reduce(s.data(), wide_s.data());
    PublicKey left{};
    // The variant without clamping is needed because clamping changes bits of the scalar, and the
    // equation would then be tested for another S.
    if (crypto_scalarmult_ed25519_base_noclamp(left.data(), s.data()) != 0) return false;

    PublicKey right{};
    // libsodium refuses to multiply a small-order point, so the identity key cannot take the
    // general path below. Any multiple of the identity is the identity, which leaves R alone on
    // the right side.
    if (hex(public_key) == kIdentity) {
        std::copy(r_point.begin(), r_point.end(), right.begin());  // [k]A is the identity
    } else {
        PublicKey ka{};
        if (crypto_scalarmult_ed25519_noclamp(ka.data(), k.data(), public_key.data()) != 0) {
            return false;
        }
        // The addition, unlike the multiplication, accepts a small-order point. The test with the
        // identity as R depends on this.
        if (crypto_core_ed25519_add(right.data(), r_point.data(), ka.data()) != 0) return false;
    }
    return left == right;
}

class Ed25519 : public ::testing::Test {
  protected:
    void SetUp() override {
        // libsodium returns 0 on the first call, 1 when it was already initialised and -1 on
        // failure, so values from 0 up are good. This has to come before the random scalar is
        // drawn.
        ASSERT_GE(sodium_init(), 0);
        // A key pair made here, with the secret scalar at hand so that tests can build
        // signatures with an R of their choosing.
        crypto_core_ed25519_scalar_random(secret_.data());
        // Without clamping the public key is exactly [a]B for the stored scalar, which is what the
        // arithmetic modulo L in sign_by_hand assumes.
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(public_key_.data(), secret_.data()), 0);
    }
    void TearDown() override { sodium_memzero(secret_.data(), secret_.size()); }

    // S = r + k * a. With r = 0 and R the identity this still satisfies the group equation.
    Signature sign_by_hand(crypto::ByteView r_point, const Scalar& r,
                           crypto::ByteView message) const {
        // The signature depends on k, and k on R, so R must be fixed first. The caller has to pass
        // an R equal to [r]B; the function does not check it, and a mismatch gives a signature
        // that fails the equation.
        const Scalar k = challenge(r_point, public_key_, message);
        Scalar ka{};
        crypto_core_ed25519_scalar_mul(ka.data(), k.data(), secret_.data());
        Signature signature{};
        std::copy(r_point.begin(), r_point.end(), signature.begin());
        // R fills bytes 0 to 31 and S bytes 32 to 63, so the sum is written straight into the
        // second half.
        crypto_core_ed25519_scalar_add(signature.data() + 32, r.data(), ka.data());
        return signature;
    }

    // A bare scalar below L, not the seed-based secret key that libsodium's own signing functions
    // take.
    Scalar secret_{};
    PublicKey public_key_{};
};

TEST_F(Ed25519, Rfc8032VectorsVerify) {
    for (const auto& c : kEd25519Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(crypto::ed25519_verify(fixed<32>(c.public_key), unhex(c.message),
                                           fixed<64>(c.signature)));
    }
}

TEST_F(Ed25519, AnyFlippedBitIsRejected) {
    for (const auto& c : kEd25519Cases) {
        SCOPED_TRACE(c.name);
        const PublicKey key = fixed<32>(c.public_key);
        const Bytes message = unhex(c.message);
        const Signature signature = fixed<64>(c.signature);

        for (std::size_t i = 0; i < signature.size(); ++i) {
            Signature bad = signature;
            // The first 32 rounds damage R and the other 32 damage S, with one bit changed in each
            // byte.
            bad[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
            EXPECT_FALSE(crypto::ed25519_verify(key, message, bad)) << "signature byte " << i;
        }
        for (std::size_t i = 0; i < key.size(); ++i) {
            PublicKey bad = key;
            bad[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
            EXPECT_FALSE(crypto::ed25519_verify(bad, message, signature)) << "key byte " << i;
        }
        // Does not run for the empty message of the first vector. For that one, the appended zero
        // byte below is the only change to the message.
        for (std::size_t i = 0; i < message.size(); ++i) {
            Bytes altered = message;
            altered.at(i) ^= 1;
            EXPECT_FALSE(crypto::ed25519_verify(key, altered, signature)) << "message byte " << i;
        }
        Bytes longer = message;
        longer.push_back(0);
        EXPECT_FALSE(crypto::ed25519_verify(key, longer, signature));
    }
}

TEST_F(Ed25519, FreshKeyPairSignsAndVerifies) {
    PublicKey public_key{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
    ASSERT_EQ(crypto_sign_keypair(public_key.data(), secret_key.data()), 0);
    const Bytes message = text("manifest body");
    Signature signature{};
    // The length output may be null because an Ed25519 signature has a fixed size of 64 bytes.
    ASSERT_EQ(crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                                   secret_key.data()),
              0);
    sodium_memzero(secret_key.data(), secret_key.size());

    EXPECT_TRUE(crypto::ed25519_verify(public_key, message, signature));
    // The two texts differ in a single bit, 0x79 against 0x59 in the last letter.
    EXPECT_FALSE(crypto::ed25519_verify(public_key, text("manifest bodY"), signature));
}

TEST_F(Ed25519, HandMadeSignatureVerifies) {
    // Guards the construction the small-order R test relies on.
    Scalar r{};
    // r plays the part of the nonce. With R = [r]B and S = r + k * a, [S]B equals R + [k]A, so
    // both the bare equation and the strict verifier must accept.
    crypto_core_ed25519_scalar_random(r.data());
    PublicKey r_point{};
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(r_point.data(), r.data()), 0);
    const Bytes message = text("hand made");
    const Signature signature = sign_by_hand(r_point, r, message);
    EXPECT_TRUE(group_equation_holds(public_key_, message, signature));
    EXPECT_TRUE(crypto::ed25519_verify(public_key_, message, signature));
}

// S and S + L are the same scalar modulo L; the strict verifier must refuse the second
// encoding, or anyone could re-encode a signed manifest.
TEST_F(Ed25519, ScalarNotBelowGroupOrderIsRejected) {
    const auto& c = kEd25519Cases[1];
    const PublicKey key = fixed<32>(c.public_key);
    const Bytes message = unhex(c.message);
    Signature malleated = fixed<64>(c.signature);
    const Bytes order = unhex(kGroupOrder);
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        // Adds L to S byte by byte from the low end. Here 0x08 + 0xed gives 0xf5 with no carry,
        // then 0x5a + 0xd3 gives 0x12d, so 0x2d is stored and 1 carried. A sum is at most 511, so
        // the carry is 0 or 1.
        const unsigned sum = malleated[32 + i] + order[i] + carry;
        malleated[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    ASSERT_EQ(carry, 0u);  // S + L still fits the 32-byte field

    // Proves that the changed signature is still right modulo L. Without this, a slip in the
    // addition above would also be refused and the test would pass for the wrong reason.
    ASSERT_TRUE(group_equation_holds(key, message, malleated));
    EXPECT_FALSE(crypto::ed25519_verify(key, message, malleated));
}

TEST_F(Ed25519, SmallOrderRIsRejected) {
    const Bytes message = text("hand made");
    // Zero times the base point is the identity, so r and R match and S is just k * a. The public
    // key is an ordinary one, which leaves the order of R as the reason for the refusal.
    const Signature forged = sign_by_hand(unhex(kIdentity), Scalar{}, message);
    ASSERT_TRUE(group_equation_holds(public_key_, message, forged));
    EXPECT_FALSE(crypto::ed25519_verify(public_key_, message, forged));
}

// With A the identity, [S]B = R + [k]A reduces to [S]B = R: anyone can "sign" any message by
// picking S and publishing R = [S]B. A strict verifier refuses such keys outright.
TEST_F(Ed25519, SmallOrderPublicKeyIsRejected) {
    Scalar s{};
    crypto_core_ed25519_scalar_random(s.data());
    Signature forged{};
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(forged.data(), s.data()), 0);
    // The forgery is R = [s]B followed by s itself. No secret key goes into it, and the message
    // does not matter.
    std::copy(s.begin(), s.end(), forged.begin() + 32);
    const Bytes message = text("anything");
    // Shown for the identity key only. With the key of order two, [k]A vanishes just for even k,
    // so that case below checks the refusal of the key without this proof.
    ASSERT_TRUE(group_equation_holds(fixed<32>(kIdentity), message, forged));

    const struct {
        const char* name;
        std::string_view key;
    } keys[] = {{"identity", kIdentity}, {"order two", kOrderTwo}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        EXPECT_FALSE(crypto::ed25519_verify(fixed<32>(k.key), message, forged));
    }
}

// ---- Edwards point decoding ----------------------------------------------------------------

// An oracle for ed25519_point_decompresses that shares none of its square test: it asks
// OpenSSL for the Jacobi symbol (BN_kronecker, a binary algorithm) instead of Euler's
// criterion, and for an accepted y it computes a root with BN_mod_sqrt and checks the curve
// equation -x^2 + y^2 = 1 + d x^2 y^2 itself.
class CurveOracle {
  public:
    CurveOracle() : ctx_(BN_CTX_new()) {
        p_ = make();
        d_ = make();
        // Builds p as 2^255 and then takes away 19.
        BN_set_bit(p_.get(), 255);
        BN_sub_word(p_.get(), 19);
        // RFC 8032 section 5.1: d = -121665/121666, here as its published value.
        BIGNUM* d = d_.get();
        // BN_hex2bn takes the address of a pointer and fills the number it already points to. The
        // local copy of the pointer serves that, and d_ remains the owner.
        BN_hex2bn(&d, "52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3");
    }

    // x^2 for this y, or nullopt when it does not exist; checked against the curve equation.
    std::optional<bool> has_x(const BIGNUM* y_raw) {
        // Solving the curve equation for x gives x^2 = (y^2 - 1) / (d y^2 + 1), and num and den
        // are its two halves. False means that x^2 is no square; nullopt means that the
        // calculation itself failed, so callers must not treat it as a refusal.
        auto y = make();
        auto y2 = make();
        auto num = make();
        auto den = make();
        auto x2 = make();
        // Reducing first makes y and y + p the same input for all that follows.
        BN_nnmod(y.get(), y_raw, p_.get(), ctx_.get());
        BN_mod_sqr(y2.get(), y.get(), p_.get(), ctx_.get());
        BN_mod_sub(num.get(), y2.get(), BN_value_one(), p_.get(), ctx_.get());
        BN_mod_mul(den.get(), d_.get(), y2.get(), p_.get(), ctx_.get());
        BN_mod_add(den.get(), den.get(), BN_value_one(), p_.get(), ctx_.get());
        if (BN_mod_inverse(den.get(), den.get(), p_.get(), ctx_.get()) == nullptr) {
            return std::nullopt;
        }
        BN_mod_mul(x2.get(), num.get(), den.get(), p_.get(), ctx_.get());
        // The symbol is 1 for a non-zero square, 0 for zero, -1 for a non-square and -2 for an
        // error. With y = 1 the numerator is 0, so the symbol is 0 and the code goes on to find x
        // = 0.
        const int symbol = BN_kronecker(x2.get(), p_.get(), ctx_.get());
        if (symbol == -1) return false;
        if (symbol == -2) return std::nullopt;
        // A root exists: find it and put it into the curve equation.
        auto x = make();
        if (BN_mod_sqrt(x.get(), x2.get(), p_.get(), ctx_.get()) == nullptr) return std::nullopt;
        auto xx = make();
        auto left = make();
        auto right = make();
        BN_mod_sqr(xx.get(), x.get(), p_.get(), ctx_.get());
        BN_mod_sub(left.get(), y2.get(), xx.get(), p_.get(), ctx_.get());
        BN_mod_mul(right.get(), d_.get(), xx.get(), p_.get(), ctx_.get());
        BN_mod_mul(right.get(), right.get(), y2.get(), p_.get(), ctx_.get());
        BN_mod_add(right.get(), right.get(), BN_value_one(), p_.get(), ctx_.get());
        // A mismatch means that the oracle contradicts itself, so it gives no answer, and the
        // callers' assertion on has_value stops the test.
        if (BN_cmp(left.get(), right.get()) != 0) return std::nullopt;
        return true;
    }

    // The 32-byte little-endian encoding of y, with the sign bit as given.
    static PublicKey encode(const BIGNUM* y, bool sign) {
        PublicKey out{};
        // Pads with zeros up to 32 bytes and fails for a larger number. The largest y used here is
        // p + 18 = 2^255 - 1, which leaves the top bit free for the sign.
        EXPECT_EQ(BN_bn2lebinpad(y, out.data(), static_cast<int>(out.size())), 32);
        if (sign) out.back() |= 0x80;
        return out;
    }

    // Lent to the caller: the oracle keeps ownership, so the pointer is good only while the oracle
    // lives.
    const BIGNUM* p() const { return p_.get(); }

  private:
    struct BnDeleter {
        void operator()(BIGNUM* n) const { BN_free(n); }
    };
    struct CtxDeleter {
        void operator()(BN_CTX* c) const { BN_CTX_free(c); }
    };
    static std::unique_ptr<BIGNUM, BnDeleter> make() {
        // BN_new starts at zero, which the constructor relies on when it builds p from a single
        // bit.
        return std::unique_ptr<BIGNUM, BnDeleter>(BN_new());
    }

    std::unique_ptr<BN_CTX, CtxDeleter> ctx_;
    std::unique_ptr<BIGNUM, BnDeleter> p_;
    std::unique_ptr<BIGNUM, BnDeleter> d_;
};

PublicKey with_sign_bit(PublicKey key, bool sign) {
    // Clears the top bit before setting it, so the result does not depend on the sign the key came
    // with. A last byte of 0x66 becomes 0xe6 or stays 0x66, and the 255 bits of y are untouched.
    key.back() = static_cast<std::uint8_t>((key.back() & 0x7f) | (sign ? 0x80 : 0));
    return key;
}

TEST(Ed25519PointDecompresses, RealKeysDecodeWhateverTheSignBit) {
    ASSERT_GE(sodium_init(), 0);
    std::vector<std::pair<std::string, PublicKey>> keys = {
        {"base point",
         fixed<32>("5866666666666666666666666666666666666666666666666666666666666666")},
        {"RFC 8032 test 1",
         fixed<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")},
    };
    for (int i = 0; i < 16; ++i) {
        PublicKey key{};
        std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
        ASSERT_EQ(crypto_sign_keypair(key.data(), secret.data()), 0);
        // Only the public half is needed, so the secret is wiped as soon as it has been made.
        sodium_memzero(secret.data(), secret.size());
        keys.emplace_back("fresh key " + std::to_string(i), key);
    }
    for (const auto& [name, key] : keys) {
        SCOPED_TRACE(name);
        // The sign bit only chooses between x and -x, so if one form decodes the other must too.
        EXPECT_TRUE(crypto::ed25519_point_decompresses(with_sign_bit(key, false)));
        EXPECT_TRUE(crypto::ed25519_point_decompresses(with_sign_bit(key, true)));
    }
}

// The loader must accept these (a verifier refuses them later); libsodium's own point check
// refuses them, which is why the decoding step has a function of its own.
TEST(Ed25519PointDecompresses, SmallOrderPointsDecode) {
    ASSERT_GE(sodium_init(), 0);
    const struct {
        const char* name;
        std::string_view encoded;
    } cases[] = {
        {"identity", kIdentity},
        {"order two", kOrderTwo},
        {"order eight", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"},
        {"order four", "0000000000000000000000000000000000000000000000000000000000000000"},
        {"identity with the sign bit set, though x = 0",
         "0100000000000000000000000000000000000000000000000000000000000080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PublicKey key = fixed<32>(c.encoded);
        EXPECT_TRUE(crypto::ed25519_point_decompresses(key));
        // A result of 0 means refused. It shows that these points really are ones on which the two
        // functions disagree.
        EXPECT_EQ(crypto_core_ed25519_is_valid_point(key.data()), 0);
    }
}

TEST(Ed25519PointDecompresses, AgreesWithTheCurveEquationForSmallY) {
    CurveOracle oracle;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> y(BN_new(), &BN_free);
    int refused = 0;
    int accepted = 0;
    for (unsigned long value = 0; value < 200; ++value) {
        SCOPED_TRACE("y = " + std::to_string(value));
        ASSERT_EQ(BN_set_word(y.get(), value), 1);
        const std::optional<bool> expected = oracle.has_x(y.get());
        // Tells a failure of the oracle apart from a y without an x, which is a valid expectation.
        ASSERT_TRUE(expected.has_value());
        for (const bool sign : {false, true}) {
            // Both signs are held to the same answer, even for y = 1, where x is 0 and has no
            // separate negative.
            EXPECT_EQ(crypto::ed25519_point_decompresses(CurveOracle::encode(y.get(), sign)),
                      *expected)
                << "sign bit " << sign;
        }
        (*expected ? accepted : refused) += 1;
    }
    // Roughly half of all y have no x; both answers must actually have been exercised.
    EXPECT_GT(refused, 50);
    EXPECT_GT(accepted, 50);
}

// Decoders take y modulo p, so the 19 encodings of p .. 2^255 - 1 alias 0 .. 18.
TEST(Ed25519PointDecompresses, NonCanonicalYDecodesAsItsResidue) {
    CurveOracle oracle;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> y(BN_new(), &BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> aliased(BN_new(), &BN_free);
    bool saw_refused = false;
    // Stops at 18 because p + 19 is 2^255, which would spill into the sign bit.
    for (unsigned long value = 0; value < 19; ++value) {
        SCOPED_TRACE("y = p + " + std::to_string(value));
        ASSERT_EQ(BN_set_word(y.get(), value), 1);
        ASSERT_EQ(BN_add(aliased.get(), oracle.p(), y.get()), 1);
        // The oracle is asked about the small y and the function about y + p, so they agree only
        // if the function reduces its input.
        const std::optional<bool> expected = oracle.has_x(y.get());
        ASSERT_TRUE(expected.has_value());
        // At least one residue has to be refused, or a function that accepts everything would
        // pass.
        saw_refused = saw_refused || !*expected;
        EXPECT_EQ(crypto::ed25519_point_decompresses(CurveOracle::encode(aliased.get(), false)),
                  *expected);
    }
    EXPECT_TRUE(saw_refused);
}

// ---- Randomness and comparison -------------------------------------------------------------

TEST(RandomBytes, FillsWithFreshBytes) {
    std::array<std::uint8_t, 32> first{};
    std::array<std::uint8_t, 32> second{};
    ASSERT_TRUE(crypto::random_bytes(first).has_value());
    ASSERT_TRUE(crypto::random_bytes(second).has_value());
    // A false failure here has probability 2^-256.
    EXPECT_NE(first, second);
    // The arrays start as zeros, so this notices a call that reports success without writing to
    // the first one.
    EXPECT_NE(first, (std::array<std::uint8_t, 32>{}));
    // An empty request is valid and must succeed, with nothing to fill.
    EXPECT_TRUE(crypto::random_bytes({}).has_value());
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
    const Bytes tag = unhex("1ae10b594f09e26a7e902ecbd0600691");
    // The differences sit in the very first and the very last byte, so a comparison that skips
    // either end is noticed.
    Bytes first_differs = tag;
    first_differs.at(0) ^= 1;
    Bytes last_differs = tag;
    last_differs.at(last_differs.size() - 1) ^= 0x80;
    // The 15 bytes match the start of the tag in full, so only the length can tell them apart.
    const Bytes prefix(tag.begin(), tag.end() - 1);
    const struct {
        const char* name;
        crypto::ByteView a;
        crypto::ByteView b;
        bool equal;
    } cases[] = {
        {"same", tag, tag, true},
        {"first byte differs", tag, first_differs, false},
        {"last byte differs", tag, last_differs, false},
        {"prefix", tag, prefix, false},
        {"both empty", {}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crypto::constant_time_equal(c.a, c.b), c.equal);
    }
}

}  // namespace
