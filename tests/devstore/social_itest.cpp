/*
 * Drives the friends, messages, challenges, nickname and notification requests against a running
 * development store and checks status and JSON body. Requests go through one helper, which signs
 * in at the first call and keeps the token for the later ones. The store gives a new account a
 * friend, a pending request, a message and a challenge, and the expected counts build on those.
 * Steps inside a test depend on the ones before them, because the requests change the account's
 * state; reordering them changes the expected numbers.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include <vestrilo/base/json_reader.hpp>
#include <vestrilo/core/api.hpp>

#include "core/core_fixture.hpp"
#include "devstore/devstore_fixture.hpp"

namespace vestrilo::test {
namespace {

using Json = nlohmann::json;

// The friends features through the launcher's own pass-through (`api_call`, as the `amici`
// command makes it): status and body as the page receives them.
class SocialTest : public DevStoreTest {
  protected:
    // When a request gets no reply at all, the status stays 0, which matches none of the statuses
    // the tests expect.
    struct Answer {
        long status = 0;
        Json body;
    };

    // Refusals such as 400 or 404 are ordinary replies here, so tests can check them; the error
    // branch is for calls that gave no usable reply. The launcher's JSON value is written out and
    // parsed again with nlohmann, whose indexing and comparisons the tests use.
    Answer social(core::http::Method method, const std::string& path,
                  const std::optional<std::string>& body = std::nullopt) {
        // Signing in waits for the first request. Clearing the token makes the next request sign
        // in again, which the restart in the friends test relies on.
        if (token_.empty()) token_ = access_token();
        std::optional<base::json::Value> value;
        // A body that is not valid JSON throws here, before anything is sent. Without a body the
        // request goes out with none, which differs from the "{}" that `post` sends by default.
        if (body) value = base::json::read_value(*body).value();
        const auto reply = core::api_call(api_, method, path, token_, value);
        EXPECT_TRUE(reply) << path << ": " << (reply ? "" : core::error_text(reply.error()));
        if (!reply) return {};
        return {reply->status, Json::parse(base::json::write_compact(reply->body))};
    }
    Answer get(const std::string& path) { return social(core::http::Method::get, path); }
    Answer post(const std::string& path, const std::string& body = "{}") {
        return social(core::http::Method::post, path, body);
    }

    core::ApiClient api_{test::url(running->store().origin() + "/"),
                         *core::http::make_http_client({})};
    std::string token_;
};

TEST_F(SocialTest, ANewAccountMeetsItsFirstFriendsAndThePulseCountsThem) {
    const Answer page = get("/v1/me/social?lang=it");
    ASSERT_EQ(page.status, 200);
    // Four capitals, a hyphen and four digits, as in "BRUN-1735".
    EXPECT_THAT(page.body["me"]["code"].get<std::string>(),
                ::testing::MatchesRegex("[A-Z]{4}-[0-9]{4}"));
    ASSERT_EQ(page.body["friends"].size(), 1u);
    EXPECT_EQ(page.body["friends"][0]["name"], "Aurora");
    EXPECT_EQ(page.body["friends"][0]["status"], "playing");
    EXPECT_EQ(page.body["friends"][0]["playing_title"], "Orbita");
    EXPECT_EQ(page.body["incoming"][0]["name"], "Bruno");
    // Lists with nothing in them must still arrive as arrays, not be left out or null.
    for (const char* list : {"outgoing", "blocked", "avatars", "messages", "games"})
        EXPECT_TRUE(page.body[list].is_array()) << list;

    // The pulse says which game is being played. Its reply holds what is new: Bruno's request,
    // Aurora's message and her challenge.
    const Answer pulse = post("/v1/me/social/pulse", R"({"playing":"orbita"})");
    ASSERT_EQ(pulse.status, 200);
    EXPECT_EQ(pulse.body["requests"].size(), 1u);
    EXPECT_EQ(pulse.body["messages"][0]["msg"], "play");
    EXPECT_EQ(pulse.body["challenges"][0]["game"], "orbita");
    // Four notifications, the nickname reminder not counted as unread.
    EXPECT_EQ(
        pulse.body["notifications"]["latest"].get<std::int64_t>(),
        std::stoll(get("/v1/me/notifications?lang=it").body["items"][0]["id"].get<std::string>()));
    EXPECT_EQ(pulse.body["notifications"]["unread"], 3);
    // The slug has to be one the store knows; an unknown one is refused rather than taken as
    // playing nothing.
    EXPECT_EQ(post("/v1/me/social/pulse", R"({"playing":"nessuno"})").status, 400);
}

TEST_F(SocialTest, FriendRequestsBlocksAndTheProfile) {
    // Read before anything else, both to try befriending oneself and to compare with the new code
    // asked for near the end.
    const std::string own = get("/v1/me/social").body["me"]["code"];
    struct Case {
        const char* name;
        std::string code;
        long status;
        const char* result;  // the body's status on 200
    };
    // The cases run in order against one account and leave their effects behind. Asking Bruno,
    // whose request was already waiting, makes the two friends at once, while Carla's stays
    // pending for the checks after the loop.
    const Case cases[] = {
        {"one's own code", own, 400, nullptr},
        {"nobody", "ZZZZ-0000", 404, nullptr},
        {"a friend already", "AURA-4821", 200, "friends"},
        {"someone who asked first", "BRUN-1735", 200, "friends"},
        {"someone new, in lower case", "carl-9052", 200, "requested"},
    };
    for (const auto& c : cases) {
        const Answer answer = post("/v1/me/friends", Json{{"code", c.code}}.dump());
        EXPECT_EQ(answer.status, c.status) << c.name;
        if (c.result != nullptr) {
            EXPECT_EQ(answer.body["status"], c.result) << c.name;
        }
    }
    // The code was sent as "carl-9052" and comes back in capitals, so letter case does not matter
    // when asking.
    EXPECT_EQ(get("/v1/me/social").body["outgoing"][0]["code"], "CARL-9052");
    // Carla answers by the next pulse.
    ASSERT_EQ(post("/v1/me/social/pulse", R"({"playing":null})").status, 200);
    Answer page = get("/v1/me/social");
    // Aurora from the start, Bruno through his own request, and Carla, who accepted at the pulse.
    EXPECT_EQ(page.body["friends"].size(), 3u);
    EXPECT_TRUE(page.body["outgoing"].empty());
    EXPECT_EQ(get("/v1/me/notifications").body["items"][0]["kind"], "friend_accepted");

    // Blocking Bruno also ends the friendship. With Carla removed next, the three friends go down
    // to one, Aurora.
    EXPECT_EQ(social(core::http::Method::put, "/v1/me/blocks/BRUN-1735").status, 204);
    EXPECT_EQ(social(core::http::Method::del, "/v1/me/friends/CARL-9052").status, 204);
    // Removing a friend is not repeatable: the second try finds nobody and says 404. Unblocking
    // behaves the same way below.
    EXPECT_EQ(social(core::http::Method::del, "/v1/me/friends/CARL-9052").status, 404);
    page = get("/v1/me/social");
    EXPECT_EQ(page.body["friends"].size(), 1u);
    EXPECT_EQ(page.body["blocked"][0]["code"], "BRUN-1735");
    EXPECT_EQ(social(core::http::Method::del, "/v1/me/blocks/BRUN-1735").status, 204);
    EXPECT_EQ(social(core::http::Method::del, "/v1/me/blocks/BRUN-1735").status, 404);

    EXPECT_EQ(social(core::http::Method::put, "/v1/me/social", R"({"presence":"dnd"})").status,
              204);
    // The refused value must not replace "dnd", which is what the page still shows after the
    // restart.
    EXPECT_EQ(social(core::http::Method::put, "/v1/me/social", R"({"presence":"away"})").status,
              400);
    const Answer code = post("/v1/me/social/code");
    EXPECT_NE(code.body["code"], own);
    // Presence and the new code have to be read back from what the store saved. The old token and
    // client belonged to the earlier run, so both are replaced before the next request.
    restart();
    token_.clear();
    api_ = core::ApiClient{test::url(running->store().origin() + "/"),
                           *core::http::make_http_client({})};
    page = get("/v1/me/social");
    EXPECT_EQ(page.body["me"]["presence"], "dnd");
    EXPECT_EQ(page.body["me"]["code"], code.body["code"]);
}

TEST_F(SocialTest, MessagesChallengesFeedAndReports) {
    struct Case {
        const char* name;
        const char* path;
        std::string body;
        long status;
    };
    // Carla is no friend at this point, so a message to her finds nobody, yet she can be reported.
    // The refused cases must leave nothing behind, or the counts below would be higher than 2.
    const Case cases[] = {
        {"a quick message", "/v1/me/messages", R"({"msg":"gg","to":"AURA-4821"})", 201},
        {"an unknown key", "/v1/me/messages", R"({"msg":"ciao","to":"AURA-4821"})", 400},
        {"to a stranger", "/v1/me/messages", R"({"msg":"gg","to":"CARL-9052"})", 404},
        {"a challenge", "/v1/me/challenges", R"({"game":"lanterna","to":"AURA-4821"})", 201},
        {"on an application", "/v1/me/challenges", R"({"game":"quaderno","to":"AURA-4821"})", 400},
        {"a report", "/v1/me/reports", R"({"code":"CARL-9052","reason":"spam"})", 201},
        {"an unknown reason", "/v1/me/reports", R"({"code":"CARL-9052","reason":"rude"})", 400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(post(c.path, c.body).status, c.status) << c.name;

    // Two messages, newest first: the "gg" just sent at index 0 and Aurora's "play" at index 1,
    // which is the one that can be unread.
    const Answer messages = get("/v1/me/messages");
    ASSERT_EQ(messages.body["items"].size(), 2u);
    EXPECT_EQ(messages.body["items"][0]["mine"], true);
    EXPECT_EQ(messages.body["items"][1]["read"], false);
    EXPECT_EQ(post("/v1/me/messages/read").status, 204);
    EXPECT_EQ(get("/v1/me/messages").body["items"][1]["read"], true);

    const Answer challenges = get("/v1/me/challenges?lang=it");
    ASSERT_EQ(challenges.body["items"].size(), 2u);
    // Index 1 is Aurora's challenge, since the one sent above is newer. This is a reference into
    // `challenges`, which has to outlive it.
    const auto& theirs = challenges.body["items"][1];
    EXPECT_EQ(theirs["game_title"], "Orbita");
    EXPECT_EQ(theirs["new"], true);
    EXPECT_EQ(theirs["today"], true);
    EXPECT_EQ(theirs["them"]["score"], 12);
    // This account has no score in the challenge, and its side is then missing from the entry
    // altogether.
    EXPECT_FALSE(theirs.contains("me"));
    // Listing the challenges is itself what marks them as seen, so the same entry is no longer new
    // the second time.
    EXPECT_EQ(get("/v1/me/challenges").body["items"][1]["new"], false) << "seen once answered";

    const Answer feed = get("/v1/me/feed?lang=en");
    ASSERT_FALSE(feed.body["items"].empty());
    EXPECT_EQ(feed.body["items"][0]["name"], "Aurora");
    EXPECT_EQ(feed.body["items"][0]["score"], 12);
    // A feed entry without a score carries an explicit null.
    EXPECT_EQ(feed.body["items"][1]["score"], nullptr);
}

TEST_F(SocialTest, TheNickname) {
    // Null until a nickname has been chosen.
    EXPECT_EQ(get("/v1/me/nickname").body["name"], nullptr);
    struct Case {
        const char* name;
        const char* reason;  // none when free
    };
    // "ab" and "-dash" break the rules of form. "aurora" is taken although the friend is written
    // "Aurora", so names are compared without letter case.
    const Case cases[] = {
        {"Lucciola", nullptr}, {"ab", "invalid"},        {"-dash", "invalid"},
        {"Admin", "reserved"}, {"stupidcat", "blocked"}, {"aurora", "taken"},
    };
    for (const auto& c : cases) {
        // A bad name is a normal answer to the check: the status stays 200 and `ok` with `reason`
        // carries the verdict.
        const Answer answer = get(std::string("/v1/me/nickname/check?name=") + c.name);
        EXPECT_EQ(answer.status, 200) << c.name;
        EXPECT_EQ(answer.body["ok"], c.reason == nullptr) << c.name;
        if (c.reason != nullptr) {
            EXPECT_EQ(answer.body["reason"], c.reason) << c.name;
        }
    }
    // Setting the name applies the rules again, so a name that was never checked first is still
    // refused, with the same reason words as the check.
    const Answer taken = social(core::http::Method::put, "/v1/me/nickname", R"({"name":"Aurora"})");
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.body["reason"], "taken");
    EXPECT_EQ(social(core::http::Method::put, "/v1/me/nickname", R"({"name":"x"})").body["reason"],
              "invalid");
    EXPECT_EQ(social(core::http::Method::put, "/v1/me/nickname", R"({"name":"Lucciola"})").status,
              204);
    EXPECT_EQ(get("/v1/me/nickname").body["name"], "Lucciola");
}

TEST_F(SocialTest, NotificationsPageByPageAndTheirPreferences) {
    // The news go straight into the running store under the demo account's id. With the account's
    // four starting notifications that makes 25, enough for a second page of 5 after a first of
    // 20.
    for (int i = 0; i < 21; ++i)
        running->store().social().notify("200000000000000001", "news",
                                         {{"slug", "benvenuti"}, {"title", "Welcome"}});
    const Answer first = get("/v1/me/notifications?lang=en");
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(first.body["items"].size(), 20u);
    // 21 news and three of the four starting notifications; the nickname reminder does not count.
    EXPECT_EQ(first.body["unread"], 24);
    ASSERT_TRUE(first.body["next"].is_number_integer());
    // `next` is the cursor: passed back as `before`, it continues with older items, and it is null
    // on the last page. Bruno's request closes that page because the starting notifications are
    // older than the news.
    const Answer second = get("/v1/me/notifications?lang=en&before=" +
                              std::to_string(first.body["next"].get<std::int64_t>()));
    EXPECT_EQ(second.body["items"].size(), 5u);
    EXPECT_EQ(second.body["next"], nullptr);
    EXPECT_EQ(second.body["items"].back()["actor"]["name"], "Bruno");

    const std::string newest = first.body["items"][0]["id"];
    // The braces around `newest` make a JSON array of one id. One item read takes the count from
    // 24 to 23.
    EXPECT_EQ(post("/v1/me/notifications/read", Json{{"ids", {newest}}}.dump()).status, 204);
    EXPECT_EQ(get("/v1/me/notifications").body["unread"], 23);
    EXPECT_EQ(post("/v1/me/notifications/read", R"({"all":true})").status, 204);
    EXPECT_EQ(get("/v1/me/notifications").body["unread"], 0);
    // A body must name `ids` or `all`; one with neither is refused instead of being taken as
    // nothing to do.
    EXPECT_EQ(post("/v1/me/notifications/read", R"({"some":true})").status, 400);

    Answer prefs = get("/v1/me/notifications/prefs");
    EXPECT_EQ(prefs.body["kinds"].size(), 6u);
    EXPECT_TRUE(prefs.body["system_off"].empty());
    EXPECT_EQ(social(core::http::Method::put, "/v1/me/notifications/prefs",
                     R"({"system_off":["challenge"]})")
                  .status,
              204);
    // "weather" is none of the notification kinds. The refusal must leave the stored list alone,
    // so the last read still gives "challenge" by itself.
    EXPECT_EQ(social(core::http::Method::put, "/v1/me/notifications/prefs",
                     R"({"system_off":["weather"]})")
                  .status,
              400);
    EXPECT_EQ(get("/v1/me/notifications/prefs").body["system_off"], Json::array({"challenge"}));
}

}  // namespace
}  // namespace vestrilo::test
