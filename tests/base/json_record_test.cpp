// The record codec's field kinds as the array form sees them, and the f32 member kind.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include <vestrilo/base/json.hpp>

#include "support/json_cases.hpp"

namespace json = vestrilo::base::json;

namespace {

// A partial update: every key may be left out of the object, but the array has one fixed
// length; and beside it a record mixing the three kinds.
struct Patch {
    std::optional<std::string> lang;
    std::optional<bool> sound;
    friend bool operator==(const Patch&, const Patch&) = default;
};

struct Mixed {
    std::string id;
    std::optional<std::uint8_t> level;
    bool flag = false;
    friend bool operator==(const Mixed&, const Mixed&) = default;
};

struct Reading {
    float scale = 0;
    friend bool operator==(const Reading&, const Reading&) = default;
};

}  // namespace

template <>
struct json::Record<Patch> {
    static constexpr std::string_view name = "Patch";
    static constexpr auto fields = std::make_tuple(json::optional("lang", &Patch::lang),
                                                   json::optional("sound", &Patch::sound));
};

template <>
struct json::Record<Mixed> {
    static constexpr std::string_view name = "Mixed";
    static constexpr auto fields =
        std::make_tuple(json::required("id", &Mixed::id), json::optional("level", &Mixed::level),
                        json::field("flag", &Mixed::flag));
};

template <>
struct json::Record<Reading> {
    static constexpr std::string_view name = "Reading";
    static constexpr auto fields = std::make_tuple(json::field("scale", &Reading::scale));
};

namespace {

using vestrilo::test::check_reads;

TEST(JsonRecordOptional, ObjectMayOmitItButTheArrayMustGiveIt) {
    check_reads<Patch>({
        {"empty object", "{}", R"({"lang":null,"sound":null})", ""},
        {"null in the object", R"({"lang":null,"sound":true})", R"({"lang":null,"sound":true})",
         ""},
        {"array of both", R"(["it",false])", R"({"lang":"it","sound":false})", ""},
        {"array of nulls", "[null,null]", R"({"lang":null,"sound":null})", ""},
        {"array one short", R"(["it"])", "",
         "invalid length 1, expected struct Patch with 2 elements at line 1 column 6"},
        {"empty array", "[]", "",
         "invalid length 0, expected struct Patch with 2 elements at line 1 column 2"},
        {"array one long", R"(["it",true,1])", "", "trailing characters at line 1 column 12"},
        {"wrong type", R"({"sound":"yes"})", "",
         R"(invalid type: string "yes", expected a boolean at line 1 column 14)"},
    });
}

TEST(JsonRecordOptional, MixesWithTheOtherKinds) {
    check_reads<Mixed>({
        {"object without the optional", R"({"id":"a"})", R"({"id":"a","level":null,"flag":false})",
         ""},
        {"object without the required", R"({"level":3})", "",
         "missing field `id` at line 1 column 11"},
        {"array leaves off only the default", R"(["a",3])", R"({"id":"a","level":3,"flag":false})",
         ""},
        {"array stops before the optional", R"(["a"])", "",
         "invalid length 1, expected struct Mixed with 3 elements at line 1 column 5"},
    });
}

TEST(JsonRecordFloat, TakesAnyNumberNarrowedToFloat) {
    check_reads<Reading>({
        {"fraction", R"({"scale":1.25})", R"({"scale":1.25})", ""},
        {"integer", R"({"scale":2})", R"({"scale":2.0})", ""},
        {"negative", R"({"scale":-0.5})", R"({"scale":-0.5})", ""},
        {"string", R"({"scale":"1"})", "",
         R"(invalid type: string "1", expected f32 at line 1 column 12)"},
        {"null", R"({"scale":null})", "", "invalid type: null, expected f32 at line 1 column 13"},
    });
}

TEST(JsonRecordFloat, BeyondFloatRangeIsInfiniteWithItsSign) {
    const auto big = json::read<Reading>(R"({"scale":1e300})");
    ASSERT_TRUE(big) << big.error().text();
    EXPECT_EQ(big->scale, std::numeric_limits<float>::infinity());
    const auto small = json::read<Reading>(R"({"scale":-1e300})");
    ASSERT_TRUE(small) << small.error().text();
    EXPECT_EQ(small->scale, -std::numeric_limits<float>::infinity());
    const auto tiny = json::read<Reading>(R"({"scale":1e-300})");
    ASSERT_TRUE(tiny) << tiny.error().text();
    EXPECT_EQ(tiny->scale, 0.0F);
}

}  // namespace
