#include "vestrilo/core/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace vestrilo::core {
namespace {

constexpr std::string_view kCanonical = "9f3b2c1d-4e5f-4a6b-8c7d-0e1f2a3b4c5d";

TEST(Uuid, EverySpellingReadsAndWritesTheCanonicalForm) {
    for (const std::string_view text : {
             "9f3b2c1d-4e5f-4a6b-8c7d-0e1f2a3b4c5d",
             "9F3B2C1D-4E5F-4A6B-8C7D-0E1F2A3B4C5D",
             "9f3b2c1d4e5f4a6b8c7d0e1f2a3b4c5d",
             "{9f3b2c1d-4e5f-4a6b-8c7d-0e1f2a3b4c5d}",
             "urn:uuid:9f3b2c1d-4e5f-4a6b-8c7d-0e1f2a3b4c5d",
         }) {
        SCOPED_TRACE(text);
        const auto id = Uuid::parse(text);
        ASSERT_TRUE(id) << id.error();
        EXPECT_EQ(id->text(), kCanonical);
    }
}

TEST(Uuid, RefusalsSayWhatIsWrong) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    for (const auto& c : {
             Case{"",
                  "invalid length: expected 32 hex digits, or 36 characters with hyphens, "
                  "found 0"},
             Case{"9f3b2c1d4e5f4a6b8c7d0e1f2a3b4c5",
                  "invalid length: expected 32 hex digits, "
                  "or 36 characters with hyphens, found 31"},
             Case{"9f3b2c1d-4e5f-4a6b-8c7d-0e1f2a3b4c5g",
                  "invalid character: expected [0-9a-fA-F-], found `g` at 36"},
             Case{"{9f3b2c1d-4e5f-4a6b-8c7d-0e1f2a3b4c5\xc3\xa8}",
                  "invalid character: expected [0-9a-fA-F-], found `\xc3\xa8` at 37"},
             Case{"9f3b2c1d-4e5f-4a6b-8c7d0e1f2a3b4c5d",
                  "invalid group count: expected 5, found 4"},
             Case{"9f3b2c1d4-e5f-4a6b-8c7d-0e1f2a3b4c5d",
                  "invalid group length in group 1: expected 8, found 9"},
             Case{"9f3b2c1d-4e5f-4a6b-8c7d-0e1f2a3b4c5d-",
                  "invalid group count: expected 5, found 6"},
         }) {
        SCOPED_TRACE(c.text);
        const auto id = Uuid::parse(c.text);
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error(), c.error);
    }
}

TEST(Uuid, NewV4SetsVersionAndVariantAndDiffersEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const auto id = Uuid::new_v4();
        ASSERT_TRUE(id);
        const auto text = id->text();
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
        EXPECT_EQ(Uuid::parse(text).value(), *id);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 64U);
}

}  // namespace
}  // namespace vestrilo::core
