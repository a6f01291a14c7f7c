// The friends poller's cycles against a loopback API: when it pulses and with what, the event
// it passes on, when it reads the notification list and the preferences, the marker, the
// three-notice cap, the silence while a game runs and the reset after the preferences change.
// The cycles are driven one by one, and the task's pauses by a waiter that answers at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <vestrilo/app/social_pulse.hpp>
#include <vestrilo/base/log.hpp>

#include "app/counting_waiter.hpp"
#include "app/data/cmdsb/loopback_app.hpp"
#include "support/game_process.hpp"

namespace vestrilo::app {
namespace {

using namespace std::chrono_literals;
using test::CountingWaiter;
using test::HttpResponse;

// The tests set the loopback routes, run a cycle or the whole task, and read the outcome from the
// request log, the page's events, the notices handed over and the app's shared marker and
// preferences. A cycle posts the pulse first and passes its reply to the page. If the reply's
// `latest` differs from the stored marker, it then reads the list and the preferences, and moves
// the marker once both are in. A failed read therefore leaves the work to the next pulse. Items
// already met are remembered apart from the marker, so a second reading does not announce them
// again.
constexpr std::string_view kPulse = "/v1/me/social/pulse";
// Requests are matched and counted by the exact path without the query: `?lang=it` still counts
// here, and a request for the preferences, whose path begins with the same text, does not.
constexpr std::string_view kList = "/v1/me/notifications";
constexpr std::string_view kPrefs = "/v1/me/notifications/prefs";

// The friend requests of `names`, unread and a minute old, as the list reply's items.
std::string list_of(const std::vector<std::string>& names, std::int64_t now_ms) {
    // Ids follow the position, from 100 up, so the same names give the same ids in a later reply.
    // The tests that read a list twice rely on this to have its items recognised as seen.
    std::string items;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!items.empty()) items += ",";
        // Names go in as they are, without JSON escaping; one with a quote or a backslash would
        // break the reply.
        items += R"({"id":")" + std::to_string(100 + i) +
                 R"(","kind":"friend_request","read":false,"count":1,"at":)" +
                 std::to_string(now_ms - 60000) + R"(,"actor":{"name":")" + names[i] + R"("}})";
    }
    // With no names this is still a valid reply: an empty `items` and an `unread` of 0.
    return R"({"items":[)" + items + R"(],"next":null,"unread":)" + std::to_string(names.size()) +
           "}";
}

// `latest` is pasted in as raw JSON, so a caller can pass 7, a quoted "7" or null. `more` lands
// inside the outer object after `notifications` and has to begin with its own comma.
std::string pulse_with_latest(const std::string& latest, const std::string& more = "") {
    return R"({"requests":[],"notifications":{"unread":1,"latest":)" + latest + "}" + more + "}";
}

class SocialPulse : public test::LoopbackAppTest {
  protected:
    App& app() { return *test_->app; }
    test::FakeDesktop& desktop() { return *test_->desktop; }
    void cycle() { social_pulse_cycle(app(), desktop()); }

    std::int64_t now_ms() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   test_->clock->wall_now().time_since_epoch())
            .count();
    }
    // Returns a copy taken inside `with`, so the test compares it after the access has ended.
    std::int64_t marker() {
        return app().social.latest.with([](std::int64_t& latest) { return latest; });
    }
    void set_marker(std::int64_t value) {
        app().social.latest.with([value](std::int64_t& latest) { latest = value; });
    }
    std::vector<std::string> prefs() {
        return app().notification_prefs.with([](std::vector<std::string>& p) { return p; });
    }
    // The names of the friend requests handed to `notify`, in order.
    std::vector<std::string> announced() {
        // Each call also checks that everything sent so far is a social notice with no slug and
        // with `state_held` false. The record grows over the whole test, so the result covers all
        // earlier cycles, not just the last one.
        std::vector<std::string> names;
        for (const auto& sent : test_->notifications->sent()) {
            const auto* social = std::get_if<Social>(&sent.notification);
            EXPECT_NE(social, nullptr);
            EXPECT_EQ(sent.slug, "");
            EXPECT_FALSE(sent.state_held);
            if (social != nullptr) names.push_back(social->notice.name);
        }
        return names;
    }
    // Cumulative like `announced`: the newest payload is at the back, and an unchanged size means
    // that the last cycle raised no such event.
    std::vector<std::string> amici_events() {
        std::vector<std::string> payloads;
        for (const auto& event : desktop().events()) {
            if (event.name == "amici") payloads.push_back(event.payload);
        }
        return payloads;
    }
    // Calling this again replaces the three replies for the cycles that follow. The default
    // preferences switch off "news", which does not touch the friend requests that `list_of`
    // makes.
    void serve(const std::string& pulse, const std::string& list,
               HttpResponse prefs = HttpResponse::json(R"({"kinds":[],"system_off":["news"]})")) {
        server_.route("POST", std::string(kPulse), HttpResponse::json(pulse));
        server_.route("GET", std::string(kList), HttpResponse::json(list));
        server_.route("GET", std::string(kPrefs), std::move(prefs));
    }
};

// There are two gates, in this order. Without a signed-in state the session is not even asked for
// a token, and with the right state but no token nothing is sent.
TEST_F(SocialPulse, NothingIsAskedWithoutASignedInAccountAndAToken) {
    serve(pulse_with_latest("7"), list_of({"Bruno"}, now_ms()));
    for (const auto state : {core::SignInState::checking, core::SignInState::signed_out}) {
        sign_in(state);
        cycle();
    }
    EXPECT_EQ(test_->session->token_requests, 0);
    sign_in(core::SignInState::online);
    test_->session->token.reset();
    cycle();
    EXPECT_EQ(server_.request_count(), 0U);
    EXPECT_TRUE(desktop().events().empty());
    EXPECT_TRUE(announced().empty());
}

TEST_F(SocialPulse, ThePulseGoesOutAndItsReplyReachesThePageAsTheEvent) {
    // Offline with a working token still pulses.
    sign_in(core::SignInState::offline);
    server_.route("POST", std::string(kPulse),
                  HttpResponse::json(R"({"requests":[],"notifications":{"unread":0,"latest":0}})"));
    cycle();
    ASSERT_EQ(server_.request_count(), 1U);
    const auto seen = *server_.last_request();
    EXPECT_EQ(seen.target, kPulse);
    // `playing` is sent as an explicit null when no game runs, not left out.
    EXPECT_EQ(seen.body, R"({"playing":null})");
    EXPECT_EQ(seen.header("Authorization"), "Bearer test-access-token");
    // Keys in byte order; a first `latest` of 0 equals the marker: nothing more is read.
    EXPECT_EQ(
        amici_events(),
        (std::vector<std::string>{R"({"notifications":{"latest":0,"unread":0},"requests":[]})"}));
    EXPECT_EQ(server_.count(kList), 0U);
    EXPECT_TRUE(announced().empty());

    // An empty 200 passes on null.
    server_.route("POST", std::string(kPulse), HttpResponse::text(""));
    cycle();
    EXPECT_EQ(amici_events().back(), "null");
}

// A 204 counts as refused although it is a success status, whereas a 200 with an empty body passes
// null to the page. The 204 and the 404 log their status under "st"; the 503 and the 401 are
// logged as failures with an "error" text.
TEST_F(SocialPulse, AFailedOrRefusedPulseEndsTheCycleWithoutAnEvent) {
    struct Case {
        const char* name;
        HttpResponse reply;
        const char* message;
        const char* field;
        const char* value;  // the field's value, "" to only look for the field
    };
    const Case cases[] = {
        {"no content", HttpResponse::status_only(204), "amici: impulso rifiutato", "st", "204"},
        {"not found", HttpResponse::json("{}", 404), "amici: impulso rifiutato", "st", "404"},
        {"server down", HttpResponse::text("", 503), "amici: impulso non riuscito", "error", ""},
        {"token refused", HttpResponse::text("", 401), "amici: impulso non riuscito", "error", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each row, so that a line logged for an earlier reply cannot satisfy a
        // later one.
        base::log::Capture logs;
        server_.route("POST", std::string(kPulse), c.reply);
        cycle();
        ASSERT_TRUE(logs.contains(base::log::Level::debug, c.message));
        const auto field = logs.field_of(c.message, c.field);
        ASSERT_TRUE(field.has_value());
        if (*c.value != '\0') {
            EXPECT_EQ(*field, c.value);
        }
        // The error text may describe the request, but the access token must not end up in the
        // log.
        EXPECT_EQ(field->find("test-access-token"), std::string::npos);
    }
    EXPECT_TRUE(amici_events().empty());
    EXPECT_EQ(server_.count(kList), 0U);
}

// The marker goes from 5 to 7 and the list holds five new items. Three are announced, and Dario
// and Elena are recorded as seen all the same, so the cap drops notices and does not postpone
// them.
TEST_F(SocialPulse, ANewMarkerReadsTheListAndAnnouncesAtMostThree) {
    set_marker(5);
    serve(pulse_with_latest("7"), list_of({"Ada", "Bruno", "Carla", "Dario", "Elena"}, now_ms()));
    cycle();
    EXPECT_EQ(server_.count("GET", kList), 1U);
    EXPECT_EQ(server_.requests_to(kList).front().target, "/v1/me/notifications?lang=it");
    EXPECT_EQ(server_.requests_to(kList).front().header("Authorization"),
              "Bearer test-access-token");
    EXPECT_EQ(server_.count("GET", kPrefs), 1U);
    EXPECT_EQ(marker(), 7);
    EXPECT_EQ(prefs(), (std::vector<std::string>{"news"}));
    EXPECT_EQ(announced(), (std::vector<std::string>{"Ada", "Bruno", "Carla"}));

    // The same marker again: no list, no notice; the other two were never shown.
    cycle();
    EXPECT_EQ(server_.count("GET", kList), 1U);
    EXPECT_EQ(announced().size(), 3U);
    // Read again (a new marker), the list's items are already seen.
    serve(pulse_with_latest("8"), list_of({"Ada", "Bruno", "Carla", "Dario", "Elena"}, now_ms()));
    // An 8 after the 7 forces a second reading, but the ids are again 100 to 104 and none of them
    // is new.
    cycle();
    EXPECT_EQ(server_.count("GET", kList), 2U);
    EXPECT_EQ(announced().size(), 3U);
}

// The two reads stand or fall together: in each row one of them fails, and neither the marker nor
// the stored preferences may change. A 204 for the preferences is a failure here too.
TEST_F(SocialPulse, AListNotReadLeavesTheMarkerAndThePreferences) {
    // "challenge" is in none of the failing rows' replies, so preferences stored from a
    // half-successful read would show.
    app().notification_prefs.with([](std::vector<std::string>& p) { p = {"challenge"}; });
    set_marker(5);
    struct Case {
        const char* name;
        HttpResponse list;
        HttpResponse prefs;
    };
    const Case cases[] = {
        {"preferences not found", HttpResponse::json(list_of({"Ada"}, now_ms())),
         HttpResponse::json("{}", 404)},
        {"list not found", HttpResponse::json("{}", 404),
         HttpResponse::json(R"({"system_off":[]})")},
        {"list down", HttpResponse::text("", 502), HttpResponse::json(R"({"system_off":[]})")},
        {"preferences empty", HttpResponse::json(list_of({"Ada"}, now_ms())),
         HttpResponse::status_only(204)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        base::log::Capture logs;
        server_.clear_requests();
        // Sets all three routes, then the next line puts the row's own list reply in place of the
        // "{}".
        serve(pulse_with_latest("7"), "{}", c.prefs);
        server_.route("GET", std::string(kList), c.list);
        cycle();
        EXPECT_TRUE(logs.contains(base::log::Level::debug, "notifiche: elenco non letto"));
        // Both are asked, whatever the list answered.
        EXPECT_EQ(server_.count("GET", kList), 1U);
        EXPECT_EQ(server_.count("GET", kPrefs), 1U);
        // As the marker stays at 5, the 7 is still new in the next row, and each row makes a full
        // attempt.
        EXPECT_EQ(marker(), 5);
        EXPECT_EQ(prefs(), (std::vector<std::string>{"challenge"}));
        EXPECT_TRUE(announced().empty());
    }
    // The next pulse tries again and succeeds.
    serve(pulse_with_latest("7"), list_of({"Ada"}, now_ms()),
          HttpResponse::json(R"({"system_off":["achievement",3,"challenge"]})"));
    cycle();
    EXPECT_EQ(marker(), 7);
    // The 3 among the kinds is skipped without spoiling the reply, and the two strings keep their
    // order.
    EXPECT_EQ(prefs(), (std::vector<std::string>{"achievement", "challenge"}));
    // Two failing rows had delivered this same item, id 100, with a good list. It is still
    // announced now, so a failed cycle must not record items as seen.
    EXPECT_EQ(announced(), (std::vector<std::string>{"Ada"}));
}

TEST_F(SocialPulse, NothingIsAnnouncedWhileAGameRunsNorAfterwards) {
    test::Game game(sandbox().path("."));
    // The entry needs a live process behind it; its key is what the pulse sends as `playing`.
    app().running_games.insert("orbita", core::ChildProcess(game.pid()));
    set_marker(5);
    serve(pulse_with_latest("7"), list_of({"Ada", "Bruno"}, now_ms()));
    cycle();
    EXPECT_EQ(server_.requests_to(kPulse).back().body, R"({"playing":"orbita"})");
    // The page still hears the pulse; the list is read and its items recorded.
    EXPECT_EQ(amici_events().size(), 1U);
    // The marker moves on although nothing was shown. Holding it back would bring the same notices
    // up once the game is over.
    EXPECT_EQ(marker(), 7);
    EXPECT_TRUE(announced().empty());

    game.end();
    // The 8 makes the list be read again after the game; ids 100 and 101 were recorded during it,
    // so they stay silent.
    serve(pulse_with_latest("8"), list_of({"Ada", "Bruno"}, now_ms()));
    cycle();
    // The ended game is no longer reported, although the test has not yet called
    // `finished_sessions` to collect it.
    EXPECT_EQ(server_.requests_to(kPulse).back().body, R"({"playing":null})");
    EXPECT_TRUE(announced().empty());
    (void)app().running_games.finished_sessions();
    game.collected();
}

TEST_F(SocialPulse, ChangedPreferencesAreReadAgainAtTheNextPulse) {
    set_marker(5);
    // The empty list leaves nothing to announce, so the test turns on the preference requests
    // alone.
    serve(pulse_with_latest("7"), list_of({}, now_ms()));
    cycle();
    EXPECT_EQ(server_.count("GET", kPrefs), 1U);
    cycle();
    // The second pulse repeats the 7, which now equals the marker, so neither the list nor the
    // preferences are read.
    EXPECT_EQ(server_.count("GET", kPrefs), 1U);

    // The page switches challenges off through `amici`: the marker goes back to 0.
    server_.route("PUT", std::string(kPrefs), HttpResponse::status_only(204));
    const auto saved = only_answer(
        "amici",
        test::json_payload(
            R"({"method":"PUT","path":"/v1/me/notifications/prefs","body":{"system_off":["challenge"]}})"));
    EXPECT_EQ(saved, test::resolved(R"({"body":null,"status":204})"));
    // The reset is what triggers the new read: the server goes on answering 7, and 7 differs from
    // 0. With the marker left at 7 the change would wait for the next new notification.
    EXPECT_EQ(marker(), 0);

    server_.route("GET", std::string(kPrefs),
                  HttpResponse::json(R"({"kinds":[],"system_off":["challenge"]})"));
    cycle();
    EXPECT_EQ(server_.count("GET", kPrefs), 2U);
    EXPECT_EQ(marker(), 7);
    EXPECT_EQ(prefs(), (std::vector<std::string>{"challenge"}));
}

TEST_F(SocialPulse, WithoutAReadableMarkerThePulseItselfIsAnnounced) {
    const std::string at = std::to_string(now_ms());
    int round = 0;
    // None of these is taken as an integer marker, not even 7.0. The list is then left alone, the
    // stored marker stays at 0, and the message carried by the pulse is announced directly.
    for (const char* latest : {"7.0", R"("7")", "null"}) {
        SCOPED_TRACE(latest);
        server_.clear_requests();
        // A fresh id in each round, r1 to r3, so that no message can be taken for one already
        // seen.
        const std::string id = "r" + std::to_string(++round);
        serve(pulse_with_latest(latest, R"(,"messages":[{"id":")" + id + R"(","at":)" + at +
                                            R"(,"name":"Aurora","msg":"gg"}])"),
              list_of({"Ada"}, now_ms()));
        cycle();
        EXPECT_EQ(server_.count(kList), 0U);
    }
    const auto sent = test_->notifications->sent();
    // One notice for each round; Ada, who is only in the list, does not appear.
    ASSERT_EQ(sent.size(), 3U);
    EXPECT_EQ(sent.front().notification,
              Notification(Social{{SocialKind::friend_message, "Aurora", "gg"}}));
    EXPECT_EQ(marker(), 0);
}

TEST_F(SocialPulse, TheTaskWaitsEightSecondsThenPulsesOnceAMinute) {
    // A `latest` of 0 equals the initial marker, so each cycle ends after its pulse and its event.
    server_.route("POST", std::string(kPulse), HttpResponse::json(pulse_with_latest("0")));
    // Three waits are let through and the fourth ends the task, hence four entries in `asked` but
    // three pulses: 8 s before the first, then 60 s after each.
    CountingWaiter waiter(3);
    run_social_pulses(app(), desktop(), waiter, waiter.source.token());
    EXPECT_EQ(waiter.asked, (std::vector<std::chrono::milliseconds>{8s, 60s, 60s, 60s}));
    EXPECT_EQ(server_.count(kPulse), 3U);
    EXPECT_EQ(amici_events().size(), 3U);
}

// A cycle that fails on shared state must not end the task. The pulse is posted before the marker
// is needed, so both rounds reach the server, and the failure is logged as a warning.
TEST_F(SocialPulse, TheTaskGoesOnAfterAPoisonedLock) {
    server_.route("POST", std::string(kPulse), HttpResponse::json(pulse_with_latest("7")));
    test::poison(app().social.latest);
    base::log::Capture logs;
    CountingWaiter waiter(2);
    run_social_pulses(app(), desktop(), waiter, waiter.source.token());
    EXPECT_EQ(server_.count(kPulse), 2U);
    EXPECT_TRUE(logs.contains(base::log::Level::warn, "amici: giro interrotto"));
}

}  // namespace
}  // namespace vestrilo::app
