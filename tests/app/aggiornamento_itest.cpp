#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include <vestrilo/app/aggiornamento.hpp>
#include <vestrilo/base/encoding.hpp>
#include <vestrilo/core/state_file.hpp>

#include "dispatch_harness.hpp"
#include "support/game_process.hpp"
#include "support/http_server.hpp"
#include "support/minisign_tool.hpp"

namespace vestrilo::app {
namespace {

using base::encoding::base64_encode;
using test::HttpResponse;
using test::rejected_code;

constexpr std::string_view kFeedPath = "/cdn/launcher/linux-x64/latest.json";
constexpr std::string_view kPackagePath = "/cdn/launcher/linux-x64/Vestrilo_0.9.0_amd64.AppImage";

core::LauncherUpdateView view(std::string version, std::string state,
                              std::optional<std::string> error = std::nullopt) {
    return {std::move(version), std::move(state), std::move(error)};
}

class LauncherUpdate : public test::CommandTest {
  protected:
    LauncherUpdate() { start(test::empty_state()); }

    // A launcher over `state` whose content network is the test server: a start of the program.
    void start(core::State state) {
        make(std::move(state), [this](AppParts& parts) {
            core::BuildSettings settings = core::build_settings();
            const std::string cdn = server.url("/cdn/");
            settings.cdn_base = cdn;
            parts.config = *core::build_launcher_config(settings);
        });
    }
    // The launcher runs as the AppImage of the sandbox.
    void as_appimage() {
        environment.variables = {{"APPIMAGE", appimage.string()}};
        inputs.environment = &environment;
    }
    void feed(std::string body, int status = 200) {
        server.route("GET", std::string(kFeedPath), HttpResponse::json(std::move(body), status));
    }
    // The feed announces 0.9.0, its package signed under `comment`.
    void publish(std::string_view comment = "version:0.9.0\tfile:Vestrilo_0.9.0_amd64.AppImage") {
        server.route("GET", std::string(kPackagePath), HttpResponse::bytes(new_package));
        feed(R"({"version":"v0.9.0","url":")" + server.url(std::string(kPackagePath)) +
             R"(","signature":")" + base64_encode(key.sign(new_package, comment)) + R"("})");
    }

    void cycle() { launcher_update_cycle(*test().app, *test().desktop, inputs); }
    std::optional<core::LauncherUpdateView> shown() {
        return test().app->launcher_update.with([](const auto& v) { return v; });
    }
    std::optional<std::string> notified_on_disk() {
        auto saved = core::load_state(test().app->paths.state_file);
        if (!saved) throw std::runtime_error("state.json unreadable");
        return saved->settings.launcher_notified_version;
    }
    std::vector<test::RecordingNotifications::Sent> notifications() {
        return test().notifications->sent();
    }
    std::size_t overviews() {
        std::size_t count = 0;
        for (const auto& event : test().desktop->events())
            count += event.name == "overview" ? 1 : 0;
        return count;
    }
    CommandResult update() { return update_launcher_with(context(), inputs); }

    test::HttpServer server;
    test::MinisignKey key{sandbox().mkdir("update-key")};
    test::MapEnvironment environment;
    LauncherUpdateInputs inputs{&environment,
                                {{server.url(std::string(kFeedPath))}, key.pubkey_setting(), true}};
    const std::string old_package = "#!/bin/sh\n# 0.8.0\n";
    const std::string new_package = "#!/bin/sh\n# 0.9.0\n";
    const std::filesystem::path appimage = sandbox().write("apps/Vestrilo.AppImage", old_package);
};

TEST_F(LauncherUpdate, TheFeedRoadAnnouncesAManualUpdateOncePerVersionAcrossRestarts) {
    feed(R"({"version":"v0.9.0"})");
    cycle();
    EXPECT_EQ(shown(), view("0.9.0", "manual"));
    const test::RecordingNotifications::Sent manual{app::LauncherUpdate{"0.9.0", true}, "", false};
    EXPECT_EQ(notifications(), std::vector{manual});
    EXPECT_EQ(notified_on_disk(), "0.9.0");
    EXPECT_EQ(overviews(), 1U);

    cycle();
    EXPECT_EQ(notifications().size(), 1U) << "the same version again";
    EXPECT_EQ(overviews(), 1U) << "the page already shows it";

    // The next start knows it already announced 0.9.0.
    start(*core::load_state(test().app->paths.state_file));
    EXPECT_EQ(shown(), std::nullopt);
    cycle();
    EXPECT_EQ(shown(), view("0.9.0", "manual"));
    EXPECT_TRUE(notifications().empty());

    // A later version is announced in its turn.
    feed(R"({"version":"0.9.1"})");
    cycle();
    EXPECT_EQ(notifications().size(), 1U);
    EXPECT_EQ(notified_on_disk(), "0.9.1");
}

TEST_F(LauncherUpdate, AFeedWithNothingNewerChangesNothing) {
    for (const char* body : {R"({"version":"0.8.0"})", R"({"version":"0.7.9"})",
                             R"({"version":"zero"})", "not json", R"({"version":9})"}) {
        feed(body);
        const auto found = check_launcher_update(*test().app, inputs);
        ASSERT_TRUE(found.has_value()) << body << ": " << found.error();
        EXPECT_FALSE(found->has_value()) << body;
        cycle();
        EXPECT_EQ(shown(), std::nullopt) << body;
    }
    EXPECT_TRUE(notifications().empty());
    EXPECT_FALSE(test().app->state.with(
        [](const auto& s) { return s.settings.launcher_notified_version.has_value(); }));
}

TEST_F(LauncherUpdate, AFailedCheckKeepsWhatWasShown) {
    feed(R"({"version":"0.9.0"})");
    cycle();
    feed("{}", 503);
    EXPECT_EQ(check_launcher_update(*test().app, inputs),
              tl::unexpected(std::string("latest.json: 503 Service Unavailable")));
    cycle();
    EXPECT_EQ(shown(), view("0.9.0", "manual"));
    EXPECT_EQ(notifications().size(), 1U);
}

TEST_F(LauncherUpdate, TheFacilityRoadAnnouncesAnUpdateThatCanBeInstalled) {
    as_appimage();
    publish();
    cycle();
    EXPECT_EQ(shown(), view("0.9.0", "available"));
    const test::RecordingNotifications::Sent available{app::LauncherUpdate{"0.9.0", false}, "",
                                                       false};
    EXPECT_EQ(notifications(), std::vector{available});
}

TEST_F(LauncherUpdate, TheFacilityRoadRefusesASignatureOfAnotherVersion) {
    as_appimage();
    publish("version:0.8.5");
    EXPECT_EQ(check_launcher_update(*test().app, inputs),
              tl::unexpected(
                  std::string("aggiornamento rifiutato: annunciata la 0.9.0, firmata la 0.8.5")));
    cycle();
    EXPECT_EQ(shown(), std::nullopt);
    EXPECT_TRUE(notifications().empty());
}

TEST_F(LauncherUpdate, UpdateLauncherInstallsAndRestartsIntoTheNewFile) {
    as_appimage();
    publish();
    cycle();
    const auto answer = update();
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(sandbox().read("apps/Vestrilo.AppImage"), new_package);
    const test::FakeDesktop::Request restart{"restart", appimage.string(), false};
    EXPECT_EQ(test().desktop->requests(), std::vector{restart});
    EXPECT_EQ(shown(), view("0.9.0", "installing")) << "the new process starts with none";
}

TEST_F(LauncherUpdate, UpdateLauncherFailuresShowTheErrorWithThePreviousVersion) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"not an AppImage", [] {}, "aggiornamenti spenti in questa build"},
        {"nothing newer",
         [&] {
             as_appimage();
             feed(R"({"version":"0.8.0","url":"http://127.0.0.1:1/x","signature":"s"})");
         },
         "nessuna versione nuova"},
        {"a signature of another version",
         [&] {
             as_appimage();
             publish("version:0.8.5");
         },
         "aggiornamento rifiutato: annunciata la 0.9.0, firmata la 0.8.5"},
        {"a download that fails",
         [&] {
             as_appimage();
             publish();
             server.route("GET", std::string(kPackagePath), HttpResponse::status_only(404));
         },
         "download: 404 Not Found"},
    };
    for (const auto& c : cases) {
        start(test::empty_state());
        inputs.environment = &system_environment();
        c.arrange();
        test().app->launcher_update.with([](auto& v) { v = view("0.9.0", "manual"); });
        EXPECT_EQ(update(), tl::unexpected(core::CommandError{"launcher_update", c.failure}))
            << c.name;
        EXPECT_EQ(shown(), view("0.9.0", "error", c.failure)) << c.name;
        EXPECT_EQ(overviews(), 2U) << c.name << ": installing, then the error";
        EXPECT_EQ(sandbox().read("apps/Vestrilo.AppImage"), old_package) << c.name;
        EXPECT_EQ(sandbox().list("apps"), std::vector<std::string>{"Vestrilo.AppImage"});
    }
    // Before any check found anything, the version shown stays empty.
    start(test::empty_state());
    inputs.environment = &environment;
    environment.variables.clear();
    EXPECT_FALSE(update().has_value());
    EXPECT_EQ(shown(), view("", "error", "aggiornamenti spenti in questa build"));
}

TEST_F(LauncherUpdate, UpdateLauncherIsRefusedWhileAGameRuns) {
    as_appimage();
    publish();
    test::Game game(sandbox().mkdir("game"));
    test().app->running_games.insert("gioco", core::ChildProcess(game.pid()));
    EXPECT_EQ(update(), tl::unexpected(core::CommandError{"running", "il gioco e' in esecuzione"}));
    EXPECT_EQ(shown(), std::nullopt);
    EXPECT_EQ(overviews(), 0U);
    EXPECT_EQ(server.count(std::string(kFeedPath)), 0U);
    game.end();
}

// One install at a time: a second call is refused while the first downloads, and the periodic
// check stays away from the facility until the install is over.
TEST_F(LauncherUpdate, OnlyOneUpdateRunsAndThePeriodicCheckWaitsItsTurn) {
    as_appimage();
    publish();
    auto held = std::make_shared<test::Gate>();
    server.route("GET", std::string(kPackagePath),
                 HttpResponse::bytes(new_package).stall_body_at(4, held));
    auto first = std::async(std::launch::async, [this] { return update(); });
    ASSERT_TRUE(held->wait_until_reached(1));

    EXPECT_EQ(update(), tl::unexpected(core::CommandError{
                            "launcher_update", "aggiornamento del launcher gia' in corso"}));
    const std::size_t feed_reads = server.count(std::string(kFeedPath));
    cycle();
    EXPECT_EQ(server.count(std::string(kFeedPath)), feed_reads) << "no check beside the install";
    EXPECT_EQ(shown(), view("", "installing"));

    held->open();
    const auto answer = first.get();
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(sandbox().read("apps/Vestrilo.AppImage"), new_package);

    // Once the install is over, a check runs again and the next call is let in.
    cycle();
    EXPECT_EQ(server.count(std::string(kFeedPath)), feed_reads + 1);
}

TEST_F(LauncherUpdate, TheDispatcherAnswersWithTheCommandsFailure) {
    // The test process is no AppImage, and the program's inputs say so.
    EXPECT_EQ(only_answer("update_launcher"),
              rejected_code("launcher_update", "aggiornamenti spenti in questa build"));
}

// The task waits 20 s, then checks every 6 hours.
TEST_F(LauncherUpdate, TheTaskWaitsTwentySecondsThenSixHours) {
    class CountingWaiter final : public Waiter {
      public:
        bool wait(std::chrono::milliseconds duration, base::runtime::Notify&,
                  const base::runtime::CancelToken&) override {
            waits.push_back(duration);
            if (waits.size() == 3) source.cancel();
            return false;
        }
        std::vector<std::chrono::milliseconds> waits;
        base::runtime::CancelSource source;
    } waiter;
    feed(R"({"version":"0.9.0"})");
    run_launcher_updates(*test().app, *test().desktop, inputs, waiter, waiter.source.token());
    EXPECT_EQ(waiter.waits,
              (std::vector<std::chrono::milliseconds>{
                  std::chrono::seconds(20), std::chrono::hours(6), std::chrono::hours(6)}));
    EXPECT_EQ(server.count(std::string(kFeedPath)), 2U);
    EXPECT_EQ(notifications().size(), 1U);
}

}  // namespace
}  // namespace vestrilo::app
