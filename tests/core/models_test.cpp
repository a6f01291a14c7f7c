#include "vestrilo/core/models.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json_cases.hpp"

namespace vestrilo::core {
namespace {

namespace json = base::json;

using vestrilo::test::check_reads;
using Case = vestrilo::test::JsonCase;

constexpr std::string_view kMinimalCard =
    R"({"slug":"zeta-run","title":"Zeta Run","tagline":"","accent_color":null,"cover":null,)"
    R"("capsule":null,"hero":null,"logo":null,"developer":null,"controller_support":null,)"
    R"("is_free":false,"status":null,"description_md":"","screenshots":[],"release_date":null,)"
    R"("available":null})";

TEST(ProductInfo, ReadsUnderTheRecordRules) {
    check_reads<ProductInfo>({
        {"slug and title only: all 16 keys written", R"({"title":"Zeta Run","slug":"zeta-run"})",
         kMinimalCard, ""},
        {"null for optional values is absent",
         R"({"slug":"zeta-run","title":"Zeta Run","cover":null,"available":null,"hero":null})",
         kMinimalCard, ""},
        {"unknown keys are dropped",
         R"({"slug":"zeta-run","title":"Zeta Run","price":{"eur":[1,2]},"cover":{"url":"u","x":1}})",
         R"({"slug":"zeta-run","title":"Zeta Run","tagline":"","accent_color":null,)"
         R"("cover":{"url":"u","width":null,"height":null,"alt":null},"capsule":null,"hero":null,)"
         R"("logo":null,"developer":null,"controller_support":null,"is_free":false,"status":null,)"
         R"("description_md":"","screenshots":[],"release_date":null,"available":null})",
         ""},
        {"no slug and no title names slug", R"({"tagline":"x"})", "",
         "missing field `slug` at line 1 column 15"},
        {"no title", R"({"slug":"a"})", "", "missing field `title` at line 1 column 12"},
        {"null tagline", R"({"slug":"a","title":"A","tagline":null})", "",
         "invalid type: null, expected a string at line 1 column 38"},
        {"null is_free", R"({"slug":"a","title":"A","is_free":null})", "",
         "invalid type: null, expected a boolean at line 1 column 38"},
        {"null screenshots", R"({"slug":"a","title":"A","screenshots":null})", "",
         "invalid type: null, expected a sequence at line 1 column 42"},
        {"null description_md", R"({"slug":"a","title":"A","description_md":null})", "",
         "invalid type: null, expected a string at line 1 column 45"},
        {"null among the screenshots", R"({"slug":"a","title":"A","screenshots":[null]})", "",
         "invalid type: null, expected struct Media at line 1 column 43"},
        {"an empty cover names url", R"({"slug":"a","title":"A","cover":{}})", "",
         "missing field `url` at line 1 column 34"},
        {"a key twice", R"({"slug":"a","title":"A","slug":"b"})", "",
         "duplicate field `slug` at line 1 column 30"},
        {"not an object", "7", "",
         "invalid type: integer `7`, expected struct ProductInfo at "
         "line 1 column 1"},
    });
}

TEST(Media, WidthsAreUnsigned32Bit) {
    check_reads<Media>({
        {"url only", R"({"url":"u"})", R"({"url":"u","width":null,"height":null,"alt":null})", ""},
        {"largest width", R"({"url":"u","width":4294967295,"height":0,"alt":"A"})",
         R"({"url":"u","width":4294967295,"height":0,"alt":"A"})", ""},
        {"width beyond 32 bits", R"({"url":"u","width":4294967296})", "",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 29"},
        {"negative height", R"({"url":"u","height":-1})", "",
         "invalid value: integer `-1`, expected u32 at line 1 column 22"},
        {"a float width", R"({"url":"u","width":640.0})", "",
         "invalid type: floating point `640.0`, expected u32 at line 1 column 24"},
        {"null url", R"({"url":null})", "",
         "invalid type: null, expected a string at line 1 column 11"},
    });
}

TEST(LibraryReplies, ItemsAreRequiredAndOneBadElementFailsTheReply) {
    check_reads<LibraryItem>({
        {"complete",
         R"({"granted_at":"2026-01-01","source":"purchase","title":"Z","kind":"game","slug":"z-r"})",
         R"({"slug":"z-r","kind":"game","title":"Z","source":"purchase","granted_at":"2026-01-01"})",
         ""},
        {"all missing names slug first", "{}", "", "missing field `slug` at line 1 column 2"},
        {"kind before title", R"({"slug":"z-r"})", "", "missing field `kind` at line 1 column 14"},
    });
    check_reads<LibraryReply>({
        {"empty list", R"({"items":[]})", R"({"items":[]})", ""},
        {"an item without granted_at",
         R"({"items":[{"slug":"a","kind":"game","title":"A","source":"s","granted_at":"t"},)"
         R"({"slug":"b","kind":"app","title":"B","source":"s"}]})",
         "", "missing field `granted_at` at line 1 column 129"},
        {"no items", "{}", "", "missing field `items` at line 1 column 2"},
        {"a number", "3", "", "invalid type: integer `3`, expected struct L at line 1 column 1"},
    });
    check_reads<CatalogReply>({
        {"empty list, extra key ignored", R"({"items":[],"next":"x"})", R"({"items":[]})", ""},
        {"no items", "{}", "", "missing field `items` at line 1 column 2"},
        {"items twice", R"({"items":[],"items":[]})", "",
         "duplicate field `items` at line 1 column 19"},
        {"null items", R"({"items":null})", "",
         "invalid type: null, expected a sequence at line 1 column 13"},
        {"one bad card",
         R"({"items":[{"slug":"a","title":"A"},{"slug":"b","title":"B","is_free":1}]})", "",
         "invalid type: integer `1`, expected a boolean at line 1 column 70"},
        {"a text", R"("items")", "",
         "invalid type: string \"items\", expected struct C at line 1 "
         "column 7"},
    });
}

TEST(ProductInfo, CompactAndPrettyHoldTheSameKeysInTheSameOrder) {
    ProductInfo card;
    card.slug = "zeta-run";
    card.title = "Zeta";
    card.cover = Media{"https://cdn/x.webp", 600, 900, "Copertina"};
    card.screenshots = {Media{"s1", std::nullopt, std::nullopt, std::nullopt}};
    card.available = true;
    const auto compact = json::write_compact(card);
    const auto pretty = json::write_pretty(card);
    EXPECT_EQ(json::read<ProductInfo>(compact).value(), card);
    EXPECT_EQ(json::read<ProductInfo>(pretty).value(), card);
    // Same bytes once the layout is taken out (no value here holds a blank or a line feed).
    std::string squeezed;
    for (const char c : pretty) {
        if (c != ' ' && c != '\n') squeezed.push_back(c);
    }
    EXPECT_EQ(squeezed, compact);
}

}  // namespace
}  // namespace vestrilo::core
