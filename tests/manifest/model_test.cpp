/*
 * Pins down how manifest JSON is read, which defaults it gets, and the exact wording of the
 * errors. Payloads are built as text from a list of raw members, so a case can replace, drop or
 * repeat one of them and compare the outcome with a single expected manifest. Records are also
 * read in their array form, where position takes the place of the key. The signed envelope is
 * written and read back byte for byte, alone and nested in a larger reply. The last tests cover
 * the Italian texts made from manifest errors.
 */
#include "vestrilo/manifest/model.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/json.hpp>

namespace vestrilo::manifest {
namespace {

namespace json = base::json;
using namespace std::string_view_literals;

// 64 characters is the length of a SHA-256 digest in hexadecimal.
const std::string kHash(64, 'a');

// A payload assembled from its members, so that each case changes one of them and the rest
// stays a manifest that reads.
struct Member {
    // Placed between quotation marks without escaping, so it must be a key that needs none.
    std::string key;
    std::string value;  // raw JSON
};

// The members stand in the declared order of the manifest, the one the array form also uses. Their
// values must stay in step with `expected_manifest`, since the tests compare the two.
std::vector<Member> manifest_members() {
    return {
        {"schema", "1"},
        {"product", R"("nebula-drift")"},
        {"version", R"("1.2.0")"},
        {"platform", R"("linux-x64")"},
        {"created_at", R"("2026-03-01T10:00:00Z")"},
        {"launch", R"({"exe":"bin/game","args":["--fullscreen"]})"},
        {"files",
         R"([{"path":"bin/game","size":10,"sha256":")" + kHash + R"(","executable":true}])"},
        {"saves", R"({"root":"data","path":"nebula","include":["*.sav"],"exclude":["tmp"]})"},
    };
}

// Keeps the order given and does not look for repeated keys. `out` holds just the opening brace
// before the first member, so a size above 1 means a comma is due.
std::string object(const std::vector<Member>& members) {
    std::string out = "{";
    for (const Member& m : members) {
        if (out.size() > 1) out += ',';
        out += '"' + m.key + "\":" + m.value;
    }
    return out + "}";
}

// The value goes in as raw text, so it may close itself and carry on with further members: that is
// how the duplicate `files` case is made. A key that is not in the list leaves the payload as it
// was, and the test would then run on the full manifest. The value is moved into the match, which
// relies on each key occurring once.
std::string payload_with(std::string_view key, std::string value) {
    auto members = manifest_members();
    for (Member& m : members) {
        if (m.key == key) m.value = std::move(value);
    }
    return object(members);
}

std::string payload_without(std::string_view key) {
    auto members = manifest_members();
    std::erase_if(members, [&](const Member& m) { return m.key == key; });
    return object(members);
}

// The size is text rather than a number so that cases can pass forms such as "1.5", "1e2" or "-1".
// `extra` follows the hash directly and must begin with its own comma; when it is empty, the entry
// has no `executable` member.
std::string file_json(std::string_view size = "10", std::string_view extra = "") {
    return R"([{"path":"bin/game","size":)" + std::string(size) + R"(,"sha256":")" + kHash + '"' +
           std::string(extra) + "}]";
}

// Drops the value and keeps only success or the error. That gives every record type the same
// function signature, so the instances fit in one table of function pointers.
template <class T>
json::Result<void> reads(std::string_view document) {
    auto value = json::read<T>(document);
    if (!value) return tl::unexpected(std::move(value.error()));
    return {};
}

// The counterpart of `manifest_members`; a change to one needs the same change in the other.
Manifest expected_manifest() {
    Manifest m;
    m.schema = 1;
    m.product = "nebula-drift";
    m.version = "1.2.0";
    m.platform = "linux-x64";
    m.created_at = "2026-03-01T10:00:00Z";
    m.launch = Launch{"bin/game", {"--fullscreen"}};
    m.files = {FileEntry{"bin/game", 10, kHash, true}};
    m.saves = Saves{SaveRoot::data, "nebula", {"*.sav"}, {"tmp"}};
    return m;
}

TEST(ManifestModel, ReadsEveryFieldOfAFullPayload) {
    const auto manifest = read_manifest(object(manifest_members()));
    ASSERT_TRUE(manifest) << manifest.error().text();
    EXPECT_EQ(*manifest, expected_manifest());
}

TEST(ManifestModel, DefaultsAndUnknownKeys) {
    struct Case {
        const char* name;
        std::string payload;
        Manifest expected;
    };
    // Each row states only how it departs from the full manifest; the change is applied to a fresh
    // copy, so rows cannot affect one another.
    const auto with = [](auto change) {
        Manifest m = expected_manifest();
        change(m);
        return m;
    };
    std::vector<Member> commented = manifest_members();
    // Index 3 puts the unknown key between `version` and `platform`, so known fields must still be
    // read after the skip. Its nested value checks that a whole subtree is passed over, while
    // `x-tool` is skipped at the very end.
    commented.insert(commented.begin() + 3,
                     {"comment", R"({"by":"build bot","notes":[1,{"deep":[null,true]}]})"});
    commented.push_back({"x-tool", R"("packer 2.1")"});
    // An absent `saves` and a null one give the same result, but that does not hold for the
    // optional members inside the records: a null `executable` or `args` is refused in the test of
    // forms that do not read. The largest values are 2^64 - 1 for a size and 2^32 - 1 for the
    // schema, and neither may wrap or be rounded.
    const Case cases[] = {
        {"keys it does not declare are skipped", object(commented), expected_manifest()},
        {"saves absent", payload_without("saves"), with([](Manifest& m) { m.saves.reset(); })},
        {"saves null", payload_with("saves", "null"), with([](Manifest& m) { m.saves.reset(); })},
        {"saves without include and exclude",
         payload_with("saves", R"({"path":"p","root":"home"})"), with([](Manifest& m) {
             m.saves = Saves{SaveRoot::home, "p", {}, {}};
         })},
        {"executable absent", payload_with("files", file_json()),
         with([](Manifest& m) { m.files[0].executable = false; })},
        {"args absent", payload_with("launch", R"({"exe":"bin/game"})"),
         with([](Manifest& m) { m.launch.args.clear(); })},
        {"keys in another order",
         payload_with("launch", R"({"args":["--fullscreen"],"exe":"bin/game"})"),
         expected_manifest()},
        {"schema 2 is a rule, not a form", payload_with("schema", "2"),
         with([](Manifest& m) { m.schema = 2; })},
        {"largest size",
         payload_with("files", file_json("18446744073709551615", R"(,"executable":true)")),
         with([](Manifest& m) { m.files[0].size = 18446744073709551615ULL; })},
        {"largest schema", payload_with("schema", "4294967295"),
         with([](Manifest& m) { m.schema = 4294967295U; })},
        {"root as a one-key object",
         payload_with("saves", R"({"root":{"documents":null},"path":"p"})"), with([](Manifest& m) {
             // The root can also be an object whose single key names the variant and whose value
             // is null.
             m.saves = Saves{SaveRoot::documents, "p", {}, {}};
         })},
        {"white space after the document", object(manifest_members()) + "  \n\r\n\t ",
         expected_manifest()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto manifest = read_manifest(c.payload);
        // An assertion is needed here, not an expectation: the next line dereferences the result,
        // which holds no manifest when reading failed. It also means that the first failing row
        // ends the test.
        ASSERT_TRUE(manifest) << manifest.error().text();
        EXPECT_EQ(*manifest, c.expected);
    }
}

// Two spellings are checked for each root: the JSON text is all lower case, while `save_root_name`
// returns it with a capital, so "data" reads as `SaveRoot::data` and is named "Data".
TEST(ManifestModel, EachSaveRootReadsFromItsLowerCaseText) {
    struct Case {
        const char* text;
        SaveRoot root;
        const char* name;
    };
    const Case cases[] = {
        {"appdata", SaveRoot::appdata, "Appdata"},
        {"localappdata", SaveRoot::localappdata, "Localappdata"},
        {"data", SaveRoot::data, "Data"},
        {"config", SaveRoot::config, "Config"},
        {"home", SaveRoot::home, "Home"},
        {"documents", SaveRoot::documents, "Documents"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Both members are given because `root` and `path` are required, while the two lists may
        // be left out.
        const auto saves =
            json::read<Saves>(R"({"root":")" + std::string(c.text) + R"(","path":"p"})");
        ASSERT_TRUE(saves) << saves.error().text();
        EXPECT_EQ(saves->root, c.root);
        EXPECT_EQ(save_root_name(c.root), c.name);
    }
}

TEST(ManifestModel, FormsThatDoNotRead) {
    struct Case {
        const char* name;
        std::string payload;
        std::string message;  // the reader's message, position left aside
    };
    // The messages are compared whole, so a change of wording in the reader breaks these rows. A
    // number's form decides the error before its range does: "1e2" is a whole value but counts as
    // floating point and is reported as `100.0`, whereas -1 and 4294967296, one past the 32-bit
    // maximum, are integers with an invalid value. The row with a list for `saves` fails by its
    // length, because records may be given as arrays.
    const Case cases[] = {
        {"executable null", payload_with("files", file_json("10", R"(,"executable":null)")),
         "invalid type: null, expected a boolean"},
        {"args null", payload_with("launch", R"({"exe":"bin/game","args":null})"),
         "invalid type: null, expected a sequence"},
        {"include null", payload_with("saves", R"({"root":"home","path":"p","include":null})"),
         "invalid type: null, expected a sequence"},
        {"exclude null", payload_with("saves", R"({"root":"home","path":"p","exclude":null})"),
         "invalid type: null, expected a sequence"},
        {"launch null", payload_with("launch", "null"),
         "invalid type: null, expected struct Launch"},
        {"files given twice, even equal",
         payload_with("files", file_json() + R"(,"files":)" + file_json()),
         "duplicate field `files`"},
        {"schema beyond 32 bits", payload_with("schema", "4294967296"),
         "invalid value: integer `4294967296`, expected u32"},
        {"schema negative", payload_with("schema", "-1"),
         "invalid value: integer `-1`, expected u32"},
        {"schema with a fraction", payload_with("schema", "1.0"),
         "invalid type: floating point `1.0`, expected u32"},
        {"schema as a string", payload_with("schema", R"("1")"),
         "invalid type: string \"1\", expected u32"},
        {"size with a fraction", payload_with("files", file_json("1.5")),
         "invalid type: floating point `1.5`, expected u64"},
        {"size with an exponent", payload_with("files", file_json("1e2")),
         "invalid type: floating point `100.0`, expected u64"},
        {"size negative", payload_with("files", file_json("-1")),
         "invalid value: integer `-1`, expected u64"},
        {"root with a capital", payload_with("saves", R"({"root":"Data","path":"p"})"),
         "unknown variant `Data`, expected one of `appdata`, `localappdata`, `data`, `config`, "
         "`home`, `documents`"},
        {"root not a text", payload_with("saves", R"({"root":1,"path":"p"})"),
         "invalid type: integer `1`, expected enum SaveRoot"},
        {"saves a list of texts", payload_with("saves", R"(["home"])"),
         "invalid length 1, expected struct Saves with 4 elements"},
        {"a second value after the document", object(manifest_members()) + " {}",
         "trailing characters"},
        {"a stray byte after the document", object(manifest_members()) + "x",
         "trailing characters"},
        {"not an object", "42", "invalid type: integer `42`, expected struct Manifest"},
        {"a file that is a text", payload_with("files", R"(["bin/game"])"),
         "invalid type: string \"bin/game\", expected struct FileEntry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto manifest = read_manifest(c.payload);
        ASSERT_FALSE(manifest);
        EXPECT_EQ(manifest.error().message, c.message);
        // Whatever the cause, the error must carry a position.
        EXPECT_GT(manifest.error().line, 0U);
    }
}

TEST(ManifestModel, TheFirstMissingFieldInDeclaredOrderIsReported) {
    auto members = manifest_members();
    // Two fields are missing, and `product` is declared before `files`, so only `product` is
    // named.
    std::erase_if(members, [](const Member& m) { return m.key == "product" || m.key == "files"; });
    EXPECT_EQ(read_manifest(object(members)).error().message, "missing field `product`");
    EXPECT_EQ(read_manifest(payload_without("files")).error().message, "missing field `files`");
    EXPECT_EQ(read_manifest("{}").error().message, "missing field `schema`");
    // The rule holds inside nested records too: this file entry has a size but neither path nor
    // hash, and `path` is the one reported.
    EXPECT_EQ(read_manifest(payload_with("files", R"([{"size":1}])")).error().message,
              "missing field `path`");
}

TEST(ManifestModel, ValuesNestedTooDeepFailEvenWhereSkipped) {
    // The record itself is one level, so 126 more still read and 127 more do not.
    const auto nested = [](int depth) {
        // A depth of 3 gives "[[[]]]": arrays nested in one another, with the innermost empty.
        return std::string(static_cast<std::size_t>(depth), '[') +
               std::string(static_cast<std::size_t>(depth), ']');
    };
    auto members = manifest_members();
    members.push_back({"comment", nested(126)});
    EXPECT_TRUE(read_manifest(object(members)));
    // `back()` is the comment member added above. With the record's own level the total goes from
    // 127 to 128, and that one extra level makes the whole document fail although the key is
    // unknown.
    members.back().value = nested(127);
    EXPECT_FALSE(read_manifest(object(members)));
}

TEST(ManifestModel, ArrayFormsFollowTheDeclaredOrder) {
    struct Case {
        const char* name;
        // Points to an instance of `reads`, which lets rows for different record types share one
        // loop.
        json::Result<void> (*read)(std::string_view);
        std::string document;
        std::optional<std::string> message;  // nullopt: it reads
    };
    const std::string file_array = R"(["bin/game",10,")" + kHash + R"(",false])";
    // Left without its closing bracket on purpose: it holds the seven values up to `files`, and
    // each row either closes it with "]" or adds an eighth value first.
    const std::string seven =
        R"([1,"p","1.0.0","linux-x64","2026-03-01T10:00:00Z",["a"],[)" + file_array + "]";
    // Only trailing fields with a default may be left out: `saves`, `executable`, `args` and the
    // two pattern lists. The length in a message counts the values that were present, so a
    // manifest that stops after `launch` reports 6 of 8. Too many values are a different error:
    // the ninth gives "trailing characters", not an invalid length.
    const Case cases[] = {
        {"Manifest empty", reads<Manifest>, "[]",
         "invalid length 0, expected struct Manifest with 8 elements"},
        {"Manifest without files", reads<Manifest>,
         R"([1,"p","1.0.0","linux-x64","2026-03-01T10:00:00Z",["a"]])",
         "invalid length 6, expected struct Manifest with 8 elements"},
        {"Manifest without saves", reads<Manifest>, seven + "]", std::nullopt},
        {"Manifest with saves null", reads<Manifest>, seven + ",null]", std::nullopt},
        {"Manifest with a ninth value", reads<Manifest>, seven + ",null,1]", "trailing characters"},
        {"FileEntry short", reads<FileEntry>, R"(["bin/game",10])",
         "invalid length 2, expected struct FileEntry with 4 elements"},
        {"FileEntry without executable", reads<FileEntry>, R"(["bin/game",10,")" + kHash + R"("])",
         std::nullopt},
        {"Launch empty", reads<Launch>, "[]",
         "invalid length 0, expected struct Launch with 2 elements"},
        {"Launch without args", reads<Launch>, R"(["a"])", std::nullopt},
        {"Saves short", reads<Saves>, R"(["home"])",
         "invalid length 1, expected struct Saves with 4 elements"},
        {"Saves without lists", reads<Saves>, R"(["home","p"])", std::nullopt},
        {"SignedManifest short", reads<SignedManifest>, R"(["{}","0123456789abcdef"])",
         "invalid length 2, expected struct SignedManifest with 3 elements"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = c.read(c.document);
        if (c.message) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, *c.message);
        } else {
            EXPECT_TRUE(result) << result.error().text();
        }
    }

    // `reads` throws the value away, so the short form is read once more to check that the values
    // landed in the right fields and that the missing `saves` stayed empty.
    const auto read = json::read<Manifest>(seven + "]");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->launch.exe, "a");
    EXPECT_EQ(read->files, (std::vector<FileEntry>{FileEntry{"bin/game", 10, kHash, false}}));
    EXPECT_FALSE(read->saves);
}

TEST(ManifestModel, RecordsOfTheWrongKindNameTheirStruct) {
    struct Case {
        const char* name;
        std::string message;
    };
    const std::string number = "5";
    // The messages are collected while the table is built. The row's name serves twice, as the
    // trace and as the struct name expected at the end of the message.
    const Case cases[] = {
        {"Manifest", json::read<Manifest>(number).error().message},
        {"FileEntry", json::read<FileEntry>(number).error().message},
        {"Launch", json::read<Launch>(number).error().message},
        {"Saves", json::read<Saves>(number).error().message},
        {"SignedManifest", json::read<SignedManifest>(number).error().message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.message, "invalid type: integer `5`, expected struct " + std::string(c.name));
    }
}

TEST(SignedManifestForm, WritesOneCompactLineThatReadsBackToTheByte) {
    // Every kind of byte the escaping must handle: line feeds and tabs with their short
    // escapes, other controls as \u00XX, quotation marks and reverse solidi, "/" and non-ASCII
    // text unchanged.
    const std::string payload =
        "{\"product\":\"citt\xC3\xA0-perduta\",\n\t\"notes\":\"\\\"Z\xC3\xBCrich\\\" / "
        "\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\xAE\"}\r\n" +
        std::string("\x01\x1f\x7f\b\f", 5);
    // The signature holds "+", "/" and "=", which must come out unescaped.
    const SignedManifest envelope{payload, "0123456789abcdef", "c2lnbmF0dXJl+/=="};

    const std::string bytes = write_signed_manifest(envelope);
    const std::string expected =
        R"({"payload":"{\"product\":\"citt)"
        "\xC3\xA0"
        R"(-perduta\",\n\t\"notes\":\"\\\"Z)"
        "\xC3\xBC"
        R"(rich\\\" / )"
        "\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\xAE"
        R"(\"}\r\n\u0001\u001f)"
        "\x7f"
        R"(\b\f","key_id":"0123456789abcdef","signature":"c2lnbmF0dXJl+/=="})";
    EXPECT_EQ(bytes, expected);
    // The payload contains line feeds, so this holds only because they are written as escapes.
    EXPECT_EQ(bytes.find('\n'), std::string::npos);

    const auto back = read_signed_manifest(bytes);
    ASSERT_TRUE(back) << back.error().text();
    // Compared as bytes rather than as parsed JSON, so a change in spacing or escapes inside the
    // payload would show.
    EXPECT_EQ(back->payload, payload);
    EXPECT_EQ(back->key_id, envelope.key_id);
    EXPECT_EQ(back->signature, envelope.signature);
}

TEST(SignedManifestForm, ReadsAsAWholeDocumentOrUnderAKey) {
    const std::string bytes = write_signed_manifest({"{}", "0123456789abcdef", "sig"});
    // A final line feed counts as white space and is accepted; a comma in the same place is not.
    EXPECT_TRUE(read_signed_manifest(bytes + "\n"));
    EXPECT_EQ(read_signed_manifest(bytes + ",").error().message, "trailing characters");
    EXPECT_EQ(read_signed_manifest(R"({"payload":"{}","key_id":"k"})").error().message,
              "missing field `signature`");
    // The payload is a string that contains JSON, so an object given directly is refused.
    EXPECT_EQ(
        read_signed_manifest(R"({"payload":{},"key_id":"k","signature":"s"})").error().message,
        "invalid type: map, expected a string");

    const std::string reply = R"({"build":7,"signed_manifest":)" + bytes + "}";
    json::Reader reader(reply);
    ASSERT_TRUE(reader.begin_object());
    ASSERT_EQ(reader.next_key().value(), "build"sv);
    // The value of `build` has to be consumed before the next key can be asked for.
    ASSERT_TRUE(reader.skip_value());
    ASSERT_EQ(reader.next_key().value(), "signed_manifest"sv);
    // Reading from a reader takes just the one value. The closing brace of the reply still follows
    // it, which the whole-document form would refuse as trailing characters.
    const auto envelope = json::read<SignedManifest>(reader);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->payload, "{}");
}

TEST(ManifestErrorText, EachVariantHasItsItalianText) {
    struct Case {
        ManifestError error;
        std::string text;
    };
    // Where a variant carries a detail, it is appended unchanged after the fixed text; the bad
    // signature has none.
    const Case cases[] = {
        {ManifestError::invalid("nessun file"), "manifest non valido: nessun file"},
        {ManifestError::bad_signature(), "firma non valida"},
        {ManifestError::unknown_key("0123456789abcdef"),
         "chiave di firma sconosciuta: 0123456789abcdef"},
        {ManifestError::bad_key("lunghezza errata"), "chiave non valida: lunghezza errata"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(manifest_error_text(c.error), c.text);
    }
}

TEST(ManifestErrorText, JsonErrorsEndWithLineAndColumn) {
    // The repeated key is on the third line, and it is reported although `product` and the other
    // required fields are missing as well. The expression below fixes the line but accepts any
    // column.
    const auto manifest = read_manifest("{\n  \"schema\": 1,\n  \"schema\": 1\n}");
    ASSERT_FALSE(manifest);
    const std::string text = manifest_error_text(ManifestError::json(manifest.error()));
    EXPECT_TRUE(std::regex_match(
        text, std::regex("JSON non valido: duplicate field `schema` at line 3 column [0-9]+")))
        << text;
}

}  // namespace
}  // namespace vestrilo::manifest
