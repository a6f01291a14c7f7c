// The settings, consent and library-folder commands over a sandboxed App. The telemetry queue,
// the library sync and the folder picker are the recording stand-ins of app_fixture.hpp: the
// real ones need the network or a desktop session. The library resync runs on a real worker
// pool of one thread, so "no resync was started" can be proven by draining it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <vestrilo/app/commands.hpp>
#include <vestrilo/base/runtime.hpp>
#include <vestrilo/core/banda.hpp>
#include <vestrilo/core/state_file.hpp>

#include "dispatch_harness.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;
using Request = test::FakeDesktop::Request;

// Patches of one key; the others absent.
SettingsPatch with_lang(std::string lang) {
    // Only `lang` is filled in. The text goes in unchecked, so refused values such as "DE" or "pt"
    // reach the command as they are.
    SettingsPatch patch;
    patch.lang = std::move(lang);
    return patch;
}
SettingsPatch with_kbps(std::uint32_t kbps) {
    SettingsPatch patch;
    // Also set for 0, which is a given value that lifts the limit, unlike an absent key, which
    // leaves the stored limit alone.
    patch.download_kbps = kbps;
    return patch;
}
SettingsPatch with_window(std::uint8_t dalle, std::uint8_t alle) {
    SettingsPatch patch;
    // The hours are not checked here, so values no clock has, such as 24 or 255, reach the
    // command, and the command has to deal with them.
    patch.update_window = core::Finestra{dalle, alle};
    return patch;
}
// `key` points at the member to fill, so one helper serves `auto_update`, `notifications`,
// `cloud_saves` and `news_notifications`. A `false` fills the optional as much as a `true` does:
// it means "turn off", not "not given".
SettingsPatch with_flag(std::optional<bool> SettingsPatch::*key, bool value) {
    SettingsPatch patch;
    patch.*key = value;
    return patch;
}

// Fixture over an App with a real pool of one worker. A test calls `make`, runs a command on
// `context()`, then compares up to three views of the result: the state in memory, the state file
// and the overview in the reply.
class SettingsCommands : public test::CommandTest {
  protected:
    // `drain` depends on the single worker. With two, its marker task could finish while a resync
    // still ran on the other, and the sync count would be read too early.
    SettingsCommands() : CommandTest(test::one_worker()) {}

    // The lambda returns the settings by value, so the caller compares a copy taken inside `with`
    // and holds no reference into the state afterwards.
    core::Settings settings() {
        return test().app->state.with([](const core::State& s) { return s.settings; });
    }
    // Runs everything spawned on the pool so far: with one worker, tasks run one after the
    // other in the order they were given. The bound only keeps a lost task from hanging.
    void drain() {
        std::promise<void> done;
        auto finished = done.get_future();
        // The marker task goes in behind whatever the command spawned, so once it has run, that
        // work is over. A failed ASSERT leaves only this helper: the calling test goes on, marked
        // as failed.
        ASSERT_TRUE(runtime().workers().spawn([&done] { done.set_value(); }));
        ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }
    // The overview a command answered with, parsed: the page takes it as it takes the event,
    // so the command emits none of its own.
    nlohmann::json answered(const JsonText& reply) {
        for (const auto& event : test().desktop->events())
            EXPECT_NE(event.name, "overview");
        return nlohmann::json::parse(reply.text);
    }
    // A missing file and a file that does not load both give nullopt. Tests that expect a save
    // therefore assert `has_value()` before they look inside.
    [[nodiscard]] std::optional<core::State> saved_state() {
        const fs::path file = test().app->paths.state_file;
        if (!fs::exists(file)) return std::nullopt;
        auto loaded = core::load_state(file);
        if (!loaded) return std::nullopt;
        return std::move(*loaded);
    }
};

// Each case starts a new App from the same `before`, sends one patch and compares the whole
// settings object, in memory and on disk. A rule that changed a second field would show up as well
// as one that failed to change its own.
TEST_F(SettingsCommands, SetSettingsAppliesEachKeyByItsRule) {
    core::Settings before;
    // The starting values differ from the results the cases expect, so a change can be told from
    // no change: 700 is none of 256, 5000 and 1000000, and the window 1 to 2 is none of those
    // sent. The language is set so that "same language" has something to equal.
    before.lang = "it";
    before.download_kbps = 700;
    before.update_window = core::Finestra{1, 2};
    // Present from the start so that the cases can show it survives, also when news notifications
    // are turned off or set to on while already on.
    before.news_notified_at = "2026-01-01T00:00:00Z";

    struct Case {
        const char* name;
        SettingsPatch patch;
        // Works on a copy of `before`, so a case names only what changes and everything it leaves
        // out must stay as it was.
        std::function<void(core::Settings&)> expect;  // applied to `before`
        // True only for the accepted language: the texts of the library depend on it. Refused
        // languages and the one already stored must start no sync.
        bool resync = false;
    };
    const auto unchanged = [](core::Settings&) {
    };
    const Case cases[] = {
        {"empty patch", {}, unchanged},
        {"accepted language", with_lang("de"), [](auto& s) { s.lang = "de"; }, true},
        {"same language", with_lang("it"), unchanged},
        {"upper case", with_lang("DE"), unchanged},
        {"three letters", with_lang("deu"), unchanged},
        {"not one of the five", with_lang("pt"), unchanged},
        {"auto update", with_flag(&SettingsPatch::auto_update, false),
         [](auto& s) {
             s.auto_update = false;
         }},
        {"limit 0 lifts it", with_kbps(0U),
         [](auto& s) {
             // Zero is not stored as a limit: the 700 from `before` is removed and no limit
             // remains.
             s.download_kbps.reset();
         }},
        {"limit 1", with_kbps(1U),
         [](auto& s) {
             // Below the lower bound, so 1 is raised to 256 rather than refused; the stored 700 is
             // replaced.
             s.download_kbps = 256;
         }},
        {"limit 256", with_kbps(256U),
         [](auto& s) {
             // Exactly on the lower bound: kept as given.
             s.download_kbps = 256;
         }},
        {"limit 5000", with_kbps(5000U),
         [](auto& s) {
             s.download_kbps = 5000;
         }},
        {"limit 2^32-1", with_kbps(4294967295U),
         [](auto& s) {
             // The largest value the key can hold is cut down to the upper bound of 1000000.
             s.download_kbps = 1000000;
         }},
        {"window across midnight", with_window(22, 6),
         [](auto& s) {
             // A start later than the end is a valid window, kept in the order given and not
             // swapped.
             s.update_window = core::Finestra{22, 6};
         }},
        {"window of equal hours", with_window(5, 5),
         [](auto& s) {
             // Equal hours clear the window. The stored 1 to 2 does not survive, so this differs
             // from a refused language, which leaves the old value in place.
             s.update_window.reset();
         }},
        {"window from hour 24", with_window(24, 3),
         [](auto& s) {
             // 24 is the first value past the last hour, 23. It clears the window too, and is
             // neither wrapped to 0 nor ignored.
             s.update_window.reset();
         }},
        {"window from hour 255", with_window(255, 0),
         [](auto& s) {
             s.update_window.reset();
         }},
        {"notifications", with_flag(&SettingsPatch::notifications, false),
         [](auto& s) {
             s.notifications = false;
         }},
        {"cloud saves", with_flag(&SettingsPatch::cloud_saves, true),
         [](auto& s) {
             s.cloud_saves = true;
         }},
        {"news notifications on while on keeps the marker",
         with_flag(&SettingsPatch::news_notifications, true), unchanged},
        {"news notifications off keeps the marker",
         with_flag(&SettingsPatch::news_notifications, false),
         [](auto& s) {
             // Only the flag changes here. The marker is dropped later, on the way from off to on,
             // which has its own test below.
             s.news_notifications = false;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = test::empty_state();
        state.settings = before;
        auto& test = make(state);
        const auto reply = set_settings(context(), c.patch);
        ASSERT_TRUE(reply.has_value());
        // Has to come before `syncs()` is read: a resync runs on the worker, and without the wait
        // a count of 0 could just mean that it had not started yet.
        drain();

        core::Settings expected = before;
        c.expect(expected);
        EXPECT_EQ(settings(), expected);
        const auto saved = saved_state();
        // Holds for the empty patch and for refused values too: the file is written even when the
        // settings come out equal to `before`.
        ASSERT_TRUE(saved.has_value()) << "the state is saved on every call";
        EXPECT_EQ(saved->settings, expected);
        // The page expects a JSON null when no language is stored, hence the explicit null instead
        // of a missing key.
        EXPECT_EQ(answered(*reply)["settings"]["lang"],
                  expected.lang ? nlohmann::json(*expected.lang) : nlohmann::json(nullptr));
        EXPECT_EQ(test.library->syncs(), c.resync ? 1 : 0);
    }
}

// `core::bandwidth_limit()` is asked without an App, so this checks that the command hands the
// limit on to the limiter and does not merely store it. The three calls build on each other, and
// the last one also leaves the limiter without a limit.
TEST_F(SettingsCommands, TheDownloadLimitReachesTheLimiterOnlyWhenGiven) {
    auto& test = make();
    ASSERT_TRUE(set_settings(context(), with_kbps(1U)).has_value());
    EXPECT_EQ(core::bandwidth_limit(), std::optional<std::uint32_t>(256));
    // A patch without `download_kbps` must leave the 256 from the call before in force, not reset
    // it.
    ASSERT_TRUE(set_settings(context(), with_flag(&SettingsPatch::auto_update, true)).has_value());
    EXPECT_EQ(core::bandwidth_limit(), std::optional<std::uint32_t>(256));
    ASSERT_TRUE(set_settings(context(), with_kbps(0U)).has_value());
    EXPECT_EQ(core::bandwidth_limit(), std::nullopt);
    (void)test;
}

TEST_F(SettingsCommands, ALanguageSetForTheFirstTimeCountsAsAChange) {
    auto& test = make();  // no language stored: the page already shows "en"
    // Fulfilled from inside the sync, so the test can tell that a sync has begun. A second sync
    // would call `set_value` again, which throws.
    std::promise<void> synced;
    // The hook refers to the local `synced`, so the sync must be over before this test returns;
    // the `drain` below sees to that. The hook also reads the state in the middle of the sync,
    // which shows that the new language is stored before the sync starts.
    test.library->on_sync = [&synced](App& app) {
        // The texts are fetched in the new language.
        EXPECT_EQ(app.state.with([](const core::State& s) { return s.settings.lang; }), "en");
        synced.set_value();
    };
    ASSERT_TRUE(set_settings(context(), with_lang("en")).has_value());
    ASSERT_EQ(synced.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    drain();
    // Counted after the drain, so a second sync queued behind the first would be seen as well.
    EXPECT_EQ(test.library->syncs(), 1);
}

// The marker goes only on the change from off to on. The table above covers the other two steps:
// on to on, and on to off, both of which keep it.
TEST_F(SettingsCommands, TurningNewsNotificationsBackOnForgetsTheMarker) {
    auto state = test::empty_state();
    state.settings.news_notified_at = "2026-01-01T00:00:00Z";
    make(state);
    ASSERT_TRUE(
        set_settings(context(), with_flag(&SettingsPatch::news_notifications, false)).has_value());
    // Turning the flag off must not be what clears the marker, or the last check would prove
    // nothing about turning it on.
    EXPECT_EQ(settings().news_notified_at, "2026-01-01T00:00:00Z");
    ASSERT_TRUE(
        set_settings(context(), with_flag(&SettingsPatch::news_notifications, true)).has_value());
    EXPECT_TRUE(settings().news_notifications);
    EXPECT_EQ(settings().news_notified_at, std::nullopt);
}

// Both answers are saved the same way but lead to different calls, in a fixed order. A grant sends
// the consent before the report and the queue; a withdrawal calls `save_telemetry` before it sends
// the consent.
TEST_F(SettingsCommands, SetTelemetrySavesTheAnswerThenActsOnIt) {
    struct Case {
        const char* name;
        bool granted;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"grant", true, {"sync_consent", "send_hardware_report", "flush_telemetry"}},
        {"withdrawal", false, {"save_telemetry", "sync_consent"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = test::empty_state();
        // Starts from the opposite answer and from `telemetry_synced` true, so that both fields
        // have to change for the checks below to pass.
        state.settings.telemetry = !c.granted;
        state.settings.telemetry_synced = true;
        auto& test = make(state);
        const auto reply = set_telemetry(context(), c.granted);
        ASSERT_TRUE(reply.has_value());
        // Compares the order as well as the names. There is no drain before it, so the calls have
        // to be recorded by the time the command returns.
        EXPECT_EQ(test.telemetry->calls(), c.calls);

        const auto s = settings();
        EXPECT_EQ(s.telemetry, c.granted);
        EXPECT_EQ(s.telemetry_version, std::string(core::kPrivacyNoticeVersion));
        EXPECT_FALSE(s.telemetry_synced);  // until the consent sync says otherwise
        ASSERT_TRUE(saved_state().has_value());
        EXPECT_EQ(saved_state()->settings, s);
        EXPECT_EQ(answered(*reply)["settings"]["telemetry"], c.granted);
    }
}

// A consent that cannot be sent does not fail the command: the reply is still a value and the
// later calls are still made. The flag `telemetry_synced` stays false, so the state does not claim
// a consent the server never got.
TEST_F(SettingsCommands, SetTelemetryRepliesWhenTheConsentCannotBeSent) {
    auto& test = make();
    test.telemetry->consent_result = tl::unexpected(core::Error::offline("rete assente"));
    const auto first = set_telemetry(context(), true);
    const auto second = set_telemetry(context(), true);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    const std::vector<std::string> once = {"sync_consent", "send_hardware_report",
                                           "flush_telemetry"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(test.telemetry->calls(), twice);  // each call sends the consent again
    EXPECT_FALSE(settings().telemetry_synced);
}

// A folder is ready to be picked, so an empty request list shows that the refusal came before the
// dialog opened, not that the dialog was cancelled.
TEST_F(SettingsCommands, ChooseLibraryDirNeedsAnAccountBeforeTheDialog) {
    auto& test = make();
    test.desktop->picked = "file:///home/utente/Giochi";
    EXPECT_EQ(only_answer("choose_library_dir"), test::kUnauthorized);
    EXPECT_TRUE(test.desktop->requests().empty());
    EXPECT_EQ(settings().library_dir, std::nullopt);
}

TEST_F(SettingsCommands, ChooseLibraryDirStoresOnlyALocalTextFolder) {
    struct Case {
        const char* name;
        std::optional<std::string> picked;
        std::optional<fs::path> stored;  // none: nothing changes
    };
    // "Vestrilo Games" is added to whatever was picked, even when the folder already has that
    // name. Escapes are decoded first: `%C3%B2` becomes ò, while `%F2` alone is no UTF-8 and is
    // refused. The query and the plain path are refused although a folder could be read out of
    // them.
    const Case cases[] = {
        {"a folder", "file:///home/utente/Giochi", "/home/utente/Giochi/Vestrilo Games"},
        {"already named so", "file:///home/utente/Vestrilo%20Games",
         "/home/utente/Vestrilo Games/Vestrilo Games"},
        {"encoded UTF-8", "file:///home/utente/Gi%C3%B2chi", "/home/utente/Giòchi/Vestrilo Games"},
        {"localhost", "file://localhost/srv/giochi", "/srv/giochi/Vestrilo Games"},
        {"cancelled", std::nullopt, std::nullopt},
        {"not UTF-8", "file:///home/utente/Gi%F2chi", std::nullopt},
        {"an encoded NUL", "file:///home/utente/a%00b", std::nullopt},
        {"a broken escape", "file:///home/utente/100%", std::nullopt},
        {"another host", "file://server/condivisa", std::nullopt},
        {"another scheme", "sftp://server/home/utente", std::nullopt},
        {"a plain path", "/home/utente/Giochi", std::nullopt},
        {"a query", "file:///home/utente/Giochi?x=1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = test::empty_state();
        // A value to fall back on: after a refused or cancelled pick it must still be there,
        // neither cleared nor replaced.
        state.settings.library_dir = "/prima";
        auto& test = make(state);
        sign_in();
        test.desktop->picked = c.picked;
        const auto reply = choose_library_dir(context());
        // A refused folder is not an error to the page. The command answers with the unchanged
        // overview, just as it does for a cancelled dialog.
        ASSERT_TRUE(reply.has_value()) << reply.error().message;
        EXPECT_EQ(test.desktop->requests(), (std::vector<Request>{{"pick", "", false}}));

        const fs::path expected = c.stored.value_or("/prima");
        EXPECT_EQ(settings().library_dir, expected);
        EXPECT_EQ(answered(*reply)["settings"]["library_dir"], expected.string());
        if (c.stored) {
            ASSERT_TRUE(saved_state().has_value());
            EXPECT_EQ(saved_state()->settings.library_dir, expected);
        } else {
            // Unlike `set_settings`, which writes the file on every call, this command saves only
            // when it stores a folder. Each case has a new App, so a file found here could only
            // come from this call.
            EXPECT_FALSE(saved_state().has_value()) << "nothing changed, nothing to save";
        }
    }
}

}  // namespace
}  // namespace vestrilo::app
