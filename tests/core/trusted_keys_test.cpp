#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vestrilo/core/error.hpp>
#include <vestrilo/core/trusted_keys.hpp>
#include <vestrilo/manifest/model.hpp>
#include <vestrilo/manifest/signature.hpp>

#include "support/signing.hpp"

namespace vestrilo::core {
namespace {

using test::TestKey;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

KeyScope all() {
    return {key_scopes::All{}};
}
KeyScope list(std::vector<std::string> products) {
    return {key_scopes::List{std::move(products)}};
}
KeyScope prefix(std::string text) {
    return {key_scopes::Prefix{std::move(text)}};
}

std::string text_of(const Result<std::vector<TrustedKey>>& result) {
    return result ? std::string("ok") : error_text(result.error());
}

class TrustedKeys : public ::testing::Test {
  protected:
    TestKey first_;
    TestKey second_;
    const std::string k1_ = first_.public_text();
    const std::string k2_ = second_.public_text();
};

struct LoadCase {
    const char* name;
    std::string text;
    std::vector<KeyScope> scopes;  // of the keys read, all made from the first key
    std::string error;             // empty: the text loads
};

TEST_F(TrustedKeys, LinesAreTrimmedSkippedAndSplitAtAnyWhiteSpace) {
    const LoadCase cases[] = {
        {"empty text", "", {}, ""},
        {"comments and blank lines only",
         "# chiavi fidate degli studi\n\n   \n\t# rientrato\r\n#\n",
         {},
         ""},
        {"one key", k1_ + " *", {all()}, ""},
        {"one key, line feed at the end", k1_ + " *\n", {all()}, ""},
        {"CR LF", k1_ + " *\r\n", {all()}, ""},
        {"white space around and between", "  \t" + k1_ + " \t  *  \r\n", {all()}, ""},
        {"Unicode white space between", k1_ + "\u3000\u00a0*", {all()}, ""},
        {"after comments",
         "# intestazione\n# ancora\n" + k1_ + " gioco-uno\n",
         {list({"gioco-uno"})},
         ""},
        {"a hash after the key is a scope, not a comment",
         k1_ + " #",
         {},
         "configurazione: chiave fidata: prodotti non validi: #"},
        {"two lines", k1_ + " *\n" + k1_ + " studio-*\n", {all(), prefix("studio-")}, ""},
        {"key only",
         k1_,
         {},
         "configurazione: chiave fidata: manca l'elenco dei prodotti (usa * per tutti)"},
        {"key only, white space after",
         k1_ + " \t\r\n",
         {},
         "configurazione: chiave fidata: manca l'elenco dei prodotti (usa * per tutti)"},
        {"bad prefix",
         "vlpk2:" + k1_.substr(6) + " *",
         {},
         "configurazione: chiave fidata: chiave non valida: manca il prefisso vlpk1:"},
        {"bad prefix and bad scope: the key is reported",
         "vlpk2:" + k1_.substr(6) + " studio*",
         {},
         "configurazione: chiave fidata: chiave non valida: manca il prefisso vlpk1:"},
        {"key not Base64",
         "vlpk1:***",
         {},
         "configurazione: chiave fidata: chiave non valida: simbolo non valido alla posizione 0: "
         "\"*\""},
        {"third field",
         k1_ + " * altro",
         {},
         "configurazione: chiave fidata: riga non valida: " + k1_ + " * altro"},
        {"third field shown trimmed, inner white space kept",
         "  " + k1_ + "  *\taltro \r",
         {},
         "configurazione: chiave fidata: riga non valida: " + k1_ + "  *\taltro"},
        {"bad scope and a third field: the scope is reported",
         k1_ + " studio* altro",
         {},
         "configurazione: chiave fidata: prefisso non valido: studio*"},
        {"good line then bad line",
         k1_ + " *\n" + k1_,
         {},
         "configurazione: chiave fidata: manca l'elenco dei prodotti (usa * per tutti)"},
        {"good line, comment, bad line",
         k1_ + " *\n# commento\nvlpk1: *",
         {},
         "configurazione: chiave fidata: chiave non valida: lunghezza errata"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto keys = load_trusted_keys(c.text);
        if (!c.error.empty()) {
            EXPECT_EQ(text_of(keys), c.error);
            if (!keys) {
                EXPECT_TRUE(keys.error().is<errors::Config>());
            }
            continue;
        }
        ASSERT_TRUE(keys.has_value()) << text_of(keys);
        ASSERT_EQ(keys->size(), c.scopes.size());
        for (std::size_t i = 0; i < c.scopes.size(); ++i) {
            EXPECT_EQ((*keys)[i].scope, c.scopes[i]) << "key " << i;
            EXPECT_EQ((*keys)[i].key, first_.public_key()) << "key " << i;
        }
    }
}

TEST_F(TrustedKeys, ScopeTexts) {
    const struct {
        const char* name;
        std::string scope;
        std::optional<KeyScope> expected;  // none: refused with `error`
        std::string error;
    } cases[] = {
        {"star", "*", all(), ""},
        {"prefix", "studio-*", prefix("studio-"), ""},
        {"prefix keeps every hyphen", "studio--*", prefix("studio--"), ""},
        {"several stars", "studio-***", prefix("studio-"), ""},
        {"two-letter slug", "ab-*", prefix("ab-"), ""},
        {"no hyphen before the star", "studio*", std::nullopt, "prefisso non valido: studio*"},
        {"one-letter slug", "a-*", std::nullopt, "prefisso non valido: a-*"},
        {"three stars", "***", std::nullopt, "prefisso non valido: ***"},
        {"hyphens only", "--*", std::nullopt, "prefisso non valido: --*"},
        {"upper case", "Studio-*", std::nullopt, "prefisso non valido: Studio-*"},
        {"star inside", "stu*dio-*", std::nullopt, "prefisso non valido: stu*dio-*"},
        {"two stars, a list", "**", std::nullopt, "prodotti non validi: **"},
        {"star after one letter, a list", "a*", std::nullopt, "prodotti non validi: a*"},
        {"one letter", "a", std::nullopt, "prodotti non validi: a"},
        {"one slug", "gioco-uno", list({"gioco-uno"}), ""},
        {"two slugs", "gioco-uno,gioco-due", list({"gioco-uno", "gioco-due"}), ""},
        {"listed twice", "gioco-uno,gioco-uno", list({"gioco-uno", "gioco-uno"}), ""},
        {"trailing comma", "gioco-uno,", std::nullopt, "prodotti non validi: gioco-uno,"},
        {"leading comma", ",gioco-uno", std::nullopt, "prodotti non validi: ,gioco-uno"},
        {"empty name", "gioco-uno,,gioco-due", std::nullopt,
         "prodotti non validi: gioco-uno,,gioco-due"},
        {"invalid slug in the list", "gioco-uno,Gioco", std::nullopt,
         "prodotti non validi: gioco-uno,Gioco"},
        {"a list ending in a star is read as a prefix", "gioco-uno,*", std::nullopt,
         "prefisso non valido: gioco-uno,*"},
        {"a star inside a list", "gioco-uno,*,gioco-due", std::nullopt,
         "prodotti non validi: gioco-uno,*,gioco-due"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto keys = load_trusted_keys(k1_ + " " + c.scope);
        if (c.expected) {
            ASSERT_TRUE(keys.has_value()) << text_of(keys);
            ASSERT_EQ(keys->size(), 1u);
            EXPECT_EQ(keys->front().scope, *c.expected);
        } else {
            EXPECT_EQ(text_of(keys), "configurazione: chiave fidata: " + c.error);
        }
    }
}

// With a space after the comma the line has three fields; its scope field ends in an empty
// name and is refused as a list before the extra field is looked at.
TEST_F(TrustedKeys, ASpaceAfterTheCommaMakesTheScopeAnInvalidList) {
    EXPECT_EQ(text_of(load_trusted_keys(k1_ + " gioco-uno, gioco-due")),
              "configurazione: chiave fidata: prodotti non validi: gioco-uno,");
}

TEST_F(TrustedKeys, TheReaderGivesOneKeyAtATimeAndStopsAtTheFirstError) {
    const std::string text =
        "# intestazione\n" + k1_ + " *\n\n" + k2_ + " gioco-uno\n" + k1_ + " a\n" + k2_ + " *\n";
    TrustedKeyReader reader = parse_trusted_keys(text);

    auto first = reader.next();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->key, first_.public_key());
    EXPECT_EQ((*first)->scope, all());

    auto second = reader.next();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->key, second_.public_key());
    EXPECT_EQ((*second)->scope, list({"gioco-uno"}));

    auto third = reader.next();
    ASSERT_TRUE(third.has_value());
    ASSERT_FALSE(third->has_value());
    EXPECT_EQ(error_text(third->error()), "configurazione: chiave fidata: prodotti non validi: a");

    EXPECT_FALSE(reader.next().has_value());
    EXPECT_FALSE(reader.next().has_value());

    TrustedKeyReader empty = parse_trusted_keys("\n\n# niente\n");
    EXPECT_FALSE(empty.next().has_value());
}

TEST_F(TrustedKeys, ScopesCoverProductsByteForByte) {
    TestKey third;
    TestKey fourth;
    const std::vector<TrustedKey> keys = {
        {list({"gioco-uno", "gioco-due"}), first_.public_key()},
        {prefix("studio-"), second_.public_key()},
        {list({"gioco-uno"}), third.public_key()},
        {prefix("studio--"), fourth.public_key()},
    };
    const struct {
        const char* name;
        std::string product;
        std::vector<manifest::PublicKey> expected;
    } cases[] = {
        {"listed in two lines: both keys, in line order",
         "gioco-uno",
         {first_.public_key(), third.public_key()}},
        {"listed once", "gioco-due", {first_.public_key()}},
        {"not listed", "gioco-tre", {}},
        {"prefix", "studio-uno", {second_.public_key()}},
        {"both prefixes", "studio--uno", {second_.public_key(), fourth.public_key()}},
        {"the prefix without its hyphen", "studio", {}},
        {"no hyphen", "studiouno", {}},
        {"upper case", "Gioco-uno", {}},
        {"a listed slug's prefix", "gioco", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keys_for_product(keys, c.product), c.expected);
    }

    std::vector<TrustedKey> with_all = keys;
    with_all.insert(with_all.begin() + 1, TrustedKey{all(), fourth.public_key()});
    EXPECT_THAT(keys_for_product(with_all, "gioco-uno"),
                ElementsAre(first_.public_key(), fourth.public_key(), third.public_key()));
    EXPECT_THAT(keys_for_product(with_all, "qualunque"), ElementsAre(fourth.public_key()));
    EXPECT_THAT(keys_for_product({}, "gioco-uno"), IsEmpty());
}

TEST_F(TrustedKeys, ADuplicateLineGivesTheKeyTwice) {
    const auto keys = load_trusted_keys(k1_ + " gioco-uno\n" + k1_ + " *\n");
    ASSERT_TRUE(keys.has_value()) << text_of(keys);
    EXPECT_THAT(keys_for_product(*keys, "gioco-uno"),
                ElementsAre(first_.public_key(), first_.public_key()));
}

class VerifySignedManifest : public TrustedKeys {
  protected:
    std::string verify(const manifest::SignedManifest& envelope,
                       std::string_view expected_product = "gioco-uno",
                       std::string_view platform = "linux-x64") const {
        const auto manifest = verify_signed_manifest(keys_, platform, envelope, expected_product);
        if (!manifest) {
            EXPECT_TRUE(manifest.error().is<errors::Verification>());
            return error_text(manifest.error());
        }
        return "ok " + manifest->product + " " + manifest->platform;
    }

    TestKey everything_;
    TestKey studio_;
    std::vector<TrustedKey> keys_{
        {list({"gioco-uno"}), first_.public_key()},
        {prefix("studio-"), studio_.public_key()},
        {all(), everything_.public_key()},
    };
};

TEST_F(VerifySignedManifest, ChecksScopeSignatureProductAndPlatform) {
    using test::manifest_payload;
    const std::string payload = manifest_payload();
    const struct {
        const char* name;
        manifest::SignedManifest envelope;
        std::string expected_product;
        std::string expected;
    } cases[] = {
        {"listed key", first_.sign(payload), "gioco-uno", "ok gioco-uno linux-x64"},
        {"key for every product", everything_.sign(payload), "gioco-uno", "ok gioco-uno linux-x64"},
        {"prefix key", studio_.sign(manifest_payload({.product = "studio-uno"})), "studio-uno",
         "ok studio-uno linux-x64"},
        {"key outside the product's scope", studio_.sign(payload), "gioco-uno",
         "verifica non riuscita: chiave di firma sconosciuta: " + studio_.key_id()},
        {"keys are chosen by the expected product, not the payload's",
         first_.sign(manifest_payload({.product = "gioco-uno"})), "gioco-due",
         "verifica non riuscita: chiave di firma sconosciuta: " + first_.key_id()},
        {"untrusted key", second_.sign(payload), "gioco-uno",
         "verifica non riuscita: chiave di firma sconosciuta: " + second_.key_id()},
        {"signature broken", first_.sign_without_tag(payload), "gioco-uno",
         "verifica non riuscita: firma non valida"},
        {"rule broken", everything_.sign(manifest_payload({.version = "v1.0.0"})), "gioco-uno",
         "verifica non riuscita: manifest non valido: versione v1.0.0 non semver"},
        {"another product", everything_.sign(manifest_payload({.product = "gioco-due"})),
         "gioco-uno",
         "verifica non riuscita: manifest di gioco-due linux-x64 invece di gioco-uno linux-x64"},
        {"another platform", first_.sign(manifest_payload({.platform = "windows-x64"})),
         "gioco-uno",
         "verifica non riuscita: manifest di gioco-uno windows-x64 invece di gioco-uno "
         "linux-x64"},
        {"both",
         everything_.sign(manifest_payload({.product = "gioco-due", .platform = "linux-arm64"})),
         "gioco-uno",
         "verifica non riuscita: manifest di gioco-due linux-arm64 invece di gioco-uno "
         "linux-x64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string result = verify(c.envelope, c.expected_product);
        EXPECT_TRUE(result.starts_with(c.expected)) << result;
    }
}

TEST_F(VerifySignedManifest, WithNoTrustedKeyEveryManifestIsUnknown) {
    const auto keys = load_trusted_keys("# nessuna chiave\n");
    ASSERT_TRUE(keys.has_value());
    ASSERT_THAT(*keys, IsEmpty());
    const auto envelope = everything_.sign(test::manifest_payload());
    const auto result = verify_signed_manifest(*keys, "linux-x64", envelope, "gioco-uno");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(error_text(result.error()),
              "verifica non riuscita: chiave di firma sconosciuta: " + everything_.key_id());
    EXPECT_EQ(error_code(result.error()), "verification");
}

TEST_F(VerifySignedManifest, TheLaunchersPlatformIsTheOneGiven) {
    const auto envelope = first_.sign(test::manifest_payload({.platform = "linux-arm64"}));
    EXPECT_EQ(verify(envelope, "gioco-uno", "linux-arm64"), "ok gioco-uno linux-arm64");
    EXPECT_EQ(verify(envelope, "gioco-uno", "linux-x64"),
              "verifica non riuscita: manifest di gioco-uno linux-arm64 invece di gioco-uno "
              "linux-x64");
}

// Lines nobody wrote on purpose, made of the characters that matter to the reader: every
// answer must be a value, a key or a Config error.
TEST_F(TrustedKeys, ArbitraryLinesAreAnsweredWithValues) {
    const std::string fragments[] = {k1_,      "vlpk1:", " ",        "\t", "\r", "\n",
                                     "#",      "*",      "-",        ",",  "a",  "studio",
                                     "\u3000", "\xff",   "\xe3\x80", "="};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const auto count = randombytes_uniform(12);
        for (std::uint32_t i = 0; i < count; ++i)
            text += fragments[randombytes_uniform(std::size(fragments))];
        const auto keys = load_trusted_keys(text);
        if (!keys) {
            EXPECT_TRUE(keys.error().is<errors::Config>()) << text;
        } else {
            for (const TrustedKey& key : *keys)
                EXPECT_EQ(key.key, first_.public_key());
        }
    }
}

}  // namespace
}  // namespace vestrilo::core
