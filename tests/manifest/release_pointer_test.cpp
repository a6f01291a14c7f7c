#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include <vestrilo/manifest/model.hpp>
#include <vestrilo/manifest/release_pointer.hpp>
#include <vestrilo/manifest/signature.hpp>

#include "support/signing.hpp"

namespace vestrilo::manifest {
namespace {

using test::TestKey;

std::string text_of(const ManifestResult<Manifest>& result) {
    return result ? std::string("ok") : manifest_error_text(result.error());
}

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class ReleasePointerTest : public ::testing::Test {
  protected:
    ReleasePointer pointer() const {
        const SignedManifest envelope = studio_.sign(test::manifest_payload());
        return {
            .schema = 1,
            .product = "gioco-uno",
            .platform = "linux-x64",
            .channel = "stable",
            .version = "1.0.0",
            .manifest_sha256 = test::sha256_hex_of(envelope.payload),
            .total_size = 8,
            .released_at = "2026-01-15T12:00:00Z",
            .signed_manifest = envelope,
        };
    }

    TestKey studio_;
    TestKey stranger_;
    std::vector<PublicKey> keys_{studio_.public_key()};
};

TEST_F(ReleasePointerTest, APointerBoundToItsSignedManifestGivesTheManifest) {
    const auto manifest = verify_release_pointer(pointer(), keys_);
    ASSERT_TRUE(manifest.has_value()) << text_of(manifest);
    EXPECT_EQ(*manifest, *read_manifest(test::manifest_payload()));
}

TEST_F(ReleasePointerTest, EachRefusalInItsOrder) {
    constexpr const char* kMismatch =
        "manifest non valido: il puntatore non corrisponde al manifest firmato";
    const struct {
        const char* name;
        std::function<void(ReleasePointer&)> change;
        std::vector<PublicKey> keys;
        std::string expected;
    } cases[] = {
        {"schema 2, looked at before the signature",
         [](ReleasePointer& p) {
             p.schema = 2;
             p.signed_manifest.signature = "not base64";
         },
         {},
         "manifest non valido: puntatore con schema 2 non supportato"},
        {"schema 0", [](ReleasePointer& p) { p.schema = 0; }, keys_,
         "manifest non valido: puntatore con schema 0 non supportato"},
        {"largest schema", [](ReleasePointer& p) { p.schema = 4294967295u; }, keys_,
         "manifest non valido: puntatore con schema 4294967295 non supportato"},
        {"key not trusted",
         [](ReleasePointer&) {},
         {stranger_.public_key()},
         "chiave di firma sconosciuta: " + studio_.key_id()},
        {"signature broken", [](ReleasePointer& p) { p.signed_manifest.payload.insert(1, " "); },
         keys_, "firma non valida"},
        {"signed manifest breaks a rule",
         [this](ReleasePointer& p) {
             p.signed_manifest = studio_.sign(test::manifest_payload({.product = "Gioco-Uno"}));
             p.manifest_sha256 = test::sha256_hex_of(p.signed_manifest.payload);
         },
         keys_, "manifest non valido: slug prodotto non valido: Gioco-Uno"},
        {"other product", [](ReleasePointer& p) { p.product = "gioco-due"; }, keys_, kMismatch},
        {"other platform", [](ReleasePointer& p) { p.platform = "linux-arm64"; }, keys_, kMismatch},
        {"other version", [](ReleasePointer& p) { p.version = "1.0.1"; }, keys_, kMismatch},
        {"version with build metadata", [](ReleasePointer& p) { p.version = "1.0.0+1"; }, keys_,
         kMismatch},
        {"digest in upper case",
         [](ReleasePointer& p) { p.manifest_sha256 = upper(p.manifest_sha256); }, keys_, kMismatch},
        {"digest of the envelope",
         [](ReleasePointer& p) {
             p.manifest_sha256 = test::sha256_hex_of(write_signed_manifest(p.signed_manifest));
         },
         keys_, kMismatch},
        {"digest of another manifest",
         [](ReleasePointer& p) { p.manifest_sha256 = test::sha256_hex_of("{}"); }, keys_,
         kMismatch},
        {"digest empty", [](ReleasePointer& p) { p.manifest_sha256.clear(); }, keys_, kMismatch},
        {"channel, size and time decide nothing",
         [](ReleasePointer& p) {
             p.channel = "beta";
             p.total_size = 0;
             p.released_at = "yesterday";
         },
         keys_, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReleasePointer p = pointer();
        c.change(p);
        EXPECT_EQ(text_of(verify_release_pointer(p, c.keys)), c.expected);
    }
}

TEST_F(ReleasePointerTest, ReadsAsARecordOfNineRequiredKeys) {
    const ReleasePointer expected = pointer();
    const std::string envelope = write_signed_manifest(expected.signed_manifest);
    const std::string head = R"({"schema":1,"product":"gioco-uno","platform":"linux-x64",)"
                             R"("channel":"stable","version":"1.0.0","manifest_sha256":")" +
                             expected.manifest_sha256 + R"(","total_size":8,)";
    const struct {
        const char* name;
        std::string document;
        std::string error;  // empty: reads as `expected`
    } cases[] = {
        {"object",
         head + R"("released_at":"2026-01-15T12:00:00Z","signed_manifest":)" + envelope + "}", ""},
        {"unknown key skipped",
         head + R"("released_at":"2026-01-15T12:00:00Z","mirror":{"a":[1]},"signed_manifest":)" +
             envelope + "}",
         ""},
        {"array form",
         R"([1,"gioco-uno","linux-x64","stable","1.0.0",")" + expected.manifest_sha256 +
             R"(",8,"2026-01-15T12:00:00Z",)" + envelope + "]",
         ""},
        {"released_at missing", head + R"("signed_manifest":)" + envelope + "}",
         "missing field `released_at`"},
        {"key given twice",
         head + R"("total_size":8,"released_at":"x","signed_manifest":)" + envelope + "}",
         "duplicate field `total_size`"},
        {"schema negative", R"({"schema":-1})", "invalid value: integer `-1`, expected u32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_release_pointer(c.document);
        if (c.error.empty()) {
            ASSERT_TRUE(read.has_value()) << read.error().text();
            EXPECT_EQ(*read, expected);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().message, c.error);
        }
    }
}

}  // namespace
}  // namespace vestrilo::manifest
