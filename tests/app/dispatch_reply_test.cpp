// The JSON texts of the commands' replies.
#include <gtest/gtest.h>

#include <string>

#include <vestrilo/app/commands.hpp>
#include <vestrilo/base/json.hpp>

namespace vestrilo::app {
namespace {

TEST(CommandReply, Scalars) {
    EXPECT_EQ(json_null().text, "null");
    EXPECT_EQ(json_bool(true).text, "true");
    EXPECT_EQ(json_bool(false).text, "false");
    EXPECT_EQ(json_string("space-war").text, R"("space-war")");
    // The quote, the backslash, the newline and the control character U+0001 come out escaped,
    // while è and the slash pass through unchanged.
    EXPECT_EQ(json_string("virgolette \" e \\ a capo\n\x01 è / ok").text,
              R"("virgolette \" e \\ a capo\n\u0001 è / ok")");
    EXPECT_EQ(json_string("").text, R"("")");
}

TEST(CommandReply, PassThroughValuesAreCompactWithKeysInByteOrder) {
    const auto value =
        base::json::read_value(R"({ "zeta": [1, 2.5, -3], "Alfa": {"b": null, "a": true},
                                    "alfa": "testo" })");
    ASSERT_TRUE(value) << value.error().text();
    // Byte order puts A (0x41) before a (0x61), so "Alfa" precedes "alfa". The nested object is
    // sorted too, but array elements keep their places.
    EXPECT_EQ(json_value(*value).text,
              R"({"Alfa":{"a":true,"b":null},"alfa":"testo","zeta":[1,2.5,-3]})");
    // A default-constructed value must still give valid JSON.
    EXPECT_EQ(json_value(base::json::Value()).text, "null");
}

}  // namespace
}  // namespace vestrilo::app
