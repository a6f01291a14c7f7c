#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <vestrilo/app/build_overview.hpp>
#include <vestrilo/base/time.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/overview.hpp>

#include "app_fixture.hpp"
#include "support/sandbox.hpp"
#include "support/signing.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;

std::string read_data(const char* name) {
    std::ifstream in(std::string(VESTRILO_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

manifest::Manifest manifest_of(const std::string& product, const std::string& version) {
    return manifest::read_manifest(test::manifest_payload({.product = product, .version = version}))
        .value();
}

void install(test::Sandbox& sandbox, const std::string& folder, const std::string& product,
             const std::string& version) {
    sandbox.mkdir(folder + "/app/bin");
    sandbox.write(
        folder + "/manifest.json",
        manifest::write_signed_manifest(
            {test::manifest_payload({.product = product, .version = version}), "k", "s"}));
}

// A library game that is installed, has an update, a running job and a save alert; a paused
// download of another; a library entry with a bad slug; an installed game outside the library
// with a failed job; play time, news, preferences, a launcher update and a demanded version.
core::State rich_state(const test::Sandbox& sandbox) {
    core::State state = test::empty_state();
    auto& settings = state.settings;
    settings.lang = "it";
    settings.library_dir = sandbox.path("lib");
    settings.telemetry = true;
    settings.telemetry_version = "privacy-2026-11-06";
    settings.download_kbps = 5000;
    settings.update_window = core::Finestra{22, 6};
    settings.news_read_at = "2026-01-10T12:00:00+02:00";

    core::ProductInfo card;
    card.slug = "gioco-uno";
    card.title = "Gioco Uno";
    card.tagline = "Un'avventura \"vera\"";
    card.cover = core::Media{"https://cdn.example/cover.png", 600, 900, std::nullopt};
    card.is_free = true;
    state.library = {core::LibraryEntry{"gioco-uno", "Gioco Uno", card},
                     core::LibraryEntry{"gioco-due", "Gioco Due", std::nullopt},
                     core::LibraryEntry{"Gioco_Errato", "Gioco errato", std::nullopt}};
    state.library_owner = "sub-1";
    state.account = core::Account{"Ada", "ada@example.com", "sub-1"};
    state.prefs_owner = "sub-1";
    state.library_prefs.hidden = {"gioco-due"};
    state.library_prefs.collections = {{"Preferiti", {"gioco-uno"}}};

    state.games["gioco-uno"] =
        core::GameRecord{sandbox.path("lib/gioco-uno"), "1.0.0", 8, "2026-01-05T10:00:00Z"};
    state.games["extra-gioco"] =
        core::GameRecord{sandbox.path("altrove/extra-gioco"), "3.0.0", 8, "2026-01-06T10:00:00Z"};
    state.queue = {core::QueueEntry{"gioco-due", true, 100, false},
                   core::QueueEntry{"gioco-uno", false, 0, true}};
    state.playtime["gioco-uno"] = core::Playtime{3600, 4, "2026-01-09T21:00:00Z"};
    return state;
}

class OverviewGolden : public test::SandboxTest {};

TEST_F(OverviewGolden, ARichFixtureWritesTheCompactGoldenBytes) {
    install(sandbox(), "lib/gioco-uno", "gioco-uno", "1.0.0");
    install(sandbox(), "altrove/extra-gioco", "extra-gioco", "3.0.0");
    sandbox().write("lib/gioco-due/.cache/" + std::string(64, 'a') + ".part", std::string(40, 'x'));

    auto test = test::make_test_app(sandbox(), rich_state(sandbox()), nullptr,
                                    core::Sessione{.steam_deck = true, .game_mode = false});
    App& app = *test->app;
    app.online.store(true);
    app.sign_in.with([](core::SignIn& s) {
        s = {core::SignInState::online, "ada@example.com", "Ada", false};
    });
    app.jobs.with([](core::JobsMap& jobs) {
        jobs["gioco-uno"].progress = {512, 2048, core::JobPhase::downloading};
    });
    app.latest_releases.with([](core::LatestReleases& releases) {
        auto update = manifest_of("gioco-uno", "1.1.0");
        update.files[1].sha256 = test::sha256_hex_of("nuovo pak");
        update.files[1].size = 9;
        releases["gioco-uno"] = core::ResolvedRelease{update, std::string(64, 'b'), std::nullopt,
                                                      core::DownloadSource::api};
        releases["gioco-due"] =
            core::ResolvedRelease{manifest_of("gioco-due", "2.0.0"), std::string(64, 'c'),
                                  std::nullopt, core::DownloadSource::cdn};
    });
    app.job_errors.with([](core::JobErrors& errors) {
        errors["extra-gioco"] =
            core::CommandError{"verification", "verifica non riuscita: firma non valida"};
    });
    app.save_alerts.with([](core::SlugMap<core::SaveAlert>& alerts) {
        alerts["gioco-uno"] = core::SaveAlert::conflict;
    });
    app.launcher_update.with([](auto& update) {
        update = core::LauncherUpdateView{"0.9.0", "available", std::nullopt};
    });
    app.news.with([](std::vector<core::NewsItem>& news) {
        const auto at = [](const char* text) {
            return *base::time::parse_rfc3339(text);
        };
        news = {{"patch-2", "Patch 2", "patch", "Gioco Uno", at("2026-01-11T08:00:00Z")},
                {"evento", "Evento", "event", std::nullopt, at("2026-01-10T12:30:00+02:00")},
                {"patch-1", "Patch 1", "patch", "Gioco Uno", at("2026-01-10T10:00:00Z")}};
    });
    core::record_required_launcher_version("0.9.0");

    const auto text = core::serialize_overview(build_overview(app));
    ASSERT_TRUE(text.has_value()) << text.error();
    // The sandbox's own folder differs between runs; the golden file names it {root}.
    const std::string shown = replace_all(*text, sandbox().root().string(), "{root}");
    const std::string golden = read_data("overview_rich.json");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(shown, golden);
}

}  // namespace
}  // namespace vestrilo::app
