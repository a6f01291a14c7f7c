// What the friends poller announces from a notification list and from a pulse: one row per
// item shape, the keys it leaves in the seen set, and the two bounds on that set.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <vestrilo/app/setup.hpp>
#include <vestrilo/app/social_pulse.hpp>
#include <vestrilo/base/json.hpp>

namespace vestrilo::app {
namespace {

using base::json::Value;

// A fixed instant in milliseconds. Ages are measured from it and not from the real clock, so rows
// at the edge of the window give the same result in any run.
constexpr std::int64_t kNow = 1'800'000'000'000;
constexpr std::int64_t kMinute = 60'000;

Value json(std::string_view text) {
    return base::json::read_value(text).value();
}

// Flattens the list to one line per notice, with the kind as its number, so two lists compare as
// plain strings and a failure prints both in readable form. Order counts, and an empty list gives
// an empty string.
std::string describe(const std::vector<SocialNotice>& notices) {
    std::string out;
    for (const auto& n : notices) {
        out += std::to_string(static_cast<int>(n.kind)) + "|" + n.name + "|" + n.extra + "\n";
    }
    return out;
}

SocialNotice request(std::string name) {
    return {SocialKind::friend_request, std::move(name), ""};
}

TEST(SocialNotices, FromTheListOneRowPerItemShape) {
    const std::string at = std::to_string(kNow - kMinute);
    struct Case {
        const char* name;
        std::string item;
        std::vector<SocialNotice> notices;
        std::string key;  // left in the seen set; "" for none
    };
    // Three endings are covered. Announced items leave a key made of id and count: count 3 on id 2
    // gives 2:3, while a missing count or 2.5 counts as 1. Items that are read, switched off, or
    // lack a usable id, kind or read flag leave neither notice nor key. Items that are too old,
    // undated or of the kind news give no notice but still leave a key. The last time is the
    // smallest 64-bit integer: a plain signed subtraction of it from kNow would overflow, yet the
    // item must simply count as old.
    const Case cases[] = {
        {"a friend request",
         R"({"id":"1","kind":"friend_request","read":false,"at":)" + at +
             R"(,"actor":{"name":"Bruno","code":"BRUN-0001"}})",
         {request("Bruno")},
         "1:1"},
        {"a message",
         R"({"id":"2","kind":"friend_message","read":false,"count":3,"at":)" + at +
             R"(,"actor":{"code":"AURO-0002"},"params":{"msg":"gg"}})",
         {{SocialKind::friend_message, "AURO-0002", "gg"}},
         "2:3"},
        {"a challenge by title",
         R"({"id":"3","kind":"challenge","read":false,"at":)" + at +
             R"(,"actor":{"name":"Aurora"},"params":{"game_title":"Orbita","game":"orbita"}})",
         {{SocialKind::challenge, "Aurora", "Orbita"}},
         "3:1"},
        {"a challenge by slug",
         R"({"id":"4","kind":"challenge","read":false,"at":)" + at +
             R"(,"actor":{"name":"Aurora"},"params":{"game":"orbita"}})",
         {{SocialKind::challenge, "Aurora", "orbita"}},
         "4:1"},
        {"accepted, nobody named",
         R"({"id":"5","kind":"friend_accepted","read":false,"at":)" + at + "}",
         {{SocialKind::friend_accepted, "", ""}},
         "5:1"},
        {"a message without its code",
         R"({"id":"6","kind":"friend_message","read":false,"at":)" + at +
             R"(,"actor":{"name":"Carla"}})",
         {{SocialKind::friend_message, "Carla", ""}},
         "6:1"},
        {"in the future",
         R"({"id":"7","kind":"friend_request","read":false,"at":)" +
             std::to_string(kNow + 60 * kMinute) + R"(,"actor":{"name":"B"}})",
         {request("B")},
         "7:1"},
        {"read", R"({"id":"8","kind":"friend_request","read":true,"at":)" + at + "}", {}, ""},
        {"without read", R"({"id":"9","kind":"friend_request","at":)" + at + "}", {}, ""},
        {"read as text",
         R"({"id":"10","kind":"friend_request","read":"false","at":)" + at + "}",
         {},
         ""},
        {"switched off",
         R"({"id":"11","kind":"achievement","read":false,"at":)" + at + "}",
         {},
         ""},
        {"an id that is a number", R"({"id":12,"kind":"friend_request","read":false})", {}, ""},
        {"without a kind", R"({"id":"13","read":false,"at":)" + at + "}", {}, ""},
        {"16 minutes old",
         R"({"id":"14","kind":"friend_request","read":false,"at":)" +
             std::to_string(kNow - 16 * kMinute) + "}",
         {},
         "14:1"},
        {"exactly 15 minutes old",
         R"({"id":"15","kind":"friend_request","read":false,"at":)" +
             std::to_string(kNow - 15 * kMinute) + "}",
         {request("")},
         "15:1"},
        {"without a time", R"({"id":"16","kind":"friend_request","read":false})", {}, "16:1"},
        {"a kind of its own",
         R"({"id":"17","kind":"news","read":false,"at":)" + at + "}",
         {},
         "17:1"},
        {"a fractional count",
         R"({"id":"18","kind":"friend_request","read":false,"count":2.5,"at":)" + at + "}",
         {request("")},
         "18:1"},
        {"a time far in the past",
         R"({"id":"19","kind":"friend_request","read":false,"at":-9223372036854775808})",
         {},
         "19:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::string> seen;
        const auto list = json(R"({"items":[)" + c.item + "]}");
        // Switched-off kinds are matched whole and by case: achievement silences its row, while
        // Challenge does not silence the challenge rows. A silenced item leaves no key, unlike one
        // of the kind news.
        EXPECT_EQ(
            describe(notices_from_list(seen, list, {"achievementx", "achievement", "Challenge"},
                                       kNow, kNoticeWindowMs)),
            describe(c.notices));
        // An empty key stands for an empty set, not for a set holding an empty string.
        EXPECT_EQ(seen, c.key.empty() ? std::set<std::string>{} : std::set<std::string>{c.key});
    }
}

TEST(SocialNotices, FromTheListAnItemIsAnnouncedOncePerCount) {
    std::set<std::string> seen;
    // No count is given, so the key is 7:1. The second call finds it in the same set and stays
    // quiet.
    const auto once = json(R"({"items":[{"id":"7","kind":"friend_request","read":false,"at":)" +
                           std::to_string(kNow) + R"(,"actor":{"name":"Bruno"}}]})");
    EXPECT_EQ(notices_from_list(seen, once, {}, kNow, kNoticeWindowMs).size(), 1U);
    EXPECT_TRUE(notices_from_list(seen, once, {}, kNow, kNoticeWindowMs).empty());
    // The same notification counting two now is news again.
    const auto twice =
        json(R"({"items":[{"id":"7","kind":"friend_request","read":false,"count":2,"at":)" +
             std::to_string(kNow) + R"(,"actor":{"name":"Bruno"}}]})");
    EXPECT_EQ(notices_from_list(seen, twice, {}, kNow, kNoticeWindowMs).size(), 1U);
    EXPECT_EQ(seen, (std::set<std::string>{"7:1", "7:2"}));
}

TEST(SocialNotices, FromTheListRepliesWithoutItemsGiveNothing) {
    for (const char* reply : {"null", "[]", R"({"items":{}})", R"({"items":"x"})", "{}"}) {
        // One key is there beforehand, so a reply that emptied the set would show as well as one
        // that added to it.
        std::set<std::string> seen{"a"};
        EXPECT_TRUE(notices_from_list(seen, json(reply), {}, kNow, kNoticeWindowMs).empty())
            << reply;
        EXPECT_EQ(seen.size(), 1U) << reply;
    }
}

TEST(SocialNotices, AListCycleAboveAThousandKeysEmptiesTheSet) {
    std::set<std::string> seen;
    // With the new n:1 the set reaches 1001 keys, one above the bound.
    for (int i = 0; i < 1000; ++i)
        seen.insert("old" + std::to_string(i));
    const auto list = json(R"({"items":[{"id":"n","kind":"friend_request","read":false,"at":)" +
                           std::to_string(kNow) + "}]}");
    // The notices of the cycle are computed first.
    EXPECT_EQ(notices_from_list(seen, list, {}, kNow, kNoticeWindowMs).size(), 1U);
    // The key just added goes too, so the same item counts as new in the next call.
    EXPECT_TRUE(seen.empty());
    // At exactly a thousand keys the set stays.
    for (int i = 0; i < 999; ++i)
        seen.insert("old" + std::to_string(i));
    (void)notices_from_list(seen, list, {}, kNow, kNoticeWindowMs);
    // 999 old keys and n:1 make 1000, which is not above the bound.
    EXPECT_EQ(seen.size(), 1000U);
}

TEST(SocialNotices, FromThePulseRequestsThenMessagesThenChallenges) {
    const std::string at = std::to_string(kNow - kMinute);
    // The sections stand in the reverse of the order the notices must come out in, so that order
    // cannot come from the reply. Pulse items carry neither kind nor read flag: the section they
    // sit in decides the kind.
    const auto pulse = json(R"({"challenges":[{"id":"c1","at":)" + at +
                            R"(,"name":"Aurora","game":"orbita"}],)"
                            R"("messages":[{"id":"m1","at":)" +
                            at + R"(,"code":"AURO-0002","msg":"play"},{"id":"m2","at":)" + at +
                            R"(}],)"
                            R"("requests":[{"id":"r1","at":)" +
                            at + R"(,"name":"Bruno","code":"BRUN-0001"},{"id":"r2","at":)" +
                            std::to_string(kNow - 16 * kMinute) +
                            R"(,"name":"Old"},{"id":5,"name":"Nobody"}],)"
                            R"("notifications":{"latest":"7"}})");
    std::set<std::string> seen;
    // r1 has both name and code and shows the name; m1 has only the code and shows that. m2 has
    // neither and is still announced, with empty fields. r2 is 16 minutes old and gives no notice.
    EXPECT_EQ(describe(notices_from_pulse(seen, pulse, kNow, kNoticeWindowMs)),
              describe({request("Bruno"),
                        {SocialKind::friend_message, "AURO-0002", "play"},
                        {SocialKind::friend_message, "", ""},
                        {SocialKind::challenge, "Aurora", "orbita"}}));
    // Pulse keys are the bare ids, without a count. r2 is remembered though not announced; the
    // entry whose id is the number 5 and the notifications section leave nothing.
    EXPECT_EQ(seen, (std::set<std::string>{"c1", "m1", "m2", "r1", "r2"}));
    // Seen once, never again.
    EXPECT_TRUE(notices_from_pulse(seen, pulse, kNow, kNoticeWindowMs).empty());
    // Sections that are not arrays are skipped.
    EXPECT_TRUE(notices_from_pulse(seen, json(R"({"requests":{"id":"x"}})"), kNow, kNoticeWindowMs)
                    .empty());
}

TEST(SocialNotices, APulseCycleAboveFiveHundredKeysKeepsOnlyItsOwnIds) {
    std::set<std::string> seen;
    for (int i = 0; i < 499; ++i)
        seen.insert(std::to_string(i) + ":1");
    // The 500th key, and one this pulse brings again: it must stay quiet now, yet survive the
    // trimming. If it were dropped, the next pulse with it would announce it anew.
    seen.insert("a");
    const auto two = json(R"({"requests":[{"id":"a","at":)" + std::to_string(kNow) +
                          R"(},{"id":"b","at":)" + std::to_string(kNow) + "}]}");
    // 501 keys once "b" is in: only the two ids of this pulse stay, "a" seen before.
    EXPECT_EQ(notices_from_pulse(seen, two, kNow, kNoticeWindowMs).size(), 1U);
    EXPECT_EQ(seen, (std::set<std::string>{"a", "b"}));

    // With a and b this makes 503 keys. The null reply has no ids of its own to keep, so the
    // trimming leaves nothing.
    for (int i = 0; i < 501; ++i)
        seen.insert("k" + std::to_string(i));
    EXPECT_TRUE(notices_from_pulse(seen, json("null"), kNow, kNoticeWindowMs).empty());
    EXPECT_TRUE(seen.empty());
}

TEST(SocialNotices, TheSetupHookSpawnsThePollerAfterTheStartUpTask) {
    const auto tasks = background_tasks();
    std::vector<std::string_view> names;
    for (const auto& task : tasks)
        names.push_back(task.name);
    const auto found = std::ranges::find(names, "social_pulse");
    // Needed before the position check: for a missing name the index would be the size of the
    // list, which passes as soon as there is one task.
    ASSERT_NE(found, names.end());
    EXPECT_GT(found - names.begin(), 0);
}

}  // namespace
}  // namespace vestrilo::app
