#include "vestrilo/app/deep_link.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vestrilo::app {
namespace {

TEST(DeepLink, AcceptsOnlyTheGamePathFollowedByAValidSlug) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> slug;
    };
    const Case cases[] = {
        {"plain link", "vestrilo://game/nebula-rift", "nebula-rift"},
        {"one trailing slash", "vestrilo://game/nebula-rift/", "nebula-rift"},
        {"three trailing slashes", "vestrilo://game/nebula-rift///", "nebula-rift"},
        {"digits in the slug", "vestrilo://game/2048", "2048"},
        {"longest slug", "vestrilo://game/" + std::string(63, 'a'), std::string(63, 'a')},
        {"slug too long", "vestrilo://game/" + std::string(64, 'a'), std::nullopt},
        {"prefix alone", "vestrilo://game/", std::nullopt},
        {"prefix and slashes only", "vestrilo://game///", std::nullopt},
        {"scheme alone", "vestrilo://", std::nullopt},
        {"scheme and slashes only", "vestrilo:////", std::nullopt},
        {"path without its slash", "vestrilo://game", std::nullopt},
        {"shorter than the scheme", "vestrilo:", std::nullopt},
        {"empty", "", std::nullopt},
        {"scheme in capitals", "VESTRILO://game/nebula-rift", std::nullopt},
        {"path in capitals", "vestrilo://GAME/nebula-rift", std::nullopt},
        {"slug in capitals", "vestrilo://game/Nebula-Rift", std::nullopt},
        {"games instead of game", "vestrilo://games/nebula-rift", std::nullopt},
        {"query", "vestrilo://game/nebula-rift?tab=dlc", std::nullopt},
        {"fragment", "vestrilo://game/nebula-rift#news", std::nullopt},
        {"further path segment", "vestrilo://game/nebula-rift/dlc", std::nullopt},
        {"percent-encoding", "vestrilo://game/nebula%2Drift", std::nullopt},
        {"one-letter slug", "vestrilo://game/n", std::nullopt},
        {"slug ending with a dash", "vestrilo://game/nebula-", std::nullopt},
        {"slug starting with a dash", "vestrilo://game/-nebula", std::nullopt},
        {"leading blank", " vestrilo://game/nebula-rift", std::nullopt},
        {"trailing blank", "vestrilo://game/nebula-rift ", std::nullopt},
        {"other scheme", "https://game/nebula-rift", std::nullopt},
        {"scheme with one slash", "vestrilo:/game/nebula-rift", std::nullopt},
        {"web address of the game", "https://vestrilo.example/game/nebula-rift", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_deep_link(c.text), c.slug);
    }
}

TEST(DeepLink, TheFirstArgumentThatYieldsASlugWinsAndTheProgramPathIsSkipped) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::optional<std::string> slug;
    };
    const Case cases[] = {
        {"no arguments at all", {}, std::nullopt},
        {"program path only", {"/usr/bin/vestrilo"}, std::nullopt},
        {"a word, a link in capitals, a valid link with a slash, another valid link",
         {"/usr/bin/vestrilo", "hello", "vestrilo://game/Nebula", "vestrilo://game/nebula-rift/",
          "vestrilo://game/star-forge"},
         "nebula-rift"},
        {"the program path is not tried even when it is a link",
         {"vestrilo://game/star-forge", "vestrilo://game/nebula-rift"},
         "nebula-rift"},
        {"a link as program path and nothing else", {"vestrilo://game/star-forge"}, std::nullopt},
        {"only invalid links",
         {"vestrilo", "vestrilo://game/x", "vestrilo://game/a?b"},
         std::nullopt},
        {"the last argument", {"vestrilo", "--flag", "vestrilo://game/star-forge"}, "star-forge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first_deep_link(c.arguments), c.slug);
    }
}

TEST(DeepLink, TheSlotGivesItsSlugOnceAndIsEmptyAfterwards) {
    store_pending_deep_link(
        first_deep_link(std::vector<std::string>{"vestrilo", "vestrilo://game/nebula-rift"}));
    EXPECT_EQ(take_deep_link(), "nebula-rift");
    EXPECT_EQ(take_deep_link(), std::nullopt);
}

TEST(DeepLink, StoringReplacesWhatTheSlotHeld) {
    store_pending_deep_link("star-forge");
    store_pending_deep_link(std::nullopt);
    EXPECT_EQ(take_deep_link(), std::nullopt);

    store_pending_deep_link("star-forge");
    store_pending_deep_link("nebula-rift");
    EXPECT_EQ(take_deep_link(), "nebula-rift");
    EXPECT_EQ(take_deep_link(), std::nullopt);
}

}  // namespace
}  // namespace vestrilo::app
