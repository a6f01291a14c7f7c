// The launcher's friends poller against the development store: the demo account's first pulse
// announces the friends the store gives every new account, and a friend request that the
// second demo account sends reaches the demo account's desktop notifications at the next
// pulse, under the name the second account chose.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <vestrilo/app/links.hpp>
#include <vestrilo/app/notification_texts.hpp>
#include <vestrilo/app/notifiche.hpp>
#include <vestrilo/app/social_pulse.hpp>
#include <vestrilo/core/url.hpp>

#include "app/app_fixture.hpp"
#include "devstore/devstore_fixture.hpp"

namespace vestrilo::test {
namespace {

using app::Social;
using app::SocialKind;
using app::SocialNotice;
using Json = nlohmann::json;

class FriendsPulse : public DevStoreTest {
  protected:
    // `adjust` changes the launcher's parts further (a link) before it is assembled.
    explicit FriendsPulse(const std::function<void(app::AppParts&)>& adjust = {}) {
        launcher_ = make_test_app_with(sandbox(), empty_state(), [&](app::AppParts& parts) {
            parts.config.api_base = *core::Url::parse(running->url("/"));
            if (adjust) adjust(parts);
        });
        launcher_->app->sign_in.with([](core::SignIn& s) { s.state = core::SignInState::online; });
        launcher_->session->token = access_token();
    }

    void pulse() { app::social_pulse_cycle(*launcher_->app, *launcher_->desktop); }

    std::vector<SocialNotice> announced() const {
        std::vector<SocialNotice> notices;
        for (const auto& sent : launcher_->notifications->sent()) {
            EXPECT_EQ(sent.slug, "");
            if (const auto* social = std::get_if<Social>(&sent.notification))
                notices.push_back(social->notice);
        }
        return notices;
    }

    // A request made by the second demo account, signed in through the store's page.
    Reply as_friend(std::string_view method, std::string_view path, const std::string& body) {
        if (friend_header_.empty()) {
            const Reply page = submit(request(), devstore::kFriendUser, devstore::kFriendPassword);
            EXPECT_EQ(page.status, 302) << page.body;
            const auto code = query_of(page.headers.value("Location"))["code"];
            friend_header_ =
                "Authorization: Bearer " + tokens_of(token(exchange(code))).access_token;
        }
        const std::string demo_header = auth_header;
        auth_header = friend_header_;
        Reply reply = call(method, path, body);
        auth_header = demo_header;
        return reply;
    }

    std::unique_ptr<TestApp> launcher_;
    std::string friend_header_;
};

TEST_F(FriendsPulse, AFriendRequestFromTheSecondAccountReachesTheNotifications) {
    // The first pulse makes the demo account's friends: Aurora's challenge and message and
    // Bruno's request, newest first as the list gives them; the nickname reminder is no
    // friend's news.
    pulse();
    const std::vector<SocialNotice> first = {
        {SocialKind::challenge, "Aurora", "Orbita"},
        {SocialKind::friend_message, "Aurora", "play"},
        {SocialKind::friend_request, "Bruno", ""},
    };
    EXPECT_EQ(announced(), first);

    const Json me = Json::parse(call("GET", "/v1/me/social?lang=it").body)["me"];
    ASSERT_TRUE(me["code"].is_string());
    ASSERT_EQ(as_friend("PUT", "/v1/me/nickname", R"({"name":"Bice"})").status, 204);
    const Reply asked = as_friend("POST", "/v1/me/friends", Json{{"code", me["code"]}}.dump());
    ASSERT_EQ(asked.status, 200) << asked.body;
    EXPECT_EQ(Json::parse(asked.body)["status"], "requested");

    pulse();
    auto expected = first;
    expected.push_back({SocialKind::friend_request, "Bice", ""});
    EXPECT_EQ(announced(), expected);
    // The page hears of it through the pulse too.
    const auto events = launcher_->desktop->events();
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events.back().name, "amici");
    const Json requests = Json::parse(events.back().payload)["requests"];
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests.back()["name"], "Bice");

    // Nothing new: the next pulse announces nothing.
    pulse();
    EXPECT_EQ(announced(), expected);
}

// The same request through the launcher's own `notify`: its gate and its texts, the desktop's
// bus aside (tests/app/notifiche_dtest.cpp shows them on a real notification server). While
// the window is in front nothing is shown; once it is not, the second account's request is.
class FriendsPulseOnTheDesktop : public FriendsPulse {
  protected:
    FriendsPulseOnTheDesktop()
        : FriendsPulse([this](app::AppParts& parts) {
              parts.links.notices =
                  std::make_shared<app::DesktopNotifications>(app::DesktopNotifications::Parts{
                      .show =
                          [this](std::string lang, app::Notification notification,
                                 std::optional<std::filesystem::path>) {
                              const std::lock_guard hold(mutex_);
                              shown_.push_back(app::notification_texts(lang, notification));
                          },
                      .spawn = [](std::function<void()> task) { task(); },
                      .media = {},
                      .cache_dir = sandbox().path("notifiche"),
                  });
          }) {}

    std::vector<app::NotificationTexts> shown() const {
        const std::lock_guard hold(mutex_);
        return shown_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<app::NotificationTexts> shown_;
};

TEST_F(FriendsPulseOnTheDesktop, AFriendRequestShowsWhileTheWindowIsNotInFront) {
    launcher_->desktop->focused = true;
    pulse();
    EXPECT_TRUE(shown().empty()) << "shown over the launcher's own window";

    const Json me = Json::parse(call("GET", "/v1/me/social?lang=it").body)["me"];
    ASSERT_TRUE(me["code"].is_string());
    ASSERT_EQ(as_friend("PUT", "/v1/me/nickname", R"({"name":"Bice"})").status, 204);
    ASSERT_EQ(as_friend("POST", "/v1/me/friends", Json{{"code", me["code"]}}.dump()).status, 200);

    launcher_->desktop->focused = false;
    pulse();
    const auto texts = shown();
    ASSERT_EQ(texts.size(), 1U);
    EXPECT_EQ(texts.front(),
              app::notification_texts("en", Social{{SocialKind::friend_request, "Bice", ""}}));
    const auto names_bice = [](const std::string& text) {
        return text.find("Bice") != std::string::npos;
    };
    EXPECT_TRUE(names_bice(texts.front().title) || names_bice(texts.front().body))
        << texts.front().title << " / " << texts.front().body;
}

}  // namespace
}  // namespace vestrilo::test
