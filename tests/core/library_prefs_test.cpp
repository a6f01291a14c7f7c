#include "vestrilo/core/library_prefs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vestrilo::core {
namespace {

std::string slug(std::size_t i) {
    return "game-" + std::to_string(i);
}

std::set<std::string> hidden_of(std::size_t count) {
    std::set<std::string> out;
    for (std::size_t i = 0; i < count; ++i)
        out.insert(slug(i));
    return out;
}

std::vector<Collection> collections_of(std::size_t count) {
    std::vector<Collection> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(Collection{"Collezione " + std::to_string(i), {}});
    return out;
}

std::vector<std::string> games_of(std::size_t count, std::size_t distinct) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(slug(i % distinct));
    return out;
}

std::string repeat(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += text;
    return out;
}

LibraryPrefs one_collection(std::string name, std::vector<std::string> games = {}) {
    return LibraryPrefs{{}, {Collection{std::move(name), std::move(games)}}};
}

TEST(ValidateLibraryPrefs, LimitsAndTheFirstViolation) {
    struct Case {
        const char* name;
        LibraryPrefs input;
        std::string refusal;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"empty record", {}, ""},
        {"1000 hidden", {hidden_of(1000), {}}, ""},
        {"1001 hidden", {hidden_of(1001), {}}, "giochi nascosti non validi"},
        {"a hidden entry that is no slug",
         {{"ok-slug", "Upper"}, {}},
         "giochi nascosti non validi"},
        {"50 collections", {{}, collections_of(50)}, ""},
        {"51 collections", {{}, collections_of(51)}, "al massimo 50 collezioni"},
        {"bad hidden comes before too many collections",
         {{"x"}, collections_of(51)},
         "giochi nascosti non validi"},
        {"a 40-character name", one_collection(std::string(40, 'n')), ""},
        {"a 41-character name", one_collection(std::string(41, 'n')),
         "nome della collezione non valido"},
        {"40 accented letters (80 bytes)", one_collection(repeat("\xc3\xa8", 40)), ""},
        {"41 accented letters", one_collection(repeat("\xc3\xa8", 41)),
         "nome della collezione non valido"},
        {"40 characters once tidied", one_collection("  " + std::string(40, 'n') + "\t\n"), ""},
        {"only blanks and tabs", one_collection(" \t  "), "nome della collezione non valido"},
        {"empty name", one_collection(""), "nome della collezione non valido"},
        {"a bell character", one_collection("Da\x07 finire"), "nome della collezione non valido"},
        {"DEL", one_collection("Da\x7f"), "nome della collezione non valido"},
        {"a C1 control (U+009F)", one_collection("Da\xc2\x9f"), "nome della collezione non valido"},
        {"U+00A0 is not a control",
         one_collection("Da\xc2\xa0"
                        "finire"),
         ""},
        {"not UTF-8", one_collection("Da \xff"), "nome della collezione non valido"},
        {"names that differ by a leading space",
         {{}, {Collection{"Da finire", {}}, Collection{" Da finire", {}}}},
         "collezione ripetuta: Da finire"},
        {"names that differ by case", {{}, {Collection{"RPG", {}}, Collection{"rpg", {}}}}, ""},
        {"1000 games", one_collection("X", games_of(1000, 1000)), ""},
        {"1001 games", one_collection("X", games_of(1001, 1001)),
         "giochi della collezione non validi"},
        {"1001 games of which 3 differ", one_collection("X", games_of(1001, 3)),
         "giochi della collezione non validi"},
        {"a bad slug in the first collection, a bad name in the second",
         {{}, {Collection{"A", {"Bad_Slug"}}, Collection{"", {}}}},
         "giochi della collezione non validi"},
        {"a bad name comes before too many games",
         one_collection(std::string(41, 'n'), games_of(1001, 1)),
         "nome della collezione non valido"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = validate_library_prefs(c.input);
        if (c.refusal.empty()) {
            EXPECT_TRUE(result) << result.error();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.refusal);
        }
    }
}

TEST(ValidateLibraryPrefs, SlugRule) {
    struct Case {
        std::string slug;
        bool accepted;
    };
    for (const auto& c : {
             Case{"ab", true},
             Case{"a-b", true},
             Case{"9lives", true},
             Case{std::string(63, 'a'), true},
             Case{"a", false},
             Case{"-ab", false},
             Case{"ab-", false},
             Case{"aB", false},
             Case{"a_b", false},
             Case{std::string(64, 'a'), false},
             Case{"\xc3\xa8\xc3\xa8", false},
         }) {
        SCOPED_TRACE(c.slug);
        EXPECT_EQ(validate_library_prefs({{c.slug}, {}}).has_value(), c.accepted);
        EXPECT_EQ(validate_library_prefs(one_collection("X", {c.slug})).has_value(), c.accepted);
    }
}

TEST(ValidateLibraryPrefs, TidiesNamesAndDropsRepeatedGames) {
    LibraryPrefs input;
    input.hidden = {"old-demo", "beta-test"};
    input.collections = {
        Collection{"  Da \t  finire\n", {"zeta-run", "aurora-drift", "zeta-run", "zeta-run"}},
        // U+0085, U+2003 and U+3000 are white space too.
        Collection{"Co\xc2\x85op\xe2\x80\x83\xe3\x80\x80"
                   "2",
                   {}},
        Collection{"Zero\xe2\x80\x8bwidth", {"aurora-drift"}},  // U+200B is not white space
    };
    const auto result = validate_library_prefs(input);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->hidden, input.hidden);
    EXPECT_EQ(result->collections, (std::vector<Collection>{
                                       Collection{"Da finire", {"zeta-run", "aurora-drift"}},
                                       Collection{"Co op 2", {}},
                                       Collection{"Zero\xe2\x80\x8bwidth", {"aurora-drift"}},
                                   }));
}

}  // namespace
}  // namespace vestrilo::core
