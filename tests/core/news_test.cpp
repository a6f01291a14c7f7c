/*
 * Exercises how a news reply becomes a sorted list and how a stored marker splits that list into
 * seen and unread. Small helpers build the replies as JSON values, pass them through parse_news
 * and reduce the result to slugs, so many expectations are plain string lists. The same parsed
 * lists then feed unread_news, which gives the unread items with the next marker, and
 * news_read_marker, which gives a new marker or nothing. Markers go in and come out as text, so
 * the tests check the exact spelling as well as the instant.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vestrilo/base/json.hpp>
#include <vestrilo/base/time.hpp>
#include <vestrilo/core/news.hpp>

#include "support/fake_clock.hpp"

namespace vestrilo::core {
namespace {

using base::json::Value;

// A text that is not JSON is a non-fatal failure here, and the test goes on with a default Value.
// The error text is streamed only when the expectation fails, so error() is not called on a result
// that holds a value.
Value parse(std::string_view text) {
    auto value = base::json::read_value(text);
    EXPECT_TRUE(value.has_value()) << value.error().text();
    return value ? *value : Value();
}

// Leaves out kind and product, so an item made from it takes parse_news's fallbacks for both.
Value entry(std::string_view slug, std::string_view published_at) {
    return Value{
        {"slug", slug}, {"title", "t-" + std::string(slug)}, {"published_at", published_at}};
}

std::vector<std::string> slugs_of(const std::vector<NewsItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(item.slug);
    return out;
}

// The list goes through parse_news, so it comes back sorted newest first whatever order the pairs
// are written in. A slug may be given twice.
std::vector<NewsItem> news(std::initializer_list<std::pair<const char*, const char*>> entries) {
    Value list = Value::array();
    for (const auto& [slug, when] : entries)
        list.push_back(entry(slug, when));
    return parse_news(Value{{"items", list}});
}

// A wrong outer shape gives an empty list rather than an error. The bare array holds an entry that
// would be valid under "items", which shows that the top level is not searched for entries.
TEST(ParseNews, GivesAnEmptyListForAnyOtherShapeOfReply) {
    struct Case {
        const char* name;
        const char* reply;
    };
    const Case cases[] = {
        {"no items", R"({"news":[]})"},
        {"items not an array", R"({"items":{"slug":"a"}})"},
        {"items null", R"({"items":null})"},
        {"an array", R"([{"slug":"a","title":"A","published_at":"2026-01-01T00:00:00Z"}])"},
        {"a string", R"("items")"},
        {"null", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(parse_news(parse(c.reply)).empty());
    }
}

// A kind that is null or a number falls back to "announcement", and a product that is not an
// object, or whose title is not a string, gives no product title. None of these drops the item.
// The entries are written newest first, so the indexes below match the reply even after sorting.
TEST(ParseNews, ReadsEachFieldByItsRule) {
    const auto items = parse_news(parse(R"({"items":[
        {"slug":"patch-1","title":"Patch","kind":"update","product":{"title":"Nebula"},
         "published_at":"2026-03-01T10:00:00+02:00","extra":true},
        {"slug":"Any Text","title":"Kind null","kind":null,"product":"Nebula",
         "published_at":"2026-02-01T00:00:00Z"},
        {"slug":"k-number","title":"Kind number","kind":7,"product":{"title":5},
         "published_at":"2026-01-01T00:00:00Z"}
    ]})"));
    ASSERT_EQ(items.size(), 3U);
    EXPECT_EQ(items[0].slug, "patch-1");
    EXPECT_EQ(items[0].title, "Patch");
    EXPECT_EQ(items[0].kind, "update");
    EXPECT_EQ(items[0].product_title, "Nebula");
    // Formatting gives back +02:00, so the item must keep its offset and not just the instant.
    EXPECT_EQ(base::time::format_rfc3339_with_offset(items[0].published_at),
              "2026-03-01T10:00:00+02:00");
    EXPECT_EQ(items[1].slug, "Any Text");
    EXPECT_EQ(items[1].kind, "announcement");
    EXPECT_EQ(items[1].product_title, std::nullopt);
    EXPECT_EQ(items[2].kind, "announcement");
    EXPECT_EQ(items[2].product_title, std::nullopt);
}

TEST(ParseNews, SkipsBrokenElementsAndKeepsTheRest) {
    struct Case {
        const char* name;
        const char* element;
    };
    const Case cases[] = {
        {"not an object", R"("slug")"},
        {"no slug", R"({"title":"x","published_at":"2026-01-01T00:00:00Z"})"},
        {"slug not a string", R"({"slug":1,"title":"x","published_at":"2026-01-01T00:00:00Z"})"},
        {"no title", R"({"slug":"x","published_at":"2026-01-01T00:00:00Z"})"},
        {"title null", R"({"slug":"x","title":null,"published_at":"2026-01-01T00:00:00Z"})"},
        {"no time", R"({"slug":"x","title":"x"})"},
        {"time not RFC 3339", R"({"slug":"x","title":"x","published_at":"2026-01-01 00:00:00"})"},
        {"time without offset", R"({"slug":"x","title":"x","published_at":"2026-01-01T00:00:00"})"},
        {"time a number", R"({"slug":"x","title":"x","published_at":1767225600})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The broken element stands before the good one, so a parser that stopped at the first
        // fault would lose "good" and fail.
        const auto reply =
            std::string(R"({"items":[)") + c.element +
            R"(,{"slug":"good","title":"G","published_at":"2026-01-02T00:00:00Z"}]})";
        EXPECT_EQ(slugs_of(parse_news(parse(reply))), std::vector<std::string>{"good"});
    }
}

TEST(ParseNews, OrdersNewestFirstAcrossOffsetsThenBySlug) {
    // "b-same" and "a-same" denote one instant written in two offsets; "z-old" and "y-old" the
    // same; the two "dup" entries are equal in both keys and keep their reply order.
    Value list = Value::array();
    list.push_back(entry("z-old", "2026-01-01T00:00:00Z"));
    // 12:00 at +02:00 is 10:00 UTC, level with "a-same". Compared as text it would wrongly come
    // before "newest".
    list.push_back(entry("b-same", "2026-05-01T12:00:00+02:00"));
    list.push_back(entry("newest", "2026-05-01T10:00:00.5Z"));
    list.push_back(entry("a-same", "2026-05-01T10:00:00Z"));
    // 19:00 at -05:00 is midnight UTC on 1 January, the instant of "z-old", so the slug decides
    // and "y-old" goes first despite its earlier local date.
    list.push_back(entry("y-old", "2025-12-31T19:00:00-05:00"));
    Value first = entry("dup", "2025-06-01T00:00:00Z");
    // The titles are the one thing that tells the two "dup" entries apart, so they reveal whether
    // the sort is stable.
    first["title"] = "first";
    Value second = entry("dup", "2025-06-01T00:00:00Z");
    second["title"] = "second";
    list.push_back(first);
    list.push_back(second);
    const auto items = parse_news(Value{{"items", list}});
    EXPECT_EQ(slugs_of(items), (std::vector<std::string>{"newest", "a-same", "b-same", "y-old",
                                                         "z-old", "dup", "dup"}));
    ASSERT_EQ(items.size(), 7U);
    EXPECT_EQ(items[5].title, "first");
    EXPECT_EQ(items[6].title, "second");
}

// The reply runs from day 1 to day 25, oldest first, so cutting the list before sorting would keep
// the wrong end. With the twenty newest kept, the last one left is 25 - 20 + 1 = day 6.
TEST(ParseNews, KeepsTheTwentyNewest) {
    Value list = Value::array();
    for (int day = 1; day <= 25; ++day) {
        const auto when =
            "2026-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T08:00:00Z";
        list.push_back(entry("day-" + std::to_string(day), when));
    }
    const auto items = parse_news(Value{{"items", list}});
    ASSERT_EQ(items.size(), kMaxNews);
    EXPECT_EQ(items.front().slug, "day-25");
    EXPECT_EQ(items.back().slug, "day-6");
}

// An item is unread when its instant is later than the marker's. The next marker is the newest
// item's time if that is later than the stored marker; otherwise the stored text comes back
// unchanged. Without a usable marker nothing is unread, so a first run does not announce the whole
// list.
TEST(UnreadNews, AnswersByTheMarkerRules) {
    const auto items = news({{"c", "2026-03-03T12:00:00+01:00"},
                             {"b", "2026-02-02T00:00:00Z"},
                             {"a", "2026-01-01T00:00:00Z"}});
    const test::FakeClock clock;
    struct Case {
        const char* name;
        std::optional<std::string> marker;
        std::vector<std::string> unread;
        std::string next;
    };
    // In the equal-instant case 01:00 at +01:00 is midnight UTC, exactly the time of "b", so just
    // "c" is unread. The odd spelling, 06:00 at -05:00, is 11:00 UTC like "c"; its small t and
    // zero fraction must survive.
    const Case cases[] = {
        {"no marker: nothing unread, marker set to the newest",
         std::nullopt,
         {},
         "2026-03-03T12:00:00+01:00"},
        {"not a time: as without one", "yesterday", {}, "2026-03-03T12:00:00+01:00"},
        {"older than all", "2025-12-31T23:59:59Z", {"c", "b", "a"}, "2026-03-03T12:00:00+01:00"},
        {"at an item's instant: that item is seen",
         "2026-02-02T01:00:00+01:00",
         {"c"},
         "2026-03-03T12:00:00+01:00"},
        {"at the newest, other offset: kept byte for byte",
         "2026-03-03T11:00:00Z",
         {},
         "2026-03-03T11:00:00Z"},
        {"at the newest, odd spelling: kept byte for byte",
         "2026-03-03t06:00:00.000-05:00",
         {},
         "2026-03-03t06:00:00.000-05:00"},
        {"later than all: kept", "2027-01-01T00:00:00Z", {}, "2027-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = unread_news(items, c.marker, clock);
        EXPECT_EQ(slugs_of(result.items), c.unread);
        EXPECT_EQ(result.marker, c.next);
    }
}

TEST(UnreadNews, WithAnEmptyListAndNoMarkerTakesTheClock) {
    test::FakeClock clock;
    clock.advance(std::chrono::milliseconds{250});
    // With no item to take a time from, the clock supplies the marker. The 250 ms advance shows
    // that fractions are kept and trailing zeros dropped: .250 becomes .25.
    EXPECT_EQ(unread_news({}, std::nullopt, clock).marker, "2026-01-01T12:00:00.25Z");
    EXPECT_EQ(unread_news({}, "not a time", clock).marker, "2026-01-01T12:00:00.25Z");
    // A readable marker wins over the clock even when the list is empty, and keeps its own offset.
    const auto kept = unread_news({}, "2020-01-01T00:00:00+03:00", clock);
    EXPECT_TRUE(kept.items.empty());
    EXPECT_EQ(kept.marker, "2020-01-01T00:00:00+03:00");
}

// An empty result means that the stored marker needs no change: the item is not later than it, or
// no item has that slug.
TEST(NewsReadMarker, MovesOnlyForward) {
    // Both "mid" entries survive parsing, and sorting puts the one of 2 February first. With a
    // marker of 20 January that one moves the marker, while the one of 15 January would not.
    const auto items = news({{"new", "2026-03-03T12:00:00.120+01:00"},
                             {"mid", "2026-02-02T00:00:00Z"},
                             {"mid", "2026-01-15T00:00:00Z"},
                             {"old", "2026-01-01T00:00:00Z"}});
    struct Case {
        const char* name;
        std::string slug;
        std::optional<std::string> marker;
        std::optional<std::string> next;
    };
    const Case cases[] = {
        {"no marker", "old", std::nullopt, "2026-01-01T00:00:00Z"},
        {"marker not a time", "old", "soon", "2026-01-01T00:00:00Z"},
        {"newer than the marker, its own offset and fraction", "new", "2026-02-02T00:00:00Z",
         "2026-03-03T12:00:00.12+01:00"},
        {"the first of two with one slug counts", "mid", "2026-01-20T00:00:00Z",
         "2026-02-02T00:00:00Z"},
        {"same instant in another offset", "mid", "2026-02-02T02:00:00+02:00", std::nullopt},
        {"older than the marker", "old", "2026-02-02T00:00:00Z", std::nullopt},
        {"not listed", "gone", std::nullopt, std::nullopt},
        {"compared byte for byte", "Mid", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The .120 of "new" comes back as .12, so the marker is formatted from the parsed time and
        // not copied from the reply.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(news_read_marker(items, c.slug, c.marker), c.next);
    }
}

// A leap second and a fraction finer than nanoseconds are times like any other: the entry is
// kept, ordered by its instant, and its marker reads back as the same instant.
TEST(NewsTimes, LeapSecondsAndLongFractionsAreKeptAndOrdered) {
    // Digits past the ninth are cut, not rounded: .9999999989 becomes .999999998. Rounded up it
    // would tie with the leap second at .999999999, and the slug order would put "fine" ahead of
    // "leap".
    const auto items = news({{"after", "2017-01-01T00:00:00Z"},
                             {"leap", "2016-12-31T23:59:60.5Z"},
                             {"fine", "2016-12-31T23:59:59.9999999989Z"},
                             {"before", "2016-12-31T23:59:59Z"}});
    EXPECT_EQ(slugs_of(items), (std::vector<std::string>{"after", "leap", "fine", "before"}));

    const auto marker = news_read_marker(items, "leap", std::nullopt);
    // The leap second is held at the last nanosecond before midnight, so it still sorts before
    // "after" at 00:00:00.
    EXPECT_EQ(marker, "2016-12-31T23:59:59.999999999Z");
    // Read again, that marker covers the leap second itself and what came before it.
    EXPECT_EQ(news_read_marker(items, "leap", marker), std::nullopt);
    EXPECT_EQ(news_read_marker(items, "fine", marker), std::nullopt);

    const test::FakeClock clock;
    struct Case {
        const char* name;
        std::string marker;
        std::vector<std::string> unread;
    };
    // A stored 23:59:60 also covers the item at 23:59:60.5, as both fall on the same held instant.
    // 00:59:60 at +01:00 is that same leap second.
    const Case cases[] = {
        {"stored leap second", "2016-12-31T23:59:60Z", {"after"}},
        {"stored leap second in an offset", "2017-01-01T00:59:60+01:00", {"after"}},
        {"stored with twelve fraction digits",
         "2016-12-31T23:59:59.000000000001Z",
         {"after", "leap", "fine"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = unread_news(items, c.marker, clock);
        EXPECT_EQ(slugs_of(result.items), c.unread);
        EXPECT_EQ(result.marker, "2017-01-01T00:00:00Z");
    }
}

}  // namespace
}  // namespace vestrilo::core
