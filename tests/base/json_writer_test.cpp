#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <vestrilo/base/json.hpp>

namespace vestrilo::base::json {
namespace {

using namespace std::string_view_literals;

TEST(JsonWriter, StringsEscapeOnlyWhatJsonRequires) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view written;
    };
    const Case cases[] = {
        {"plain", "state.json", R"("state.json")"},
        {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
        {"solidus stays raw", "a/b", R"("a/b")"},
        {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"NUL", "a\0b"sv, R"("a\u0000b")"},
        {"vertical tab", "\x0B", R"("\u000b")"},
        {"unit separator", "\x1F", R"("\u001f")"},
        {"escape", "\x1B[0m", R"("\u001b[0m")"},
        {"DEL stays raw", "\x7F", "\"\x7F\""},
        {"non-ASCII stays raw", "Caff\xC3\xA8 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"Caff\xC3\xA8 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"line separator stays raw", "\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
        {"empty", "", R"("")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "prefix:";
        write_string(out, c.text);
        EXPECT_EQ(out, "prefix:" + std::string(c.written));
        const auto back = read<std::string>(std::string_view(out).substr(7));
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, c.text);
    }
}

TEST(JsonWriter, CompactAndPrettyLayouts) {
    const auto value =
        read_value(R"({"b":[1,{"c":null,"d":[]}],"a":{},"e":"x","f":[[]],"g":{"h":true}})");
    ASSERT_TRUE(value);
    EXPECT_EQ(write_compact(*value), R"({"a":{},"b":[1,{"c":null,"d":[]}],"e":"x","f":[[]],)"
                                     R"("g":{"h":true}})");
    EXPECT_EQ(write_pretty(*value), R"({
  "a": {},
  "b": [
    1,
    {
      "c": null,
      "d": []
    }
  ],
  "e": "x",
  "f": [
    []
  ],
  "g": {
    "h": true
  }
})");
    EXPECT_EQ(write_pretty(Value::array()), "[]");
    EXPECT_EQ(write_pretty(Value("x")), R"("x")");
}

// A kept text placed as a value reads as if the writer had written it there: separators in
// arrays and after keys as for any other value.
TEST(JsonWriter, AKeptCompactValueTakesTheNextValuesPlace) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.key("a");
    w.raw(R"({"x":1})");
    w.key("b");
    w.begin_array();
    w.raw("[]");
    w.string("y");
    w.raw(R"({"z":null})");
    w.end_array();
    w.end_object();
    EXPECT_EQ(out, R"({"a":{"x":1},"b":[[],"y",{"z":null}]})");
    EXPECT_TRUE(read_value(out));
}

TEST(JsonWriter, FloatsReadBackAsTheSameFloats) {
    struct Case {
        const char* name;
        double value;
        std::string_view written;
    };
    const Case cases[] = {
        {"integral", 100.0, "100.0"},
        {"one", 1.0, "1.0"},
        {"fraction", 0.1, "0.1"},
        {"negative zero", -0.0, "-0.0"},
        {"large", 1e300, "1e+300"},
        {"small", 5e-324, "5e-324"},
        {"largest", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = write_compact(Value(c.value));
        EXPECT_EQ(out, c.written);
        Reader reader(out);
        const auto number = reader.read_number();
        ASSERT_TRUE(number) << number.error().text();
        EXPECT_EQ(number->form, Number::Form::floating);
        EXPECT_EQ(number->floating_value, c.value);
        EXPECT_EQ(std::signbit(number->floating_value), std::signbit(c.value));
    }
    // JSON has no form for these; null is what every other JSON writer puts there.
    EXPECT_EQ(write_compact(Value(std::nan(""))), "null");
    EXPECT_EQ(write_compact(Value(-std::numeric_limits<double>::infinity())), "null");
}

TEST(JsonWriter, HandBuiltEnvelopeKeepsThePayloadByteForByte) {
    // How a signed envelope is assembled: fixed key order, no white space, payload as a string.
    const std::string payload =
        "{\n  \"product\": \"nebula\",\n  \"title\": \"Caff\xC3\xA8 \\o/\"\n}";
    std::string out = "{";
    write_string(out, "payload");
    out += ':';
    write_string(out, payload);
    out += ",";
    write_string(out, "key_id");
    out += ':';
    write_string(out, "dev-2026");
    out += '}';
    EXPECT_EQ(out,
              "{\"payload\":\"{\\n  \\\"product\\\": \\\"nebula\\\",\\n  \\\"title\\\": "
              "\\\"Caff\xC3\xA8 \\\\o/\\\"\\n}\",\"key_id\":\"dev-2026\"}");
    EXPECT_EQ(out.find('\n'), std::string::npos);
    const auto back = read_value(out);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ((*back)["payload"].get<std::string>(), payload);
}

}  // namespace
}  // namespace vestrilo::base::json
