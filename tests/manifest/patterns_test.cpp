/*
 * Checks which save paths the include and exclude patterns select. A slow recursive matcher serves
 * as the reference: a table of known answers checks it beside the real segment matcher, and random
 * inputs then compare the two at segment and component level. Long inputs full of stars check that
 * the real matchers need no backtracking. The whole-path function lower-cases both sides, whereas
 * the lower-level matchers expect input that is already lower-cased where case matters.
 */
#include "vestrilo/manifest/patterns.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/manifest/model.hpp>
#include <vestrilo/manifest/rules.hpp>

namespace vestrilo::manifest {
namespace {

// The matching rules written as plain recursive backtracking, the way they are worded: the
// matchers under test must give the same answers, only without the exponential cost.
bool reference_segment(std::string_view pattern, std::string_view segment) {
    if (pattern.empty()) return segment.empty();
    const std::string_view rest = pattern.substr(1);
    if (pattern.front() == '*') {
        // The star takes i bytes and the rest of the pattern must match what remains. For "*a" on
        // "ba", i = 0 fails and i = 1 succeeds. The case where it takes the whole segment comes
        // after the loop.
        for (std::size_t i = 0; i < segment.size(); ++i) {
            if (reference_segment(rest, segment.substr(i))) return true;
        }
        return reference_segment(rest, {});
    }
    if (segment.empty()) return false;
    // The question mark stands for one byte, not one character, so a two-byte UTF-8 letter needs
    // two of them.
    if (pattern.front() != '?' && pattern.front() != segment.front()) return false;
    return reference_segment(rest, segment.substr(1));
}

bool reference_components(std::span<const std::string_view> pattern,
                          std::span<const std::string_view> path) {
    // A used-up pattern matches even when path components remain, so naming a folder covers all
    // that is below it. The segment matcher differs: there, leftover text is a failure.
    if (pattern.empty()) return true;
    const auto rest = pattern.subspan(1);
    // Two stars cross folders only as a whole component, and they may stand for no component at
    // all. Inside a longer one, as in "a**b", they act as ordinary stars and do not pass a slash.
    if (pattern.front() == "**") {
        for (std::size_t i = 0; i < path.size(); ++i) {
            if (reference_components(rest, path.subspan(i))) return true;
        }
        return reference_components(rest, {});
    }
    if (path.empty() || !reference_segment(pattern.front(), path.front())) return false;
    return reference_components(rest, path.subspan(1));
}

// Always returns at least one component: an empty text gives one empty component, and "a/" gives
// "a" and an empty one. The views point into `text`, so its storage must outlive the result.
std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const std::size_t slash = text.find('/', start);
        // For the last component `slash` is `npos`; the count is then larger than what is left,
        // and `substr` cuts it at the end of the text.
        out.push_back(text.substr(start, slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

TEST(SavePatterns, IncludeAndExclude) {
    struct Case {
        std::vector<std::string> include;
        std::vector<std::string> exclude;
        std::vector<std::string> included;
        std::vector<std::string> left_out;
    };
    // An empty include list admits every path, and an exclude match overrides an include match.
    // Patterns may match just the leading components: "*.sav" takes "x.sav/data" but not
    // "dir/save1.sav", since one star stays within its component. In the row with two includes,
    // "profiles/me.tmp" is left out because no include matches it; "*.tmp" would exclude only at
    // the top level.
    const Case cases[] = {
        {{}, {}, {"save1.sav", "a/b/c", "x", ""}, {}},
        {{"*.sav"},
         {},
         {"save1.sav", "SAVE1.SAV", "x.sav/data", ".sav"},
         {"dir/save1.sav", "save1.sav.bak", "save1.SAV1"}},
        {{"**/*.sav"}, {}, {"save1.sav", "dir/save1.sav", "a/b/c/save1.sav"}, {"a/b/c/save1.bak"}},
        {{"*"}, {}, {"x", "a/b/c/d", "anything.at/any/depth"}, {}},
        {{"**"}, {}, {"x", "a/b/c/d"}, {}},
        {{"saves"}, {}, {"saves", "saves/x", "saves/x/y", "SAVES/X"}, {"saves2/x", "my/saves"}},
        {{"saves/**"}, {}, {"saves", "saves/x", "saves/x/y/z"}, {"other/saves"}},
        {{"a/b"}, {}, {"a/b", "a/b/c"}, {"a", "a/c", "b"}},
        {{"save?.dat"},
         {},
         {"save1.dat", "save\xFF.dat"},
         {"save10.dat", "save.dat", "save\u00E9.dat"}},
        {{"save??.dat"}, {}, {"save\u00E9.dat", "save10.dat"}, {"save1.dat"}},
        {{"**"}, {"cache"}, {"data/cache", "cachex"}, {"cache/x.bin", "cache", "CACHE/y"}},
        {{"**"}, {"**/cache"}, {"data/cachex"}, {"cache/x.bin", "data/cache/x", "a/b/cache"}},
        {{"*.sav"}, {"auto*.sav"}, {"save1.sav"}, {"autosave.sav", "AutoSave.SAV"}},
        {{"**/*.SAV"}, {}, {"save1.sav", "Dir/Save1.Sav"}, {}},
        {{"a**b"}, {}, {"ab", "axxb", "axb"}, {"a/b"}},
        {{"\u00C9T\u00C9/*"}, {}, {"\u00E9t\u00E9/x", "\u00C9t\u00E9/Y"}, {"ete/x"}},
        {{"*.sav", "profiles/*.json"},
         {"*.tmp"},
         {"a.sav", "profiles/me.json"},
         {"profiles/me.tmp"}},
        // An empty pattern text is one empty component: only a path beginning with "/".
        {{""}, {}, {"/x", "/"}, {"x", "a/b"}},
        {{"a/*/c"}, {}, {"a//c", "a/b/c"}, {"a/c"}},
    };
    for (const Case& c : cases) {
        const std::string name = fmt::format(
            "include [{}] exclude [{}]", fmt::join(c.include, ", "), fmt::join(c.exclude, ", "));
        SCOPED_TRACE(name);
        // Root and folder are the same in every row, so the answers can differ only through the
        // two lists and the path.
        const Saves saves{SaveRoot::home, "saves", c.include, c.exclude};
        for (const std::string& path : c.included) {
            SCOPED_TRACE(path);
            EXPECT_TRUE(saves_include_path(saves, path));
        }
        for (const std::string& path : c.left_out) {
            SCOPED_TRACE(path);
            EXPECT_FALSE(saves_include_path(saves, path));
        }
    }
}

TEST(SavePatterns, AnyPatternMatchesExpectsALowerCasedPath) {
    const std::vector<std::string> patterns = {"*.bak", "Saves/*.SAV"};
    EXPECT_TRUE(any_pattern_matches(patterns, "saves/slot1.sav"));
    EXPECT_FALSE(any_pattern_matches(patterns, "Saves/slot1.sav"));
    EXPECT_FALSE(any_pattern_matches({}, "anything"));
}

TEST(SavePatterns, Segments) {
    struct Case {
        std::string_view pattern;
        std::string_view segment;
        bool matches;
    };
    // In the last rows the literal parts may not overlap: "ab*ab" needs at least four bytes, so
    // "aba" fails even though it starts with "ab" and ends in "ba".
    const Case cases[] = {
        {"", "", true},           {"", "a", false},
        {"*", "", true},          {"**", "", true},
        {"?", "", false},         {"?", "a", true},
        {"?", "ab", false},       {"a*b*c", "abc", true},
        {"a*b*c", "aXbYc", true}, {"a*b*c", "acb", false},
        {"*a", "bbba", true},     {"*a", "bbab", false},
        {"a*", "a", true},        {"*?*", "", false},
        {"*?*", "x", true},       {"a?c", "abc", true},
        {"a?c", "ac", false},     {"*.sav", ".sav", true},
        {"*x*", "abc", false},    {"ab*ab", "abab", true},
        {"ab*ab", "aba", false},  {"*ab*ab*", "xabyab", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} ~ {}", c.pattern, c.segment));
        EXPECT_EQ(glob_match_segment(c.pattern, c.segment), c.matches);
        // The reference goes through the same table, because the random tests below are worth only
        // as much as its answers.
        EXPECT_EQ(reference_segment(c.pattern, c.segment), c.matches);
    }
}

TEST(SavePatterns, AgreesWithBacktrackingOnRandomSegments) {
    // The fixed seed repeats the same sequence with a given standard library, so a failing pair
    // can be reproduced.
    std::mt19937 random(20260301);
    const auto pick = [&](std::string_view alphabet, std::size_t max_length) {
        std::string out(std::uniform_int_distribution<std::size_t>(0, max_length)(random), ' ');
        for (char& c : out)
            c = alphabet[std::uniform_int_distribution<std::size_t>(0,
                                                                    alphabet.size() - 1)(random)];
        return out;
    };
    for (int i = 0; i < 20'000; ++i) {
        // Few letters and short lengths make matches frequent and keep the backtracking cheap. The
        // byte 0xC3 can appear without its continuation byte, which checks that matching goes byte
        // by byte and tolerates incomplete UTF-8.
        const std::string pattern = pick("ab*?\xC3", 7);
        const std::string segment = pick("ab\xC3\xA9", 9);
        SCOPED_TRACE(fmt::format("{} ~ {}", pattern, segment));
        ASSERT_EQ(glob_match_segment(pattern, segment), reference_segment(pattern, segment));
    }
}

TEST(SavePatterns, AgreesWithBacktrackingOnRandomPaths) {
    std::mt19937 random(7);
    // The empty component stands for what a double or leading slash leaves after splitting, and it
    // must behave the same in both matchers.
    const std::vector<std::string_view> pattern_pool = {"**", "*", "a", "b", "a*", "?", "", "*b"};
    const std::vector<std::string_view> path_pool = {"a", "b", "ab", "ba", ""};
    const auto pick = [&](const std::vector<std::string_view>& pool, std::size_t max_count) {
        std::vector<std::string_view> out(
            std::uniform_int_distribution<std::size_t>(0, max_count)(random));
        for (auto& component : out)
            component =
                pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
        return out;
    };
    for (int i = 0; i < 20'000; ++i) {
        const auto pattern = pick(pattern_pool, 5);
        const auto path = pick(path_pool, 6);
        // An empty list and a list with one empty component both print as "[]", so the trace
        // cannot tell these two apart.
        SCOPED_TRACE(fmt::format("[{}] ~ [{}]", fmt::join(pattern, "/"), fmt::join(path, "/")));
        ASSERT_EQ(glob_match_components(pattern, path), reference_components(pattern, path));
    }
}

TEST(SavePatterns, PathologicalPatternsAnswerWithoutBacktracking) {
    // Backtracking would try every way of splitting the name among the stars: far beyond
    // anything that finishes. The walk answers after about pattern x name steps.
    const std::string name(10'000, 'a');
    const std::string sixty_stars(60, '*');
    std::string stars_and_letters;
    for (int i = 0; i < 30; ++i)
        stars_and_letters += "*a";
    // The name has no "b", so a negative answer is reached only once all ways of sharing it among
    // the stars are ruled out.
    EXPECT_FALSE(glob_match_segment(sixty_stars + "b", name));
    EXPECT_TRUE(glob_match_segment(sixty_stars + "a", name));
    EXPECT_FALSE(glob_match_segment(stars_and_letters + "*b", name));
    EXPECT_TRUE(glob_match_segment(stars_and_letters + "*", name));
    // The question mark takes the "a" added at the end and the final "b" matches itself, while the
    // thirty letters are found earlier in the name.
    EXPECT_TRUE(glob_match_segment(stars_and_letters + "?b", name + "ab"));
    EXPECT_FALSE(glob_match_segment(stars_and_letters + "?c", name + "ab"));

    // 2,001 components, all "a": the same stress as above, but with folders in place of bytes.
    std::string deep;
    for (int i = 0; i < 2'000; ++i)
        deep += "a/";
    deep += "a";
    std::string folder_stars;
    for (int i = 0; i < 30; ++i)
        folder_stars += "**/";
    // None of the three patterns matches `deep` or `name`, so a negative answer has to work
    // through the whole list.
    const Saves saves{
        SaveRoot::home,
        "saves",
        {folder_stars + "b", folder_stars + stars_and_letters + "*b", sixty_stars + "x"},
        {}};
    EXPECT_FALSE(saves_include_path(saves, deep));
    EXPECT_FALSE(saves_include_path(saves, name));
    // The first pattern matches, its double stars covering all the components before "b".
    EXPECT_TRUE(saves_include_path(saves, deep + "/b"));
    // The second pattern matches: the double stars take the first folder, and the last component
    // has the letters and the final "b".
    EXPECT_TRUE(saves_include_path(saves, name + "/" + name + "b"));
}

TEST(SavePatterns, MatchingIsOnLowerCasedBytes) {
    // The same lower-casing as the manifest rules, each code point on its own, on both sides.
    const Saves saves{SaveRoot::home, "saves", {"\u0130*"}, {}};
    EXPECT_TRUE(saves_include_path(saves, "i\u0307x"));
    EXPECT_TRUE(saves_include_path(saves, "\u0130X"));
    EXPECT_TRUE(saves_include_path(saves, "ix"));
    EXPECT_FALSE(saves_include_path(saves, "\u0131x"));  // dotless i has a case of its own
    // A capital sigma lowers to the medial form even where full lower-casing would pick ς.
    const Saves sigma{SaveRoot::home, "saves", {"*\u03C3"}, {"\u03BF\u03C3/tmp"}};
    EXPECT_TRUE(saves_include_path(sigma, "\u039F\u03A3"));
    EXPECT_TRUE(saves_include_path(sigma, "\u039F\u03A3/slot1"));
    EXPECT_FALSE(saves_include_path(sigma, "\u039F\u03A3/TMP/slot1"));
    EXPECT_FALSE(saves_include_path(sigma, "\u03BF\u03C2"));  // a final sigma stays one
    // Kept in a named variable because the components are views into it.
    const std::string lowered = lower_case_path("A/B/C");
    const auto components = split(lowered);
    const std::vector<std::string_view> pattern = {"a", "**", "c"};
    EXPECT_TRUE(glob_match_components(pattern, components));
}

}  // namespace
}  // namespace vestrilo::manifest
