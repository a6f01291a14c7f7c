// The news notifier against a scripted loopback API: the markers it seeds and moves, what it
// announces, what it leaves alone on a failure, the markers across a restart, and its waits.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/state_file.hpp>

#include "app_fixture.hpp"
#include "support/http_server.hpp"
#include "support/sandbox.hpp"
#include "vestrilo/app/build_overview.hpp"
#include "vestrilo/app/news_task.hpp"
#include "vestrilo/app/setup.hpp"

namespace vestrilo::app {
namespace {

namespace log = base::log;
using test::HttpResponse;

// The JSON is glued together without escaping, so arguments must not hold quotes or backslashes. A
// null `product` leaves the key out altogether, which is how an entry tied to no product looks.
std::string item(const char* slug, const char* title, const char* published,
                 const char* kind = "announcement", const char* product = nullptr) {
    std::string text = std::string(R"({"slug":")") + slug + R"(","title":")" + title +
                       R"(","kind":")" + kind + R"(","published_at":")" + published + "\"";
    if (product != nullptr) text += std::string(R"(,"product":{"title":")") + product + "\"}";
    return text + "}";
}

// The comma goes before each entry but the first, so an empty vector gives the valid reply
// {"items":[]}, which the last row of MarkerCases needs.
std::string list(const std::vector<std::string>& items) {
    std::string text = R"({"items":[)";
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : ",") + items[i];
    return text + "]}";
}

// `server_` is declared before `test_`, so it is destroyed after it: the app never outlives the
// server its `api_base` points at. `start` replaces only the app, so routes and the request count
// carry over from one run to the next.
class NewsTask : public test::SandboxTest {
  protected:
    void SetUp() override { start(test::empty_state()); }

    // A run of the launcher over `state` (a restart reads it back from "state.json").
    void start(core::State state) {
        test_ = test::make_test_app_with(sandbox(), std::move(state), [this](AppParts& parts) {
            // The address of the loopback server is known only at run time, so it is put in while
            // the app's parts are being assembled.
            parts.config.api_base = *core::Url::parse(server_.url("/"));
        });
        // A cycle asks for nothing unless somebody is signed in. Every run therefore begins
        // online, and NobodySignedInAsksNothing overrides this afterwards.
        test_->app->sign_in.with([](core::SignIn& s) { s.state = core::SignInState::online; });
    }
    // Only what reached the state file survives: the app is built anew, with an empty news list
    // and no recorded events or notifications.
    void restart() {
        auto saved = core::load_state(test_->app->paths.state_file);
        ASSERT_TRUE(saved);
        start(std::move(*saved));
    }

    // A later call replaces the reply of an earlier one. The route is given without a query, yet
    // it also answers "/v1/news?lang=en".
    void serve(const std::string& body) {
        server_.route("GET", "/v1/news", HttpResponse::json(body));
    }
    void cycle() { news_cycle(*test_->app, *test_->desktop); }
    // Returns a copy, so a snapshot taken before a cycle can be compared with the settings after
    // it.
    core::Settings settings() {
        return test_->app->state.with([](const core::State& s) { return s.settings; });
    }
    std::vector<test::RecordingNotifications::Sent> sent() { return test_->notifications->sent(); }
    // Counts since the last `start`, because the recording desktop belongs to `test_`.
    std::size_t overviews() {
        std::size_t n = 0;
        for (const auto& event : test_->desktop->events())
            n += event.name == "overview" ? 1 : 0;
        return n;
    }
    std::int64_t unread() {
        const auto overview = build_overview(*test_->app);
        return static_cast<std::int64_t>(overview.news_unread);
    }

    test::HttpServer server_;
    std::unique_ptr<test::TestApp> test_;
};

// The times rise from kT1 to kT5. kT3 carries an offset (it is 08:00 UTC) because a marker must
// keep the published text as it came, not a rewritten UTC form.
const char* kT1 = "2026-12-01T10:00:00Z";
const char* kT2 = "2026-12-02T10:00:00Z";
const char* kT3 = "2026-12-03T10:00:00+02:00";
const char* kT4 = "2026-12-04T10:00:00Z";
const char* kT5 = "2026-12-05T10:00:00Z";

TEST_F(NewsTask, AFirstCycleOnlySeedsTheMarkersAndARestartAnnouncesWhatCameSince) {
    serve(list({item("c", "Terza", kT3), item("b", "Seconda", kT2), item("a", "Prima", kT1)}));
    cycle();
    // With no marker yet, all three entries are old by definition. Both markers take the time of
    // the newest, kT3, which is also why nothing counts as unread.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(settings().news_notified_at, std::string(kT3));
    EXPECT_EQ(settings().news_read_at, std::string(kT3));
    EXPECT_EQ(test_->app->news.with([](const auto& news) { return news.size(); }), 3U);
    EXPECT_EQ(unread(), 0);
    EXPECT_EQ(overviews(), 1U);
    EXPECT_EQ(server_.last_request()->target, "/v1/news?lang=en");

    // The markers are in "state.json": the next run announces only the event published since.
    restart();
    // The list itself is not saved. Only the markers come back, and they are enough to tell old
    // entries from new ones.
    EXPECT_TRUE(test_->app->news.with([](const auto& news) { return news.empty(); }));
    test_->app->state.with([](core::State& s) { s.settings.lang = "it"; });
    // "c" sits exactly at the saved marker and "d" is later, so just "d" is announced. Its kind
    // "event" sets the last field of `News` to true.
    serve(list({item("d", "Festa", kT4, "event", "Lanterna"), item("c", "Terza", kT3)}));
    const log::Capture capture;
    cycle();
    ASSERT_EQ(sent().size(), 1U);
    EXPECT_EQ(sent()[0].notification, (Notification{News{"Festa", std::string("Lanterna"), true}}));
    // The served entry names its product by title alone, so no slug goes along with the
    // notification.
    EXPECT_EQ(sent()[0].slug, "");
    EXPECT_FALSE(sent()[0].state_held);
    EXPECT_EQ(capture.field_of("novita': notifica", "quante"), "1");
    EXPECT_EQ(settings().news_notified_at, std::string(kT4));
    EXPECT_EQ(settings().news_read_at, std::string(kT3));  // the user's reading is the user's
    EXPECT_EQ(unread(), 1);
    EXPECT_EQ(server_.last_request()->target, "/v1/news?lang=it");

    // Nothing new: nothing announced, the marker stays.
    cycle();
    // The same list is served again, but "d" now lies at the marker, so the total stays at the one
    // sent before.
    EXPECT_EQ(sent().size(), 1U);
    EXPECT_EQ(settings().news_notified_at, std::string(kT4));
}

TEST_F(NewsTask, SeveralNewEntriesMakeOneDigest) {
    // A marker set beforehand makes this an ordinary cycle instead of a seeding one: "d" and "e"
    // are later than kT3, "c" is not, hence a digest of 2 titled by the first entry listed.
    test_->app->state.with([](core::State& s) { s.settings.news_notified_at = kT3; });
    serve(list({item("e", "Quinta", kT5), item("d", "Quarta", kT4), item("c", "Terza", kT3)}));
    cycle();
    ASSERT_EQ(sent().size(), 1U);
    EXPECT_EQ(sent()[0].notification, (Notification{NewsDigest{2, "Quinta"}}));
    EXPECT_EQ(settings().news_notified_at, std::string(kT5));
}

TEST_F(NewsTask, MarkerCases) {
    struct Case {
        const char* name;
        std::optional<std::string> marker;
        bool news_on = true;
        bool all_on = true;
        std::string reply;
        std::size_t announced;
        std::optional<std::string> marker_after;
        std::optional<std::string> read_after;
    };
    const std::string two = list({item("d", "Quarta", kT4), item("c", "Terza", kT3)});
    // In the rows with something switched off, the marker kT2 is older than both entries, so only
    // the switch keeps them quiet. The marker still moves to kT4, so that switching back on does
    // not announce old news. The read marker starts unset in every row and is seeded on its own
    // from the newest entry. An empty list has none to offer, so it stays unset there, while the
    // notified marker takes the test clock's time.
    const Case cases[] = {
        {"an entry published exactly at the marker is not new", std::string(kT4), true, true, two,
         0, std::string(kT4), std::string(kT4)},
        {"news announcements off: the marker moves all the same", std::string(kT2), false, true,
         two, 0, std::string(kT4), std::string(kT4)},
        {"every notification off: the same", std::string(kT2), true, false, two, 0,
         std::string(kT4), std::string(kT4)},
        {"a marker that is no time: reseeded, nothing announced", std::string("ieri"), true, true,
         two, 0, std::string(kT4), std::string(kT4)},
        {"a fresh state and an empty list: the clock's time", std::nullopt, true, true, list({}), 0,
         std::string("2026-01-01T12:00:00Z"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app for each row, so that counts and markers do not leak from the row before.
        start(test::empty_state());
        test_->app->state.with([&](core::State& s) {
            s.settings.news_notified_at = c.marker;
            s.settings.news_notifications = c.news_on;
            s.settings.notifications = c.all_on;
        });
        serve(c.reply);
        const log::Capture capture;
        cycle();
        EXPECT_EQ(sent().size(), c.announced);
        EXPECT_FALSE(capture.contains(log::Level::info, "novita': notifica"));
        EXPECT_EQ(settings().news_notified_at, c.marker_after);
        EXPECT_EQ(settings().news_read_at, c.read_after);
        // The overview is sent after a successful read even when nothing is announced.
        EXPECT_EQ(overviews(), 1U);
    }
}

TEST_F(NewsTask, AFailedListChangesNothingAndSendsNoOverview) {
    // The good cycle first leaves something to lose: a moved marker, one entry, one notification
    // and one overview. The failed cycle must leave all four as they are.
    test_->app->state.with([](core::State& s) { s.settings.news_notified_at = kT2; });
    serve(list({item("c", "Terza", kT3)}));
    cycle();
    ASSERT_EQ(sent().size(), 1U);
    const auto before = settings();

    server_.route("GET", "/v1/news", HttpResponse::status_only(500));
    const log::Capture capture;
    cycle();
    EXPECT_TRUE(capture.contains(log::Level::debug, "novita': elenco non letto"));
    // Only the presence of the error is checked, not its wording.
    EXPECT_TRUE(capture.field_of("novita': elenco non letto", "error"));
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(test_->app->news.with([](const auto& news) { return news.size(); }), 1U);
    EXPECT_EQ(overviews(), 1U);
    EXPECT_EQ(sent().size(), 1U);
}

TEST_F(NewsTask, NobodySignedInAsksNothing) {
    serve(list({item("c", "Terza", kT3)}));
    for (const auto state : {core::SignInState::checking, core::SignInState::signed_out}) {
        test_->app->sign_in.with([&](core::SignIn& s) { s.state = state; });
        cycle();
    }
    // A count of zero shows that the sign-in state is looked at before any request is made.
    EXPECT_EQ(server_.request_count(), 0U);
    EXPECT_EQ(overviews(), 0U);
    // Offline still counts as signed in.
    test_->app->sign_in.with([](core::SignIn& s) { s.state = core::SignInState::offline; });
    cycle();
    EXPECT_EQ(server_.request_count(), 1U);
}

TEST(NewsNotification, NoneOneOrADigest) {
    // All items share one time, so it is their order in the vector that picks the digest's title:
    // {patch, event} gives "Patch".
    const auto at = *base::time::parse_rfc3339(kT1);
    const core::NewsItem event{"a", "Festa", "event", std::nullopt, at};
    const core::NewsItem patch{"b", "Patch", "update", std::string("Lanterna"), at};
    EXPECT_EQ(news_notification({}), std::nullopt);
    EXPECT_EQ(news_notification({event}), (Notification{News{"Festa", std::nullopt, true}}));
    EXPECT_EQ(news_notification({patch}),
              (Notification{News{"Patch", std::string("Lanterna"), false}}));
    EXPECT_EQ(news_notification({patch, event}), (Notification{NewsDigest{2, "Patch"}}));
}

// Answers every wait at once, recording it, and stops the loop after `cycles` periods.
class CountingWaiter final : public Waiter {
  public:
    CountingWaiter(base::runtime::CancelSource& stop, std::size_t cycles)
        : stop_(stop), cycles_(cycles) {}
    bool wait(std::chrono::milliseconds duration, base::runtime::Notify&,
              const base::runtime::CancelToken&) override {
        waits.push_back(duration);
        // The first wait comes before any cycle, so n cycles make n + 1 waits. With `cycles` at 3,
        // the fourth wait is the first to exceed it and cancels.
        if (waits.size() > cycles_) stop_.cancel();
        // The result is false even on the wait that cancels, so the loop has to learn of the stop
        // from its token.
        return false;
    }
    std::vector<std::chrono::milliseconds> waits;

  private:
    base::runtime::CancelSource& stop_;
    std::size_t cycles_;
};

TEST_F(NewsTask, TheLoopWaits45SecondsThenHalfAnHourAfterEachCycle) {
    serve(list({item("c", "Terza", kT3)}));
    base::runtime::CancelSource stop;
    CountingWaiter waiter(stop, 3);
    run_news_task(*test_->app, *test_->desktop, waiter, stop.token());
    EXPECT_EQ(waiter.waits, (std::vector<std::chrono::milliseconds>{
                                std::chrono::seconds(45), std::chrono::seconds(1800),
                                std::chrono::seconds(1800), std::chrono::seconds(1800)}));
    // Four waits but three requests: the wait that was cancelled is not followed by a cycle.
    EXPECT_EQ(server_.request_count(), 3U);
}

TEST(NewsTaskSetup, TheSetupHookStartsIt) {
    const auto tasks = background_tasks();
    EXPECT_TRUE(std::any_of(tasks.begin(), tasks.end(),
                            [](const BackgroundTask& t) { return t.name == "news_task"; }));
}

}  // namespace
}  // namespace vestrilo::app
