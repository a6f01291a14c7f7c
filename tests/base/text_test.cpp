#include <gtest/gtest.h>
#include <unicode/uloc.h>
#include <unicode/utypes.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/base/text.hpp>

namespace vestrilo::base::text {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view R = kReplacementCharacter;

std::string repeat(std::string_view unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out.append(unit);
    return out;
}

TEST(TextUtf8, ValidityFollowsTheWellFormedByteTable) {
    struct Case {
        const char* name;
        std::string_view bytes;
        bool valid;
    };
    const Case cases[] = {
        {"empty", ""sv, true},
        {"ascii with NUL", "a\0b"sv, true},
        {"two bytes", "\xC3\xA9"sv, true},
        {"three bytes", "\xE2\x82\xAC"sv, true},
        {"four bytes", "\xF0\x9F\x98\x80"sv, true},
        {"lowest three-byte", "\xE0\xA0\x80"sv, true},
        {"last before surrogates", "\xED\x9F\xBF"sv, true},
        {"first after surrogates", "\xEE\x80\x80"sv, true},
        {"highest code point", "\xF4\x8F\xBF\xBF"sv, true},
        {"lone continuation", "\x80"sv, false},
        {"overlong two-byte C0", "\xC0\xAF"sv, false},
        {"overlong two-byte C1", "\xC1\xBF"sv, false},
        {"overlong three-byte", "\xE0\x9F\xBF"sv, false},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF"sv, false},
        {"high surrogate", "\xED\xA0\x80"sv, false},
        {"low surrogate", "\xED\xBF\xBF"sv, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80"sv, false},
        {"lead F5", "\xF5\x80\x80\x80"sv, false},
        {"byte FF", "a\xFF"sv, false},
        {"truncated at end", "ab\xF0\x9F\x98"sv, false},
        {"truncated before ascii", "\xE2\x82z"sv, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    }
}

TEST(TextUtf8, LossyConversionReplacesEachMaximalSubpart) {
    struct Case {
        const char* name;
        std::string_view bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"well-formed is unchanged", "caf\xC3\xA9 \xF0\x9F\x98\x80"sv,
         "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        // The worked example from the Unicode core text: a truncated four-byte sequence, a
        // truncated three-byte one, a truncated two-byte one and stray continuations.
        {"Unicode worked example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64"sv,
         "a" + repeat(R, 3) + "b" + std::string(R) + "c" + repeat(R, 2) + "d"},
        {"truncated three-byte is one", "\xE2\x82"sv, std::string(R)},
        {"truncated four-byte then ascii", "\xF0\x9F\x98\x41"sv, std::string(R) + "A"},
        {"overlong lead stands alone", "\xC0\xAF"sv, repeat(R, 2)},
        {"surrogate is three", "\xED\xA0\x80"sv, repeat(R, 3)},
        {"above U+10FFFF is four", "\xF4\x90\x80\x80"sv, repeat(R, 4)},
        {"two leads in a row", "\xE2\xE2\x82\xAC"sv, std::string(R) + "\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_valid_utf8(c.bytes), c.expected);
    }
}

// The same JSON value in ASCII: letters beyond it as escapes, those beyond the first plane as
// surrogate pairs, ill-formed bytes as the replacement character, as the lossy conversion
// replaces them.
TEST(TextUtf8, JsonInAsciiIsTheSameValue) {
    struct Case {
        const char* name;
        std::string_view json;
        std::string_view expected;
    };
    const Case cases[] = {
        {"ASCII is unchanged", R"({"a":"x \"q\" \u00e9","n":[1,2]})"sv,
         R"({"a":"x \"q\" \u00e9","n":[1,2]})"sv},
        {"Latin-1 and beyond", "\"pi\xC3\xB9 \xE2\x80\x9Cq\xE2\x80\x9D\""sv,
         R"("pi\u00f9 \u201cq\u201d")"sv},
        {"beyond the first plane", "[\"\xF0\x9F\x98\x80\"]"sv, R"(["\ud83d\ude00"])"sv},
        {"ill-formed bytes",
         "\"a\xFF\xE2\x82"
         "b\""sv,
         R"("a\ufffd\ufffdb")"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ascii = json_ascii(c.json);
        EXPECT_EQ(ascii, c.expected);
        if (is_valid_utf8(c.json)) {
            EXPECT_EQ(nlohmann::json::parse(ascii), nlohmann::json::parse(c.json));
        } else {
            EXPECT_EQ(nlohmann::json::parse(ascii), nlohmann::json::parse(to_valid_utf8(c.json)));
        }
    }
}

TEST(TextUtf8, LossyConversionAlwaysYieldsValidTextAndKeepsValidText) {
    // Every two-byte string covers every lead/continuation pairing and every truncation.
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            const char raw[] = {static_cast<char>(first), static_cast<char>(second)};
            const std::string_view bytes(raw, 2);
            const std::string fixed = to_valid_utf8(bytes);
            ASSERT_TRUE(is_valid_utf8(fixed)) << first << ' ' << second;
            if (is_valid_utf8(bytes)) {
                ASSERT_EQ(fixed, bytes) << first << ' ' << second;
            }
        }
    }
}

TEST(TextNfc, ComposesAndReordersToCanonicalForm) {
    struct Case {
        const char* name;
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"empty", ""sv, ""sv},
        {"already composed", "caf\xC3\xA9"sv, "caf\xC3\xA9"sv},
        {"e + combining acute", "cafe\xCC\x81"sv, "caf\xC3\xA9"sv},
        {"angstrom sign is a singleton", "\xE2\x84\xAB"sv, "\xC3\x85"sv},
        {"hangul jamo compose", "\xE1\x84\x80\xE1\x85\xA1"sv, "\xEA\xB0\x80"sv},
        // Dot above (class 230) after dot below (class 220) is already in order; the reverse
        // is reordered, and neither has a precomposed form with q.
        {"marks reordered", "q\xCC\x87\xCC\xA3"sv, "q\xCC\xA3\xCC\x87"sv},
        {"s with both dots composes", "s\xCC\x87\xCC\xA3"sv, "\xE1\xB9\xA9"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_nfc(c.input), std::optional<std::string>(c.expected));
    }
}

TEST(TextNfc, RefusesIllFormedInput) {
    EXPECT_EQ(to_nfc("cafe\xCC"sv), std::nullopt);
    EXPECT_EQ(to_nfc("\xED\xA0\x80"sv), std::nullopt);
}

TEST(TextLower, LowersEachCodePointByTheSimpleMapping) {
    struct Case {
        const char* name;
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"ascii", "Steam Deck"sv, "steam deck"sv},
        {"latin-1", "\xC3\x89TOILE"sv, "\xC3\xA9toile"sv},
        // No context: a capital sigma is the medial form wherever it stands.
        {"sigma at the end of a word", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"sv,
         "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"sv},
        {"sigma before a separator", "\xCE\x9F\xCE\xA3/x"sv, "\xCE\xBF\xCF\x83/x"sv},
        {"medial sigma", "\xCE\xA3\xCE\x91"sv, "\xCF\x83\xCE\xB1"sv},
        {"final sigma stays", "\xCF\x82"sv, "\xCF\x82"sv},
        // One code point in, one out: the dot above is not kept as a combining mark.
        {"capital I with dot above", "\xC4\xB0"sv, "i"sv},
        {"capital sharp s", "\xE1\xBA\x9E"sv, "\xC3\x9F"sv},
        {"kelvin sign", "\xE2\x84\xAA"sv, "k"sv},
        {"deseret (four bytes)", "\xF0\x90\x90\x80"sv, "\xF0\x90\x90\xA8"sv},
        {"no case", "\xE6\x97\xA5\xE6\x9C\xAC 42"sv, "\xE6\x97\xA5\xE6\x9C\xAC 42"sv},
        {"empty", ""sv, ""sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_lower(c.input), std::optional<std::string>(c.expected));
    }
}

TEST(TextLower, HandlesResultsLongerThanTheInput) {
    // U+023A (two bytes) lowers to U+2C65 (three), so the text grows by half.
    const std::string upper = repeat("\xC8\xBA", 64);
    EXPECT_EQ(to_lower(upper), std::optional<std::string>(repeat("\xE2\xB1\xA5", 64)));
}

TEST(TextLower, IgnoresTheDefaultLocale) {
    // Under Turkish rules "I" would lower to a dotless i; search keys must not depend on that.
    const std::string previous = uloc_getDefault();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("tr_TR", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    const std::optional<std::string> lowered = to_lower("TITLE");
    uloc_setDefault(previous.c_str(), &status);
    EXPECT_EQ(lowered, std::optional<std::string>("title"));
}

TEST(TextLower, RefusesIllFormedInput) {
    EXPECT_EQ(to_lower("ABC\xFF"sv), std::nullopt);
}

TEST(TextTrim, StripsUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        const char* name;
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"empty", ""sv, ""sv},
        {"only spaces", " \t\r\n"sv, ""sv},
        {"ascii both ends", " \t name \r\n"sv, "name"sv},
        {"inner space kept", "  a  b  "sv, "a  b"sv},
        {"no-break space", "\xC2\xA0x\xC2\xA0"sv, "x"sv},
        {"next line", "\xC2\x85x"sv, "x"sv},
        {"ideographic space", "\xE3\x80\x80x\xE3\x80\x80"sv, "x"sv},
        {"line separator", "x\xE2\x80\xA8"sv, "x"sv},
        {"zero width space is not white space", "\xE2\x80\x8Bx"sv, "\xE2\x80\x8Bx"sv},
        {"byte order mark is not white space", "\xEF\xBB\xBFx"sv, "\xEF\xBB\xBFx"sv},
        {"stops at ill-formed byte", " \xFF x \x80 "sv, "\xFF x \x80"sv},
        {"truncated sequence is not white space", "x \xE3\x80"sv, "x \xE3\x80"sv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trim(c.input), c.expected);
    }
}

TEST(TextDomainToAscii, MapsAsTheUrlStandardAsksOfUts46) {
    struct Case {
        const char* name;
        std::string_view input;
        std::optional<std::string> ascii;
    };
    const Case cases[] = {
        {"plain ASCII is lower-cased", "API.Example.COM"sv, "api.example.com"},
        {"a non-ASCII label",
         "b\xC3\xBC"
         "cher.example"sv,
         "xn--bcher-kva.example"},
        {"nontransitional: sharp s stays", "fa\xC3\x9F.de"sv, "xn--fa-hia.de"},
        {"upper case before punycode",
         "B\xC3\x9C"
         "CHER.example"sv,
         "xn--bcher-kva.example"},
        {"full-width letters", "\xEF\xBD\x85\xEF\xBD\x98.com"sv, "ex.com"},
        {"ideographic full stop separates labels",
         "a\xE3\x80\x82"
         "b"sv,
         "a.b"},
        {"soft hyphen is mapped away",
         "ex\xC2\xAD"
         "ample"sv,
         "example"},
        {"an xn-- label that decodes", "xn--bcher-kva.example"sv, "xn--bcher-kva.example"},
        {"hyphens are not checked", "-x-.ab--c.example"sv, "-x-.ab--c.example"},
        {"STD3 rules are not applied", "a_b.example"sv, "a_b.example"},
        {"DNS lengths are not checked",
         std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.x"),
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.x"},
        {"an xn-- label that does not decode", "xn--a.example"sv, std::nullopt},
        {"a joiner out of place",
         "a\xE2\x80\x8D"
         "b.example"sv,
         std::nullopt},
        {"right-to-left mixed with left-to-right",
         "\xD7\x90"
         "a.example"sv,
         std::nullopt},
        {"a disallowed code point",
         "a\xEF\xBF\xBD"
         "b"sv,
         std::nullopt},
        {"ill-formed UTF-8",
         "a\xFF"
         "b"sv,
         std::nullopt},
        {"empty", ""sv, std::nullopt},
        {"nothing left after mapping", "\xC2\xAD"sv, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(domain_to_ascii(c.input), c.ascii);
    }
}

TEST(TextTrim, ReturnsAViewIntoTheArgument) {
    const std::string input = "  game  ";
    const std::string_view trimmed = trim(input);
    EXPECT_EQ(trimmed.data(), input.data() + 2);
    EXPECT_EQ(trimmed.size(), 4U);
}

TEST(TextCount, CountsCodePointsNotBytes) {
    struct Case {
        const char* name;
        std::string_view input;
        std::optional<std::size_t> expected;
    };
    const Case cases[] = {
        {"empty", ""sv, 0},
        {"ascii", "abc"sv, 3},
        {"composed", "caf\xC3\xA9"sv, 4},
        {"decomposed counts the mark", "cafe\xCC\x81"sv, 5},
        {"four-byte", "\xF0\x9F\x98\x80!"sv, 2},
        {"ill-formed", "ab\xC3"sv, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(code_point_count(c.input), c.expected);
    }
}

}  // namespace
TEST(TextAsciiLower, LowersOnlyTheAsciiLetters) {
    EXPECT_EQ(ascii_lower("Slot.SAV"), "slot.sav");
    EXPECT_EQ(ascii_lower("\xC3\x80@[Z`"sv), "\xC3\x80@[z`");  // U+00C0 kept, neighbours of A-Z too
    EXPECT_EQ(ascii_lower("ab\xC3"sv), "ab\xC3");              // ill-formed bytes kept
}

TEST(EscapeMarkup, EscapesTheFourCharactersOnceAndLeavesTheApostrophe) {
    struct Case {
        const char* name;
        std::string_view text;
        std::string_view escaped;
    };
    const Case cases[] = {
        {"plain", "Ciao", "Ciao"},
        {"ampersand and a word in angle brackets", "A & <b>", "A &amp; &lt;b&gt;"},
        {"an entity is escaped, never decoded", "&amp;", "&amp;amp;"},
        {"double quote", "say \"hi\"", "say &quot;hi&quot;"},
        {"apostrophe stays", "l'accesso", "l'accesso"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escape_markup(c.text), c.escaped);
    }
}

}  // namespace vestrilo::base::text
