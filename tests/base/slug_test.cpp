#include "vestrilo/base/slug.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vestrilo::base {
namespace {

static_assert(is_valid_slug("nebula-drift"));
static_assert(!is_valid_slug("-nebula"));

TEST(Slug, Rule) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"ab", true},
        {"a", false},
        {"", false},
        {"0day", true},
        {"nebula--drift", true},
        {std::string(63, 'a'), true},
        {std::string(64, 'a'), false},
        {"nebula-", false},
        {"-nebula", false},
        {"Nebula", false},
        {"nebula_drift", false},
        {"nebula.drift", false},
        {"nebula drift", false},
        {"../etc", false},
        {"caffè", false},
        {std::string("ne\0la", 5), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_valid_slug(c.text), c.valid);
    }
}

}  // namespace
}  // namespace vestrilo::base
