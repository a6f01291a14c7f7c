#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/json.hpp>

namespace vestrilo::base::json {
namespace {

using namespace std::string_view_literals;

// `levels` containers, the innermost holding `inner`.
std::string nested(std::string_view open, std::string_view inner, std::string_view close,
                   int levels) {
    std::string out;
    for (int i = 0; i < levels; ++i)
        out += open;
    out += inner;
    for (int i = 0; i < levels; ++i)
        out += close;
    return out;
}

// Each row is a whole document: either it reads, and its compact re-write is `written`, or it
// fails with exactly `error` (message and position).
struct DocumentCase {
    const char* name;
    std::string_view input;
    std::string_view written;
    std::string_view error;
};

void check_documents(const std::vector<DocumentCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = read_value(c.input);
        if (c.error.empty()) {
            if (!value) {
                ADD_FAILURE() << "refused: " << value.error().text();
                continue;
            }
            std::string out;
            Writer(out).value(*value);
            EXPECT_EQ(out, c.written);
        } else {
            if (value) {
                ADD_FAILURE() << "read as " << value->dump();
                continue;
            }
            EXPECT_EQ(value.error().text(), c.error);
        }
    }
}

TEST(JsonReader, SyntaxErrorsNameTheProblemAndWhereReadingStopped) {
    check_documents({
        {"empty document", "", "", "EOF while parsing a value at line 1 column 0"},
        {"only white space", " \t\r\n ", "", "EOF while parsing a value at line 2 column 1"},
        {"open list", "[", "", "EOF while parsing a list at line 1 column 1"},
        {"list after element", "[1", "", "EOF while parsing a list at line 1 column 2"},
        {"list after comma", "[1,", "", "EOF while parsing a value at line 1 column 3"},
        {"open object", "{", "", "EOF while parsing an object at line 1 column 1"},
        {"object after key", R"({"a")", "", "EOF while parsing an object at line 1 column 4"},
        {"object after colon", R"({"a":)", "", "EOF while parsing a value at line 1 column 5"},
        {"object after value", R"({"a":1)", "", "EOF while parsing an object at line 1 column 6"},
        {"object after comma", R"({"a":1,)", "", "EOF while parsing a value at line 1 column 7"},
        {"open string", R"("abc)", "", "EOF while parsing a string at line 1 column 4"},
        {"open escape", R"("\u12)", "", "EOF while parsing a string at line 1 column 5"},
        {"bare word", "x", "", "expected value at line 1 column 1"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "", "expected value at line 1 column 1"},
        {"plus sign", "+1", "", "expected value at line 1 column 1"},
        {"leading dot", ".5", "", "expected value at line 1 column 1"},
        {"NaN", "NaN", "", "expected value at line 1 column 1"},
        {"single quotes", "['a']", "", "expected value at line 1 column 2"},
        {"missing colon", R"({"a" 1})", "", "expected `:` at line 1 column 6"},
        {"missing list comma", "[1 2]", "", "expected `,` or `]` at line 1 column 4"},
        {"missing object comma", R"({"a":1 "b":2})", "", "expected `,` or `}` at line 1 column 8"},
        {"number key", "{1:2}", "", "key must be a string at line 1 column 2"},
        {"key after comma", R"({"a":1,2:3})", "", "key must be a string at line 1 column 8"},
        {"list trailing comma", "[1,]", "", "trailing comma at line 1 column 4"},
        {"object trailing comma", R"({"a":1,})", "", "trailing comma at line 1 column 8"},
        {"second value", "1 2", "", "trailing characters at line 1 column 3"},
        {"second object", "{}{}", "", "trailing characters at line 1 column 3"},
        {"truncated literal", "tru", "", "EOF while parsing a value at line 1 column 3"},
        {"misspelt literal", "nul1", "", "expected ident at line 1 column 4"},
        {"capitalised literal", "True", "", "expected value at line 1 column 1"},
    });
}

TEST(JsonReader, NumbersFollowTheJsonGrammar) {
    check_documents({
        {"zero", "0", "0", ""},
        {"negative zero keeps its sign", "-0", "-0.0", ""},
        {"fraction", "-12.5", "-12.5", ""},
        {"exponent", "1E+2", "100.0", ""},
        {"negative exponent", "25e-1", "2.5", ""},
        {"largest u64", "18446744073709551615", "18446744073709551615", ""},
        {"beyond u64 is a float", "18446744073709551616", "18446744073709551616.0", ""},
        {"smallest i64", "-9223372036854775808", "-9223372036854775808", ""},
        {"below i64 is a float", "-9223372036854775809", "-9223372036854775808.0", ""},
        {"underflow reads as zero", "1e-400", "0.0", ""},
        {"leading zero", "01", "", "invalid number at line 1 column 2"},
        {"negative leading zero", "-01", "", "invalid number at line 1 column 3"},
        {"lone minus", "-", "", "EOF while parsing a value at line 1 column 1"},
        {"minus then letter", "-a", "", "invalid number at line 1 column 2"},
        {"trailing dot", "1.", "", "EOF while parsing a value at line 1 column 2"},
        {"dot then exponent", "1.e5", "", "invalid number at line 1 column 3"},
        {"empty exponent", "1e", "", "EOF while parsing a value at line 1 column 2"},
        {"signed empty exponent", "[1e+]", "", "invalid number at line 1 column 5"},
        {"letter in exponent", "1ex", "", "invalid number at line 1 column 3"},
        {"hexadecimal", "0x10", "", "trailing characters at line 1 column 2"},
        {"overflow", "[1e400]", "", "number out of range at line 1 column 6"},
    });
}

TEST(JsonReader, StringsAreStrictUtf8WithJsonEscapesOnly) {
    check_documents({
        {"short escapes", R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")", ""},
        {"escaped NUL", R"("a\u0000b")", R"("a\u0000b")", ""},
        {"escaped letters", R"("\u0041\u00e9\u20AC")", "\"A\xC3\xA9\xE2\x82\xAC\"", ""},
        {"surrogate pair", R"("\uD83D\uDE00")", "\"\xF0\x9F\x98\x80\"", ""},
        {"raw UTF-8", "\"Caff\xC3\xA8 \xF0\x9F\x98\x80\"", "\"Caff\xC3\xA8 \xF0\x9F\x98\x80\"", ""},
        {"DEL is not a control character", "\"\x7F\"", "\"\x7F\"", ""},
        {"unknown escape", R"("\x")", "", "invalid escape at line 1 column 3"},
        {"escaped apostrophe", R"("\'")", "", "invalid escape at line 1 column 3"},
        {"bad hex digit", R"("\u12G4")", "", "invalid escape at line 1 column 6"},
        {"raw control character", "\"a\x01\"", "",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"raw tab", "\"a\tb\"", "",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"raw line feed", "\"a\nb\"", "",
         "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"stray continuation byte", "\"\x80\"", "",
         "invalid unicode code point at line 1 column 2"},
        {"cut sequence", "\"\xC3(\"", "", "invalid unicode code point at line 1 column 2"},
        {"overlong slash", "\"\xC0\xAF\"", "", "invalid unicode code point at line 1 column 2"},
        {"encoded surrogate", "\"\xED\xA0\x80\"", "",
         "invalid unicode code point at line 1 column 2"},
        {"beyond U+10FFFF", "\"\xF4\x90\x80\x80\"", "",
         "invalid unicode code point at line 1 column 2"},
        {"truncated at the end", "\"\xE2\x82", "", "invalid unicode code point at line 1 column 2"},
        {"invalid UTF-8 in a key", "{\"\xFF\":1}", "",
         "invalid unicode code point at line 1 column 3"},
        {"lone leading surrogate", R"("\uD800")", "",
         "lone leading surrogate in hex escape at line 1 column 7"},
        {"leading surrogate then letter", R"("\uD800\u0041")", "",
         "lone leading surrogate in hex escape at line 1 column 13"},
        {"lone trailing surrogate", R"("\uDC00")", "",
         "lone leading surrogate in hex escape at line 1 column 7"},
    });
}

TEST(JsonReader, GenericValuesKeepTheLastOfARepeatedKey) {
    check_documents({
        {"white space around tokens", " {\t\"b\" :\r\n1 , \"a\":[ true,false ,null ] }\n",
         R"({"a":[true,false,null],"b":1})", ""},
        {"repeated key", R"({"a":1,"b":2,"a":{"c":3}})", R"({"a":{"c":3},"b":2})", ""},
        {"empty containers", R"([{},[],""])", R"([{},[],""])", ""},
    });
}

TEST(JsonReader, NestingStopsAtTheRecursionLimit) {
    struct Case {
        const char* name;
        std::string input;
        std::string_view error;  // empty: reads
    };
    const Case cases[] = {
        {"127 arrays", nested("[", "", "]", kMaxDepth), ""},
        {"128 arrays", nested("[", "", "]", kMaxDepth + 1),
         "recursion limit exceeded at line 1 column 128"},
        {"127 objects", nested(R"({"a":)", "{}", "}", kMaxDepth - 1), ""},
        {"128 objects", nested(R"({"a":)", "{}", "}", kMaxDepth),
         "recursion limit exceeded at line 1 column 636"},
        {"limit inside a list of scalars", "[1,\"x\"," + nested("[", "", "]", kMaxDepth) + "]",
         "recursion limit exceeded at line 1 column 134"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool skip : {false, true}) {
            SCOPED_TRACE(skip ? "skipped" : "read");
            Reader reader(c.input);
            const Result<void> result =
                skip ? reader.skip_value() : reader.read_value().map([](const Value&) {});
            if (c.error.empty()) {
                EXPECT_TRUE(result) << result.error().text();
            } else {
                ASSERT_FALSE(result);
                EXPECT_EQ(result.error().text(), c.error);
            }
        }
    }
}

TEST(JsonReader, NumbersAreClassifiedAsAStrictTypedReaderSeesThem) {
    using Form = Number::Form;
    struct Case {
        const char* name;
        std::string_view input;
        Form form;
        std::string_view described;
    };
    const Case cases[] = {
        {"zero", "0", Form::unsigned_integer, "integer `0`"},
        {"largest u64", "18446744073709551615", Form::unsigned_integer,
         "integer `18446744073709551615`"},
        {"beyond u64", "18446744073709551616", Form::floating,
         "floating point `18446744073709551616.0`"},
        {"negative", "-1", Form::signed_integer, "integer `-1`"},
        {"smallest i64", "-9223372036854775808", Form::signed_integer,
         "integer `-9223372036854775808`"},
        {"below i64", "-9223372036854775809", Form::floating,
         "floating point `-9223372036854775808.0`"},
        {"negative zero", "-0", Form::floating, "floating point `-0.0`"},
        {"integral fraction", "1.0", Form::floating, "floating point `1.0`"},
        {"exponent", "1e2", Form::floating, "floating point `100.0`"},
        {"fraction", "7.5", Form::floating, "floating point `7.5`"},
        {"small fraction", "0.1", Form::floating, "floating point `0.1`"},
        {"large exponent", "1e21", Form::floating, "floating point `1000000000000000000000.0`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader(c.input);
        const auto number = reader.read_number();
        ASSERT_TRUE(number) << number.error().text();
        EXPECT_EQ(number->form, c.form);
        EXPECT_EQ(number->lexeme, c.input);
        EXPECT_EQ(number->describe(), c.described);
    }
    Reader negative_zero("-0");
    EXPECT_TRUE(std::signbit(negative_zero.read_number()->floating_value));
}

TEST(JsonReader, WalksADocumentAndCapturesRawValues) {
    // An envelope inside a larger reply: the caller keeps the payload's bytes exactly.
    constexpr std::string_view document = R"({
  "build": {"key_id": "k1", "payload": "{\"product\": \"a\/b\"}", "extra": [1, {"x": null}]},
  "ignored": [ 1 , 2 ],
  "id": 7
})";
    Reader reader(document);
    ASSERT_TRUE(reader.begin_object());
    std::vector<std::string> keys;
    std::string captured_extra;
    std::string payload;
    std::uint64_t id = 0;
    while (true) {
        const auto key = reader.next_key();
        ASSERT_TRUE(key) << key.error().text();
        if (!*key) break;
        keys.emplace_back(**key);
        if (**key == "build") {
            ASSERT_TRUE(reader.begin_object());
            while (true) {
                const auto inner = reader.next_key();
                ASSERT_TRUE(inner) << inner.error().text();
                if (!*inner) break;
                if (**inner == "payload") {
                    payload = *reader.read_string();
                } else if (**inner == "extra") {
                    captured_extra = *reader.capture_value();
                } else {
                    ASSERT_TRUE(reader.skip_value());
                }
            }
        } else if (**key == "ignored") {
            const auto raw = reader.capture_value();
            ASSERT_TRUE(raw);
            EXPECT_EQ(*raw, "[ 1 , 2 ]");
        } else {
            id = reader.read_number()->unsigned_value;
        }
    }
    EXPECT_TRUE(reader.finish());
    EXPECT_EQ(keys, (std::vector<std::string>{"build", "ignored", "id"}));
    EXPECT_EQ(payload, R"({"product": "a/b"})");
    EXPECT_EQ(captured_extra, R"([1, {"x": null}])");
    EXPECT_EQ(id, 7U);
}

TEST(JsonReader, KeysAreDecodedAndGivenInDocumentOrderWithRepeats) {
    Reader reader(R"({"b\u0061":1,"b":2,"ba":3})");
    ASSERT_TRUE(reader.begin_object());
    std::vector<std::string> keys;
    while (true) {
        const auto key = reader.next_key();
        ASSERT_TRUE(key) << key.error().text();
        if (!*key) break;
        keys.emplace_back(**key);
        ASSERT_TRUE(reader.skip_value());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"ba", "b", "ba"}));
}

TEST(JsonReader, TypeErrorsDescribeWhatWasFound) {
    struct Case {
        const char* name;
        std::string_view input;
        std::string_view error;
    };
    const Case cases[] = {
        {"null", "null", "invalid type: null, expected a string at line 1 column 4"},
        {"true", " true", "invalid type: boolean `true`, expected a string at line 1 column 5"},
        {"false", "false", "invalid type: boolean `false`, expected a string at line 1 column 5"},
        {"integer", "-15", "invalid type: integer `-15`, expected a string at line 1 column 3"},
        {"float", "2.50",
         "invalid type: floating point `2.5`, expected a string at line 1 column 4"},
        {"array", "\n  [1]", "invalid type: sequence, expected a string at line 2 column 3"},
        {"object", "{}", "invalid type: map, expected a string at line 1 column 1"},
        {"syntax first", "[1,]", "invalid type: sequence, expected a string at line 1 column 1"},
        {"broken number", "01", "invalid number at line 1 column 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader(c.input);
        const auto text = reader.read_string();
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().text(), c.error);
    }
    // The found string is quoted so that the message stays one line.
    Reader reader(R"("a\"b\n\u0001")");
    EXPECT_EQ(reader.read_bool().error().message,
              R"(invalid type: string "a\"b\n\u{1}", expected a boolean)");
}

TEST(JsonReader, ErrorTextCarriesThePositionOnlyWhenThereIsOne) {
    EXPECT_EQ((Error{"missing field `a`", 3, 14}).text(), "missing field `a` at line 3 column 14");
    EXPECT_EQ((Error{"missing field `a`", 0, 0}).text(), "missing field `a`");
}

}  // namespace
}  // namespace vestrilo::base::json
