/*
 * Checks the base64, form, percent and hex codecs, mostly with tables of input and expected text,
 * where SCOPED_TRACE makes a failure name its row. Encoders are compared with exact texts.
 * Decoders are compared with an optional, in which nullopt is a refusal and an empty string a
 * valid result. The strict decoders are tested from both sides, by what they must refuse and by
 * round trips, while form_decode_pairs is lenient and keeps a broken escape as text. The tests
 * share no state, and all_bytes supplies the input where every byte value has to occur.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vestrilo/base/encoding.hpp>

namespace vestrilo::base::encoding {
namespace {

using namespace std::string_view_literals;

// The byte at index b has the value b, so a slice of the result has known content.
std::string all_bytes() {
    std::string bytes;
    // The counter is an int because an eight-bit one would wrap before reaching 256 and the loop
    // would not end.
    for (int b = 0; b < 256; ++b)
        bytes.push_back(static_cast<char>(b));
    return bytes;
}

TEST(EncodingBase64, MatchesTheRfc4648VectorsInBothAlphabets) {
    struct Case {
        std::string_view bytes;
        std::string_view standard;
        std::string_view url;
    };
    // Worked row: "fo" is 01100110 01101111, cut into 011001, 100110 and 1111 filled up with 00,
    // that is 25, 38 and 60, or "Zm8"; the standard form adds one pad to complete the group of
    // four. The sv suffix on the last row keeps both NULs, since a plain literal would convert to
    // a view that ends before the first one.
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        // The two alphabets differ only in the last two characters.
        {"\xFB\xFF", "+/8=", "-_8"},
        {"\xFB\xEF\xBE", "++++", "----"},
        {"\xFF\xFF\xFF", "////", "____"},
        {"\0\0"sv, "AAA=", "AAA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.standard);
        EXPECT_EQ(base64_encode(c.bytes), c.standard);
        EXPECT_EQ(base64url_encode(c.bytes), c.url);
        EXPECT_EQ(base64_decode(c.standard), std::optional<std::string>(c.bytes));
        EXPECT_EQ(base64url_decode(c.url), std::optional<std::string>(c.bytes));
    }
}

TEST(EncodingBase64, StandardDecodeRefusesAnythingNonCanonical) {
    struct Case {
        const char* name;
        std::string_view text;
    };
    // The "unused bits" rows hold the right length and alphabet and fail only on the bits left
    // over. "Zh==" gives 011001 100001: the first eight bits are "f", the last four are 0001
    // instead of zero. Accepting it would give "f" a second text beside "Zg==".
    const Case cases[] = {
        {"missing padding", "Zg"},
        {"short padding", "Zg="},
        {"missing one pad", "Zm8"},
        {"extra padding", "Zg==="},
        {"padding after full group", "Zm9v="},
        {"three pads", "Z==="},
        {"only padding", "===="},
        {"padding in the middle", "Zg==Zm8="},
        {"padding inside a group", "Zm=v"},
        {"leading padding", "=Zm8"},
        {"unused bits set, one byte", "Zh=="},
        {"unused bits set, two bytes", "Zm9="},
        {"url alphabet", "-_8="},
        {"trailing newline", "Zm8=\n"},
        {"inner space", "Zm 8="},
        {"line break inside", "Zm9v\r\nYmFy"},
        {"non-ascii byte", "Zm9\xC3\xA9"},
        {"NUL", "Zm9\0"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base64_decode(c.text), std::nullopt);
    }
}

TEST(EncodingBase64, UrlDecodeRefusesAnythingNonCanonical) {
    struct Case {
        const char* name;
        std::string_view text;
    };
    // Padding is an error here, the reverse of the standard decoder. A length one past a multiple
    // of four is refused as well, because a single character carries six bits and cannot fill a
    // byte.
    const Case cases[] = {
        {"padded one byte", "Zg=="},         {"padded two bytes", "Zm8="},
        {"single character", "Z"},           {"one past a group", "Zm9vY"},
        {"unused bits set, one byte", "Zh"}, {"unused bits set, two bytes", "Zm9"},
        {"standard alphabet", "+/8"},        {"inner space", "Zm 8"},
        {"trailing newline", "Zm8\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base64url_decode(c.text), std::nullopt);
    }
}

TEST(EncodingBase64, EachByteStringHasExactlyOneAcceptedText) {
    // Over every text of two and three characters, whatever decodes must re-encode to itself,
    // and exactly one text per byte string decodes.
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::size_t accepted_two = 0;
    std::size_t accepted_three = 0;
    for (const char a : alphabet) {
        for (const char b : alphabet) {
            const std::string two{a, b};
            if (const auto bytes = base64url_decode(two)) {
                ++accepted_two;
                // Re-encoding to the same text also means that two accepted texts cannot share
                // their bytes. ASSERT ends the test at the first mismatch, where EXPECT could
                // report thousands.
                ASSERT_EQ(base64url_encode(*bytes), two);
            }
            for (const char c : alphabet) {
                const std::string three{a, b, c};
                if (const auto bytes = base64url_decode(three)) {
                    ++accepted_three;
                    ASSERT_EQ(base64url_encode(*bytes), three);
                }
            }
        }
    }
    // Two characters carry 12 bits, 8 of data and 4 that must be zero, so 4096 / 16 = 256 texts
    // pass. Three carry 18 bits with 2 that must be zero, so 262144 / 4 = 65536 pass. A higher
    // count means that loose bits are accepted, a lower one that valid bytes are refused.
    EXPECT_EQ(accepted_two, 256U);
    EXPECT_EQ(accepted_three, 65536U);
}

TEST(EncodingBase64, RoundTripsEveryLength) {
    const std::string bytes = all_bytes();
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        // Takes the last bytes of the table: length 3 gives FD FE FF. Length 0 asks for
        // substr(256), which is allowed because the position equals the size, and yields an empty
        // view. Running through consecutive lengths meets each remainder modulo three, and so each
        // form of padding.
        const std::string_view input = std::string_view(bytes).substr(256 - length);
        SCOPED_TRACE(length);
        EXPECT_EQ(base64_decode(base64_encode(input)), std::optional<std::string>(input));
        EXPECT_EQ(base64url_decode(base64url_encode(input)), std::optional<std::string>(input));
    }
}

TEST(EncodingBytes, SpanOverloadsAgreeWithStringOverloads) {
    const std::vector<std::uint8_t> bytes{0x00, 0xDE, 0xAD, 0xBE, 0xEF};
    // The length is given explicitly because the first byte is NUL; without it the view would be
    // empty.
    const std::string_view same("\x00\xDE\xAD\xBE\xEF", 5);
    EXPECT_EQ(base64_encode(bytes), base64_encode(same));
    EXPECT_EQ(base64url_encode(bytes), base64url_encode(same));
    EXPECT_EQ(hex_encode(bytes), "00deadbeef");
    EXPECT_EQ(hex_encode(same), "00deadbeef");
}

TEST(EncodingForm, EscapesAllButTheBrowserSafeSet) {
    struct Case {
        const char* name;
        std::string_view input;
        std::string_view encoded;
    };
    // Escaping goes byte by byte, so the two bytes C3 A9 become two escapes. This set keeps '*'
    // and escapes '~', the opposite of percent_encode, and a space becomes '+', which is why a
    // real plus has to be written as %2B.
    const Case cases[] = {
        {"empty", "", ""},
        {"mixed", "a b&c=d/\xC3\xA9*~", "a+b%26c%3Dd%2F%C3%A9*%7E"},
        {"kept as they are", "AZaz09*-._", "AZaz09*-._"},
        {"plus is escaped", "1+1", "1%2B1"},
        {"percent is escaped", "100%", "100%25"},
        {"line break", "a\r\nb", "a%0D%0Ab"},
        {"NUL and high byte", "\0\xFF"sv, "%00%FF"},
        {"reserved characters", "!'()~?#", "%21%27%28%29%7E%3F%23"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(form_encode(c.input), c.encoded);
        // Plus::space is needed to invert form_encode: with Plus::literal the "a+b" of the mixed
        // row would keep its plus instead of giving back the space.
        EXPECT_EQ(percent_decode(c.encoded, Plus::space), std::optional<std::string>(c.input));
    }
}

TEST(EncodingForm, JoinsPairsInTheGivenOrder) {
    EXPECT_EQ(form_encode_pairs({}), "");
    EXPECT_EQ(form_encode_pairs({{"grant_type", "refresh_token"}, {"token", "a+b/c="}}),
              "grant_type=refresh_token&token=a%2Bb%2Fc%3D");
    // Pairs are neither sorted nor merged, so a repeated name stays where the caller put it.
    EXPECT_EQ(form_encode_pairs({{"b", "1"}, {"a", "2"}, {"b", "3"}}), "b=1&a=2&b=3");
    EXPECT_EQ(form_encode_pairs({{"empty", ""}, {"", "x"}}), "empty=&=x");
    // Names are escaped like values; a bare '&' or '=' inside one would read as a separator.
    EXPECT_EQ(form_encode_pairs({{"a&b", "c=d"}}), "a%26b=c%3Dd");

    const std::vector<std::pair<std::string, std::string>> fields{{"q", "half life"},
                                                                  {"page", "2"}};
    EXPECT_EQ(form_encode_pairs(fields), "q=half+life&page=2");
}

TEST(EncodingPercent, KeepsOnlyUnreservedCharacters) {
    struct Case {
        const char* name;
        std::string_view input;
        std::string_view encoded;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"unreserved", "AZaz09-._~", "AZaz09-._~"},
        {"space is %20", "a b", "a%20b"},
        {"star is escaped", "*", "%2A"},
        {"plus is escaped", "+", "%2B"},
        {"utf-8", "\xC3\xA9", "%C3%A9"},
        {"gen-delims", ":/?#[]@", "%3A%2F%3F%23%5B%5D%40"},
        {"sub-delims", "!$&'()*+,;=", "%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(percent_encode(c.input), c.encoded);
        EXPECT_EQ(percent_decode(c.encoded), std::optional<std::string>(c.input));
    }
}

TEST(EncodingPercent, RoundTripsEveryByte) {
    const std::string bytes = all_bytes();
    EXPECT_EQ(percent_decode(percent_encode(bytes)), std::optional<std::string>(bytes));
    // form_encode writes the space byte as '+', so only this line has to name the plus mode.
    EXPECT_EQ(percent_decode(form_encode(bytes), Plus::space), std::optional<std::string>(bytes));
}

TEST(EncodingPercent, DecodesEscapesAndOptionallyPlus) {
    struct Case {
        const char* name;
        std::string_view text;
        Plus plus;
        std::optional<std::string> decoded;
    };
    // Decoding is a single pass: "%2541" turns %25 into '%' and copies "41", giving "%41" and not
    // "A". For the same reason an escaped plus stays a plus under Plus::space. The space and sign
    // rows guard against a number parser that skips blanks or takes a sign before the digits.
    const Case cases[] = {
        {"either hex case", "%c3%A9", Plus::literal, "\xC3\xA9"},
        {"plus literal", "a+b", Plus::literal, "a+b"},
        {"plus as space", "a+b", Plus::space, "a b"},
        {"escaped plus stays plus", "%2B", Plus::space, "+"},
        {"reserved copied", "/path?x=1&y", Plus::literal, "/path?x=1&y"},
        {"escaped NUL", "a%00b", Plus::literal, std::string("a\0b", 3)},
        {"escaped percent", "%2541", Plus::literal, "%41"},
        {"lone percent", "%", Plus::literal, std::nullopt},
        {"percent at end", "abc%", Plus::literal, std::nullopt},
        {"one digit", "%4", Plus::literal, std::nullopt},
        {"one digit at end", "a%4", Plus::space, std::nullopt},
        {"non-hex first", "%G1", Plus::literal, std::nullopt},
        {"non-hex second", "%1G", Plus::literal, std::nullopt},
        {"double percent", "%%41", Plus::literal, std::nullopt},
        {"space inside escape", "% 41", Plus::literal, std::nullopt},
        {"sign inside escape", "%+1", Plus::space, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(percent_decode(c.text, c.plus), c.decoded);
    }
}

TEST(EncodingHex, EncodesLowerCaseAndDecodesStrictly) {
    struct Case {
        const char* name;
        std::string_view text;
        std::optional<std::string> decoded;
    };
    // Expected values with a NUL are built with an explicit length, or they would end at the first
    // zero byte. "0g" and "0x00" have an even length, so it is the character check that must
    // refuse them.
    const Case cases[] = {
        {"empty", "", ""},
        {"lower case", "0001abff", std::string("\x00\x01\xAB\xFF", 4)},
        {"upper case", "0001ABFF", std::string("\x00\x01\xAB\xFF", 4)},
        {"mixed case", "aBcD", "\xAB\xCD"},
        {"odd length", "abc", std::nullopt},
        {"single digit", "0", std::nullopt},
        {"non-hex", "0g", std::nullopt},
        {"prefix", "0x00", std::nullopt},
        {"leading space", " 00", std::nullopt},
        {"trailing newline", "00\n", std::nullopt},
        {"separator", "00:11", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hex_decode(c.text), c.decoded);
    }
    const std::string bytes = all_bytes();
    const std::string hex = hex_encode(bytes);
    EXPECT_EQ(hex.substr(0, 8), "00010203");
    EXPECT_EQ(hex.substr(hex.size() - 4), "feff");
    EXPECT_EQ(hex_decode(hex), std::optional<std::string>(bytes));
}

TEST(FormDecodePairs, ReadsAQueryAsTheUrlStandardDoes) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* name;
        std::string_view text;
        Pairs pairs;
    };
    // Splitting comes before decoding: in "%61%3D=x" the escaped equals sign belongs to the name,
    // which becomes "a=". An empty piece between separators is dropped, but a piece without '=' is
    // a name with an empty value. The "%G1%4" row keeps as text what percent_decode refuses.
    const Case cases[] = {
        {"empty", "", {}},
        {"two pairs in order", "b=2&a=1", {{"b", "2"}, {"a", "1"}}},
        {"repeats kept", "a=1&a=2", {{"a", "1"}, {"a", "2"}}},
        {"empty pairs skipped", "&&a=1&", {{"a", "1"}}},
        {"no equals sign", "flag", {{"flag", ""}}},
        {"split at the first equals sign", "a=b=c", {{"a", "b=c"}}},
        {"plus is a space, %2B a plus", "t=a+b%2Bc", {{"t", "a b+c"}}},
        {"escapes in names too", "%61%3D=x", {{"a=", "x"}}},
        {"a broken escape stays", "v=%G1%4", {{"v", "%G1%4"}}},
        {"bytes that are not UTF-8", "v=%FF", {{"v", "\xFF"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(form_decode_pairs(c.text), c.pairs);
    }
    // The name holds a space and the value holds both separators, so the trip succeeds only if
    // each is escaped on the way out and decoded after the split.
    const std::vector<std::pair<std::string, std::string>> round{{"k y", "v&=\xC3\xA8"}};
    EXPECT_EQ(form_decode_pairs(form_encode_pairs(round)), round);
}

}  // namespace
}  // namespace vestrilo::base::encoding
