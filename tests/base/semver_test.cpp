#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <vestrilo/base/semver.hpp>

namespace vestrilo::base::semver {
namespace {

Version must_parse(std::string_view text) {
    auto version = parse(text);
    EXPECT_TRUE(version.has_value()) << text;
    return version.value_or(Version{});
}

TEST(SemverParse, AcceptsTheGrammarAndKeepsEveryPart) {
    using Ids = std::vector<std::string>;
    struct Case {
        const char* text;
        std::uint64_t major, minor, patch;
        Ids pre_release;
        Ids build;
    };
    const Case cases[] = {
        {"0.0.0", 0, 0, 0, {}, {}},
        {"1.2.3", 1, 2, 3, {}, {}},
        {"10.20.30", 10, 20, 30, {}, {}},
        {"18446744073709551615.0.18446744073709551615", UINT64_MAX, 0, UINT64_MAX, {}, {}},
        {"1.0.0-alpha", 1, 0, 0, {"alpha"}, {}},
        {"1.0.0-0.3.7", 1, 0, 0, {"0", "3", "7"}, {}},
        {"1.0.0-x.7.z.92", 1, 0, 0, {"x", "7", "z", "92"}, {}},
        {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
        {"1.0.0-0A.is.legal", 1, 0, 0, {"0A", "is", "legal"}, {}},
        {"1.0.0-alpha+001", 1, 0, 0, {"alpha"}, {"001"}},
        {"1.0.0+20130313144700", 1, 0, 0, {}, {"20130313144700"}},
        {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}},
        {"1.0.0+21AF26D3----117B344092BD", 1, 0, 0, {}, {"21AF26D3----117B344092BD"}},
        {"1.0.0-rc-1+build-2", 1, 0, 0, {"rc-1"}, {"build-2"}},
        {"1.0.0-99999999999999999999999", 1, 0, 0, {"99999999999999999999999"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto version = parse(c.text);
        ASSERT_TRUE(version.has_value());
        EXPECT_EQ(version->major, c.major);
        EXPECT_EQ(version->minor, c.minor);
        EXPECT_EQ(version->patch, c.patch);
        EXPECT_EQ(version->pre_release, c.pre_release);
        EXPECT_EQ(version->build, c.build);
        EXPECT_EQ(to_string(*version), c.text);
    }
}

TEST(SemverParse, RefusesEverythingElseAndNamesTheFirstFault) {
    using K = Fault::Kind;
    const auto at = [](std::size_t position) {
        return Fault{K::unexpected_character, Part::major, position, {}};
    };
    const auto in = [](K kind, Part part) {
        return Fault{kind, part, 0, {}};
    };
    const auto zero_in = [](std::string id) {
        return Fault{K::leading_zero_in_identifier, Part::pre_release, 0, std::move(id)};
    };
    struct Case {
        const char* name;
        std::string_view text;
        Fault fault;
    };
    const Case cases[] = {
        {"empty", "", Fault{}},
        {"one component", "1", in(K::missing_component, Part::minor)},
        {"two components", "1.2", in(K::missing_component, Part::patch)},
        {"four components", "1.2.3.4", at(5)},
        {"empty component", "1..3", at(2)},
        {"trailing dot", "1.2.3.", at(5)},
        {"v prefix", "v1.2.3", at(0)},
        {"leading space", " 1.2.3", at(0)},
        {"trailing newline", "1.2.3\n", at(5)},
        {"leading zero major", "01.2.3", in(K::leading_zero_in_component, Part::major)},
        {"leading zero minor", "1.02.3", in(K::leading_zero_in_component, Part::minor)},
        {"leading zero patch", "1.2.03", in(K::leading_zero_in_component, Part::patch)},
        {"negative component", "1.2.-3", at(4)},
        {"plus sign first", "+1.2.3", at(0)},
        {"letter in core", "1.2.x", at(4)},
        {"major overflows u64", "18446744073709551616.0.0",
         in(K::component_too_large, Part::major)},
        {"patch overflows u64", "0.0.18446744073709551616",
         in(K::component_too_large, Part::patch)},
        {"empty pre-release", "1.2.3-", in(K::empty_identifier, Part::pre_release)},
        {"empty build", "1.2.3+", in(K::empty_identifier, Part::build)},
        {"empty pre-release before build", "1.2.3-+build",
         in(K::empty_identifier, Part::pre_release)},
        {"empty pre-release identifier", "1.2.3-alpha..1",
         in(K::empty_identifier, Part::pre_release)},
        {"pre-release trailing dot", "1.2.3-alpha.", in(K::empty_identifier, Part::pre_release)},
        {"pre-release leading dot", "1.2.3-.alpha", in(K::empty_identifier, Part::pre_release)},
        {"numeric pre-release leading zero", "1.2.3-01", zero_in("01")},
        {"later numeric leading zero", "1.2.3-alpha.01", zero_in("01")},
        {"underscore", "1.2.3-al_pha", at(8)},
        {"non-ascii letter", "1.2.3-\xC3\xA9", at(6)},
        {"space in pre-release", "1.2.3-rc 1", at(8)},
        {"empty build identifier", "1.2.3+build..1", in(K::empty_identifier, Part::build)},
        {"second plus", "1.2.3+a+b", at(7)},
        {"punctuation in build", "1.2.3+bu!ld", at(8)},
        {"embedded NUL", std::string_view("1.2.3-a\0b", 9), at(7)},
        // The first fault from the left wins over a later one.
        {"core fault before pre-release fault", "1.02.3-01",
         in(K::leading_zero_in_component, Part::minor)},
        {"pre-release fault before build fault", "1.2.3-01+a..b", zero_in("01")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto version = parse(c.text);
        ASSERT_FALSE(version.has_value());
        EXPECT_EQ(version.error(), c.fault);
    }
}

// Each list is strictly increasing; every pair is checked in both directions so that a
// comparison that is right only one way round is caught.
void expect_strictly_increasing(const std::vector<std::string_view>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = 0; j < texts.size(); ++j) {
            SCOPED_TRACE(std::string(texts[i]) + " vs " + std::string(texts[j]));
            const Version a = must_parse(texts[i]);
            const Version b = must_parse(texts[j]);
            EXPECT_EQ(a <=> b, i <=> j);
            EXPECT_EQ(a == b, i == j);
        }
    }
}

TEST(SemverPrecedence, FollowsTheSemverDocumentExamples) {
    expect_strictly_increasing({"1.0.0", "2.0.0", "2.1.0", "2.1.1"});
    expect_strictly_increasing({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"});
}

TEST(SemverPrecedence, ComparesIdentifiersByKind) {
    struct Case {
        const char* name;
        std::vector<std::string_view> increasing;
    };
    const Case cases[] = {
        {"numbers compare by value", {"1.0.0-2", "1.0.0-10", "1.0.0-100"}},
        {"beyond 64 bits", {"1.0.0-18446744073709551615", "1.0.0-18446744073709551616"}},
        {"numeric below alphanumeric", {"1.0.0-999", "1.0.0-0A", "1.0.0-a"}},
        {"alphanumerics in ascii order", {"1.0.0--", "1.0.0-Z", "1.0.0-a", "1.0.0-a-", "1.0.0-b"}},
        {"shorter set is lower", {"1.0.0-a", "1.0.0-a.0", "1.0.0-a.0.0"}},
        {"pre-release of a later core", {"1.0.0", "1.0.1-alpha", "1.0.1"}},
        {"core numbers up to u64",
         {"0.0.18446744073709551615", "0.1.0", "18446744073709551615.0.0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_strictly_increasing(c.increasing);
    }
}

TEST(SemverPrecedence, IgnoresBuildMetadataButIdenticalDoesNot) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool identical;
    };
    const Case cases[] = {
        {"1.0.0+a", "1.0.0+b", false},
        {"1.0.0", "1.0.0+build.1", false},
        {"1.0.0-rc.1+build.5", "1.0.0-rc.1", false},
        {"1.0.0-rc.1+build.5", "1.0.0-rc.1+build.5", true},
        {"1.0.0+a.b", "1.0.0+a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
        const Version a = must_parse(c.a);
        const Version b = must_parse(c.b);
        EXPECT_TRUE(a == b);
        EXPECT_EQ(a <=> b, std::strong_ordering::equal);
        EXPECT_EQ(identical(a, b), c.identical);
    }
}

TEST(SemverVersion, HandBuiltReleaseMatchesParsedOne) {
    const Version built{1, 2, 0};
    EXPECT_FALSE(built.is_pre_release());
    EXPECT_EQ(to_string(built), "1.2.0");
    EXPECT_TRUE(identical(built, must_parse("1.2.0")));
    EXPECT_TRUE(must_parse("1.2.0-rc.1").is_pre_release());
    EXPECT_LT(must_parse("1.2.0-rc.1"), built);
}

}  // namespace
}  // namespace vestrilo::base::semver
