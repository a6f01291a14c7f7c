#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/manifest/model.hpp>
#include <vestrilo/manifest/rules.hpp>
#include <vestrilo/manifest/signature.hpp>

#include "support/signing.hpp"

namespace vestrilo::manifest {
namespace {

using test::Ed25519Public;
using test::Ed25519Scalar;
using test::Ed25519Signature;
using test::TestKey;

// The identity point (x = 0, y = 1): of order one, so [k]A vanishes from the equation.
constexpr Ed25519Public kIdentity = {1};

// The group order L, little-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
};

std::string text_of(const ManifestResult<Manifest>& result) {
    return result ? std::string("ok") : manifest_error_text(result.error());
}

std::string text_of(const ManifestResult<PublicKey>& result) {
    return result ? std::string("ok") : manifest_error_text(result.error());
}

std::string key_text(std::span<const std::uint8_t> bytes) {
    return "vlpk1:" + test::base64_of(bytes);
}

// y = 2: x^2 would be 3 / (4d + 1), which is not a square modulo 2^255 - 19, so no point of
// the curve has this y (the base library's tests check the decoder against the curve
// equation for many y).
Ed25519Public first_encoding_without_x() {
    Ed25519Public y{};
    y[0] = 2;
    return y;
}

class Signature : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }

    TestKey studio_;
    TestKey other_;
    std::vector<PublicKey> keys_{other_.public_key(), studio_.public_key()};
    std::string payload_ = test::manifest_payload();
};

TEST_F(Signature, KeyIdIsTheFirstSixteenDigitsOfTheKeysSha256) {
    const PublicKey key = studio_.public_key();
    EXPECT_EQ(key_id_of(key), studio_.key_id());
    EXPECT_EQ(key_id_of(key).size(), 16u);
    EXPECT_EQ(key.key_id(), studio_.key_id());
    EXPECT_NE(key_id_of(key), key_id_of(other_.public_key()));

    std::string upper = studio_.key_id();
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const struct {
        const char* name;
        std::string id;
        bool matches;
    } cases[] = {
        {"exact", studio_.key_id(), true},
        {"upper case", upper, upper == studio_.key_id()},
        {"trailing space", studio_.key_id() + " ", false},
        {"leading space", " " + studio_.key_id(), false},
        {"fifteen digits", studio_.key_id().substr(0, 15), false},
        {"seventeen digits", studio_.key_id() + "0", false},
        {"whole digest",
         test::sha256_hex_of(
             std::string_view(reinterpret_cast<const char*>(studio_.public_bytes().data()), 32)),
         false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(key_id_matches(c.id, key), c.matches);
    }
}

TEST_F(Signature, SigningInputIsTheTagThenThePayloadUntouched) {
    const struct {
        const char* name;
        std::string payload;
    } cases[] = {
        {"manifest", payload_},
        {"empty", ""},
        {"white space kept", "  \r\n{ }\n\t"},
        {"NUL and non-ASCII kept", std::string("a\0b\xc3\xa9", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message = signing_input(c.payload);
        EXPECT_EQ(message, std::string("vestrilo-manifest-v1\n") + c.payload);
        EXPECT_EQ(message.size(), c.payload.size() + 21);
    }
}

TEST_F(Signature, ParsePublicKeyTrimsChecksAndDecodes) {
    const std::string good = studio_.public_text();
    const std::string body = good.substr(6);
    std::array<std::uint8_t, 33> long_key{};
    std::array<std::uint8_t, 31> short_key{};
    const struct {
        const char* name;
        std::string text;
        std::string expected;  // "ok" or the error's text
    } cases[] = {
        {"as written", good, "ok"},
        {"spaces around", "  " + good + "  ", "ok"},
        {"CR LF after", good + "\r\n", "ok"},
        {"tab and line feed before", "\t\n" + good, "ok"},
        {"ideographic space around", "\u3000" + good + "\u3000", "ok"},
        {"empty", "", "chiave non valida: manca il prefisso vlpk1:"},
        {"prefix cut short", "vlpk1", "chiave non valida: manca il prefisso vlpk1:"},
        {"upper-case prefix", "VLPK1:" + body, "chiave non valida: manca il prefisso vlpk1:"},
        {"other version", "vlpk2:" + body, "chiave non valida: manca il prefisso vlpk1:"},
        {"no prefix", body, "chiave non valida: manca il prefisso vlpk1:"},
        {"space after the prefix", "vlpk1: " + body,
         "chiave non valida: simbolo non valido alla posizione 0: byte 0x20"},
        {"line break inside", "vlpk1:" + body.substr(0, 20) + "\n" + body.substr(20),
         "chiave non valida: simbolo non valido alla posizione 20: byte 0x0a"},
        {"URL-safe alphabet", "vlpk1:" + std::string(42, 'A') + "-A=",
         "chiave non valida: simbolo non valido alla posizione 42: \"-\""},
        {"padding missing", "vlpk1:" + body.substr(0, body.size() - 1),
         "chiave non valida: riempimento \"=\" mancante o errato"},
        {"padding doubled", "vlpk1:" + body + "=",
         "chiave non valida: riempimento \"=\" mancante o errato"},
        {"three padding symbols", "vlpk1:" + std::string(42, 'A') + "===",
         "chiave non valida: simbolo non valido alla posizione 44: \"=\""},
        {"one symbol too many", "vlpk1:" + std::string(41, 'A'),
         "chiave non valida: lunghezza Base64 non valida: 41 simboli"},
        {"unused bits set", "vlpk1:" + std::string(42, 'A') + "B=",
         "chiave non valida: ultimo simbolo \"B\" alla posizione 42 con bit inutilizzati non "
         "nulli"},
        {"nothing after the prefix", "vlpk1:", "chiave non valida: lunghezza errata"},
        {"33 bytes", key_text(long_key), "chiave non valida: lunghezza errata"},
        {"31 bytes", key_text(short_key), "chiave non valida: lunghezza errata"},
        {"not a curve point", key_text(first_encoding_without_x()),
         "chiave non valida: signature error: Cannot decompress Edwards point"},
        {"small order, still a point", key_text(kIdentity), "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto key = parse_public_key(c.text);
        EXPECT_EQ(text_of(key), c.expected);
        if (key) {
            EXPECT_EQ(key->key_id(), key_id_of(*key));
        } else {
            EXPECT_NE(key.error().get_if<manifest_errors::BadKey>(), nullptr);
        }
    }
    EXPECT_EQ(parse_public_key("  " + good + "\n")->bytes(), studio_.public_bytes());
}

TEST_F(Signature, ANonDecodingYIsRefusedWhateverTheSignBit) {
    Ed25519Public y = first_encoding_without_x();
    ASSERT_EQ(crypto_core_ed25519_is_valid_point(y.data()), 0);
    for (const bool sign : {false, true}) {
        SCOPED_TRACE(sign ? "sign bit set" : "sign bit clear");
        y[31] = sign ? 0x80 : 0x00;
        EXPECT_EQ(text_of(public_key_from_bytes(y)),
                  "chiave non valida: signature error: Cannot decompress Edwards point");
    }
}

TEST_F(Signature, AnEnvelopeSignedByAListedKeyOpens) {
    const auto manifest = open_signed_manifest(studio_.sign(payload_), keys_);
    ASSERT_TRUE(manifest.has_value()) << text_of(manifest);
    EXPECT_EQ(*manifest, *read_manifest(payload_));
    EXPECT_EQ(manifest->product, "gioco-uno");

    // Trailing white space belongs to the signed bytes and of a valid JSON document.
    const std::string spaced = payload_ + " \r\n\t";
    EXPECT_TRUE(open_signed_manifest(studio_.sign(spaced), keys_).has_value());
}

TEST_F(Signature, EveryOneByteChangeOfThePayloadIsRefused) {
    const SignedManifest envelope = studio_.sign(payload_);
    for (std::size_t i = 0; i < payload_.size(); ++i) {
        SignedManifest tampered = envelope;
        tampered.payload[i] = static_cast<char>(tampered.payload[i] ^ 0x01);
        EXPECT_EQ(text_of(open_signed_manifest(tampered, keys_)), "firma non valida")
            << "byte " << i;
    }
    SignedManifest longer = envelope;
    longer.payload += ' ';
    EXPECT_EQ(text_of(open_signed_manifest(longer, keys_)), "firma non valida");
    SignedManifest shorter = envelope;
    shorter.payload.pop_back();
    EXPECT_EQ(text_of(open_signed_manifest(shorter, keys_)), "firma non valida");
}

// The bytes are verified, not the JSON value they stand for.
TEST_F(Signature, TheSameManifestWrittenDifferentlyIsRefused) {
    const SignedManifest envelope = studio_.sign(payload_);
    std::string reordered = payload_;
    reordered.replace(reordered.find(R"("schema":1,)"), 11, "");
    reordered.insert(reordered.size() - 1, R"(,"schema":1)");
    std::string renumbered = payload_;
    renumbered.replace(renumbered.find(R"("size":5)"), 8, R"("size":5.0e0)");
    const struct {
        const char* name;
        std::string payload;
    } cases[] = {
        {"space after the brace", "{ " + payload_.substr(1)},
        {"line feed at the end", payload_ + "\n"},
        {"keys reordered", reordered},
        {"number written otherwise", renumbered},
        {"slash escaped",
         [&] {
             std::string p = payload_;
             p.replace(p.find("bin/gioco"), 9, R"(bin\/gioco)");
             return p;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.payload, payload_);
        SignedManifest altered = envelope;
        altered.payload = c.payload;
        EXPECT_EQ(text_of(open_signed_manifest(altered, keys_)), "firma non valida");
    }
    // The reordered payload is itself a valid manifest once signed: only the bytes differed.
    EXPECT_TRUE(open_signed_manifest(studio_.sign(reordered), keys_).has_value());
}

TEST_F(Signature, ASignatureWithoutTheDomainTagIsRefused) {
    const SignedManifest untagged = studio_.sign_without_tag(payload_);
    // It is a good signature of the payload alone, so only the tag can be what is missing.
    ASSERT_EQ(test::base64_of(studio_.sign_message(payload_)), untagged.signature);
    EXPECT_EQ(text_of(open_signed_manifest(untagged, keys_)), "firma non valida");

    // Nor does a signature over the tag with the line feed missing do.
    const std::string no_line_feed = "vestrilo-manifest-v1" + payload_;
    EXPECT_EQ(text_of(open_signed_manifest(
                  studio_.envelope(payload_, studio_.sign_message(no_line_feed)), keys_)),
              "firma non valida");
}

TEST_F(Signature, TheKeyIsChosenByIdWithinTheGivenListOnly) {
    const SignedManifest envelope = studio_.sign(payload_);
    std::string upper = envelope.key_id;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(upper, envelope.key_id);  // 16 hex digits are all digits with odds 2^-16

    const struct {
        const char* name;
        std::vector<PublicKey> keys;
        std::string key_id;
        std::string expected;
    } cases[] = {
        {"the key first", {studio_.public_key(), other_.public_key()}, envelope.key_id, "ok"},
        {"the key last", {other_.public_key(), studio_.public_key()}, envelope.key_id, "ok"},
        {"the key twice", {studio_.public_key(), studio_.public_key()}, envelope.key_id, "ok"},
        {"not in the list",
         {other_.public_key()},
         envelope.key_id,
         "chiave di firma sconosciuta: " + envelope.key_id},
        {"empty list", {}, envelope.key_id, "chiave di firma sconosciuta: " + envelope.key_id},
        {"upper-case id", keys_, upper, "chiave di firma sconosciuta: " + upper},
        {"id with a space", keys_, envelope.key_id + " ",
         "chiave di firma sconosciuta: " + envelope.key_id + " "},
        {"id of another listed key", keys_, other_.key_id(), "firma non valida"},
        {"empty id", keys_, "", "chiave di firma sconosciuta: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedManifest altered = envelope;
        altered.key_id = c.key_id;
        const auto result = open_signed_manifest(altered, c.keys);
        EXPECT_EQ(text_of(result), c.expected);
        if (!result && c.expected.starts_with("chiave")) {
            ASSERT_NE(result.error().get_if<manifest_errors::UnknownKey>(), nullptr);
            EXPECT_EQ(result.error().get_if<manifest_errors::UnknownKey>()->key_id, c.key_id);
        }
    }
}

TEST_F(Signature, TheKeyIsLookedUpBeforeTheSignatureAndTheSignatureBeforeThePayload) {
    SignedManifest garbage = studio_.envelope("not json at all", Ed25519Signature{});
    garbage.signature = "!!";
    EXPECT_EQ(text_of(open_signed_manifest(garbage, {})),
              "chiave di firma sconosciuta: " + studio_.key_id());
    EXPECT_EQ(text_of(open_signed_manifest(garbage, keys_)), "firma non valida");
    garbage.signature = studio_.sign("something else").signature;
    EXPECT_EQ(text_of(open_signed_manifest(garbage, keys_)), "firma non valida");
}

TEST_F(Signature, ASignatureMustBeStrictBase64OfSixtyFourBytes) {
    const SignedManifest envelope = studio_.sign(payload_);
    const std::string good = envelope.signature;
    ASSERT_EQ(good.size(), 88u);
    ASSERT_TRUE(good.ends_with("=="));
    const Ed25519Signature raw = studio_.sign_message(signing_input(payload_));
    const std::vector<std::uint8_t> longer = [&] {
        std::vector<std::uint8_t> v(raw.begin(), raw.end());
        v.push_back(0);
        return v;
    }();
    const struct {
        const char* name;
        std::string signature;
    } cases[] = {
        {"line break inside", good.substr(0, 76) + "\n" + good.substr(76)},
        {"line break at the end", good + "\n"},
        {"CR LF at the end", good + "\r\n"},
        {"space in front", " " + good},
        {"padding left off", good.substr(0, 86)},
        {"one padding symbol left off", good.substr(0, 87)},
        {"63 bytes", test::base64_of(std::span(raw).first(63))},
        {"65 bytes", test::base64_of(longer)},
        {"URL-safe alphabet",
         [&] {
             std::string s = good;
             for (char& c : s)
                 c = c == '+' ? '-' : c == '/' ? '_' : c;
             return s == good ? std::string("-") + good.substr(1) : s;
         }()},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignedManifest altered = envelope;
        altered.signature = c.signature;
        EXPECT_EQ(text_of(open_signed_manifest(altered, keys_)), "firma non valida");
    }
}

// S and S + L are one scalar to a lax verifier; accepting both would let anyone re-encode a
// published signature.
TEST_F(Signature, ANonCanonicalScalarIsRefused) {
    const std::string message = signing_input(payload_);
    Ed25519Signature signature = studio_.sign_message(message);
    unsigned carry = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = signature[32 + i] + kGroupOrder[i] + carry;
        signature[32 + i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    ASSERT_EQ(carry, 0u);
    ASSERT_TRUE(test::lax_equation_holds(studio_.public_bytes(), message, signature));

    EXPECT_EQ(text_of(open_signed_manifest(studio_.envelope(payload_, signature), keys_)),
              "firma non valida");
}

TEST_F(Signature, HandMadeSignaturesAreGoodWhenRIsAGroupPoint) {
    // Guards the construction the small-order R test depends on.
    Ed25519Scalar r{};
    crypto_core_ed25519_scalar_random(r.data());
    Ed25519Public r_point{};
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(r_point.data(), r.data()), 0);
    const Ed25519Signature signature = studio_.sign_by_hand(r_point, r, signing_input(payload_));
    ASSERT_TRUE(
        test::lax_equation_holds(studio_.public_bytes(), signing_input(payload_), signature));
    EXPECT_TRUE(open_signed_manifest(studio_.envelope(payload_, signature), keys_).has_value());
}

TEST_F(Signature, ASmallOrderRIsRefused) {
    const std::string message = signing_input(payload_);
    const Ed25519Signature forged = studio_.sign_by_hand(kIdentity, Ed25519Scalar{}, message);
    ASSERT_TRUE(test::lax_equation_holds(studio_.public_bytes(), message, forged));

    EXPECT_EQ(text_of(open_signed_manifest(studio_.envelope(payload_, forged), keys_)),
              "firma non valida");
}

// With A the identity the equation reads [S]B = R, which anyone can satisfy for any message:
// R the identity and S zero. The key loads (it is a point) and never verifies anything.
TEST_F(Signature, ASmallOrderKeyLoadsButNeverVerifies) {
    const auto identity = parse_public_key(key_text(kIdentity));
    ASSERT_TRUE(identity.has_value()) << text_of(identity);
    Ed25519Signature forged{};
    forged[0] = 1;  // R = identity, S = 0
    const std::string message = signing_input(payload_);
    ASSERT_TRUE(test::lax_equation_holds(kIdentity, message, forged));

    const SignedManifest envelope{payload_, key_id_of(*identity), test::base64_of(forged)};
    EXPECT_EQ(text_of(open_signed_manifest(envelope, std::vector{*identity})), "firma non valida");
}

TEST_F(Signature, ASignedPayloadThatIsNotAManifestIsAJsonError) {
    const struct {
        const char* name;
        std::string payload;
        std::string message;  // the reader's, without its position
    } cases[] = {
        {"not JSON", "<manifest/>", "expected value"},
        {"a word", "nothing", "expected ident"},
        {"empty", "", "EOF while parsing a value"},
        {"garbage after the object", payload_ + "x", "trailing characters"},
        {"a second object after it", payload_ + "{}", "trailing characters"},
        {"missing field", R"({"schema":1})", "missing field `product`"},
        {"an array", "[]", "invalid length 0, expected struct Manifest with 8 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = open_signed_manifest(studio_.sign(c.payload), keys_);
        ASSERT_FALSE(result.has_value());
        const auto* json = result.error().get_if<manifest_errors::Json>();
        ASSERT_NE(json, nullptr) << text_of(result);
        // The same error the reader gives for the payload itself.
        EXPECT_EQ(json->error, read_manifest(c.payload).error());
        EXPECT_EQ(json->error.message, c.message);
        EXPECT_EQ(text_of(result), "JSON non valido: " + json->error.text());
    }
}

TEST_F(Signature, ASignedManifestThatBreaksARuleIsThatRulesError) {
    const struct {
        const char* name;
        test::PayloadFields fields;
        std::string expected;
    } cases[] = {
        {"product not a slug", {.product = "Gioco"}, "slug prodotto non valido: Gioco"},
        {"version not SemVer", {.version = "1.0"}, "versione 1.0 non semver"},
        {"unknown platform", {.platform = "linux-x86"}, "piattaforma sconosciuta: linux-x86"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string payload = test::manifest_payload(c.fields);
        const auto result = open_signed_manifest(studio_.sign(payload), keys_);
        ASSERT_FALSE(result.has_value());
        const auto* invalid = result.error().get_if<manifest_errors::Invalid>();
        ASSERT_NE(invalid, nullptr) << text_of(result);
        EXPECT_TRUE(invalid->text.starts_with(c.expected)) << invalid->text;
        // Unchanged from the rules.
        const auto rules = validate_manifest(*read_manifest(payload));
        ASSERT_FALSE(rules.has_value());
        EXPECT_EQ(invalid->text, rules.error().get_if<manifest_errors::Invalid>()->text);
    }
}

TEST_F(Signature, TheDigestIsOfThePayloadAlone) {
    const SignedManifest by_studio = studio_.sign(payload_);
    const SignedManifest by_other = other_.sign(payload_);
    ASSERT_NE(by_studio.signature, by_other.signature);

    EXPECT_EQ(signed_manifest_sha256(by_studio), test::sha256_hex_of(payload_));
    EXPECT_EQ(signed_manifest_sha256(by_studio), signed_manifest_sha256(by_other));
    EXPECT_NE(signed_manifest_sha256(by_studio), test::sha256_hex_of(signing_input(payload_)));
    EXPECT_NE(signed_manifest_sha256(by_studio),
              test::sha256_hex_of(write_signed_manifest(by_studio)));
    EXPECT_NE(signed_manifest_sha256(by_studio),
              signed_manifest_sha256(studio_.sign(" " + payload_)));
    EXPECT_EQ(signed_manifest_sha256(SignedManifest{}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(Signature, AWrittenAndReadBackEnvelopeStillOpens) {
    const SignedManifest envelope = studio_.sign(payload_);
    const auto read_back = read_signed_manifest(write_signed_manifest(envelope));
    ASSERT_TRUE(read_back.has_value());
    EXPECT_TRUE(open_signed_manifest(*read_back, keys_).has_value());
    EXPECT_EQ(signed_manifest_sha256(*read_back), signed_manifest_sha256(envelope));
}

// Inputs nobody wrote on purpose: every answer must be a value, and nothing of it may verify.
TEST_F(Signature, ArbitraryBytesAreRefusedAsValues) {
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(randombytes_uniform(100), '\0');
        randombytes_buf(bytes.data(), bytes.size());
        const std::string texts[] = {
            bytes, "vlpk1:" + bytes,
            "vlpk1:" + test::base64_of(std::span(
                           reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))};
        for (const std::string& text : texts) {
            const auto key = parse_public_key(text);
            if (!key) {
                EXPECT_NE(key.error().get_if<manifest_errors::BadKey>(), nullptr);
            }
        }
        const SignedManifest envelope{bytes, studio_.key_id(), bytes};
        EXPECT_FALSE(open_signed_manifest(envelope, keys_).has_value());
    }
}

}  // namespace
}  // namespace vestrilo::manifest
