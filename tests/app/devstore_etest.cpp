// The launcher against the development store, end to end, as a person would use it: the real
// launcher in the real window signs in through the store's own sign-in page (a browser stand-in
// fills in the demo account's name and password), the library shows the demo games, and the
// page's commands install a game (its progress events arriving), pause and resume it, play it
// (the session booked and its achievement delivered to the store), cancel another and uninstall
// them, each against the store's real HTTP: account service, store
// API and content network.
//
// The store is the real program (tools/devstore) with a data folder of its own, started by this
// test on a free port; the games are the demo builds the build published and signed with this
// build tree's studio key, which this launcher trusts. The browser is a small script around
// curl (data/devstore-browser.sh) that loads the sign-in page, submits its form and follows the
// redirect to the launcher.
// The keyring is a real gnome-keyring daemon on the bus of tests/support/with-desktop. The
// launcher runs in a process of its own: this program runs itself again with the store's
// address in kStoreVariable; without that variable the phase is skipped.
#include <gtest/gtest.h>

#if defined(VESTRILO_LAUNCHER_BINARY) && defined(VESTRILO_DEVSTORE_PROGRAM)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <vestrilo/app/paths.hpp>
#include <vestrilo/app/startup.hpp>
#include <vestrilo/core/config.hpp>

#include "app/devstore_harness.hpp"
#include "app/launcher_harness.hpp"
#include "support/desktop_session.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;
namespace testing = shell::testing;
using test::launcher::Answers;
using test::launcher::click;
using test::launcher::eventually;
using test::launcher::save_screen;
using namespace test::devstore;

// The progress deliveries the store took (its log has one line per request).
int deliveries(const std::string& log) {
    int count = 0;
    for (auto at = log.find("POST /v1/me/progress 204\n"); at != std::string::npos;
         at = log.find("POST /v1/me/progress 204\n", at + 1)) {
        ++count;
    }
    return count;
}

// Whether the store's "progress.json" has `achievement` of `slug` unlocked for some account.
bool unlocked(const nlohmann::json& progress, const std::string& slug,
              const std::string& achievement) {
    if (!progress.is_object()) return false;
    for (const auto& [account, products] : progress.items()) {
        const auto game = products.find(slug);
        if (game == products.end() || !game->is_object()) continue;
        const auto unlocks = game->find("unlocked");
        if (unlocks != game->end() && unlocks->is_object() && unlocks->contains(achievement)) {
            return true;
        }
    }
    return false;
}

TEST(DevStoreEndToEnd, SignInInstallPauseResumePlayCancelUninstall) {
    if (store_origin()) GTEST_SKIP() << "this process runs the launcher";
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const test::Sandbox sandbox;
    const Store store(sandbox.path("store"), sandbox.path("store.log"));
    ASSERT_FALSE(store.origin().empty()) << "the development store did not start";

    const int log_fd =
        ::open(sandbox.path("keyring.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(log_fd, 0);
    test::desktop_session::Keyring keyring(log_fd, sandbox.path("keyring.log").string());
    keyring.start();
    ASSERT_FALSE(HasFatalFailure());
    // The browser of data/devstore-browser.sh, which signs in as a person would.
    test::launcher::register_browser(home, fs::path(VESTRILO_TEST_DATA) / "devstore-browser.sh");

    const auto program = fs::read_symlink("/proc/self/exe").string();
    auto ended =
        test::launcher::run_program(program, {"--gtest_filter=DevStorePhase.*"},
                                    {std::string(kStoreVariable) + "=" + store.origin()},
                                    sandbox.path("launcher.err"), sandbox.path("launcher.out"));
    std::ostringstream output;
    output << std::ifstream(sandbox.path("launcher.out"), std::ios::binary).rdbuf();
    std::ostringstream log;
    log << std::ifstream(sandbox.path("store.log"), std::ios::binary).rdbuf();
    EXPECT_EQ(ended.status, 0) << ended.error_output << output.str() << "\nstore:\n" << log.str();
    // The resumed download asked only for the rest of its object: a partial answer.
    EXPECT_NE(log.str().find(" 206\n"), std::string::npos) << log.str();
    // The played session's achievement reached the store, in one delivery.
    EXPECT_EQ(deliveries(log.str()), 1) << log.str();
    const auto progress = nlohmann::json::parse(
        std::ifstream(sandbox.path("store/progress.json"), std::ios::binary), nullptr, false);
    EXPECT_TRUE(unlocked(progress, "lanterna", "FIRST_LIGHT")) << progress.dump();
    keyring.stop();
    ::close(log_fd);
}

// The store as a user reaches it: the search box finds a demo game by the start of its name,
// and its suggestion opens the game's product page. The page then goes back to the library.
void search_opens_product(shell::Handle& handle) {
    ASSERT_TRUE(click(handle, "document.querySelectorAll('.side .item')[1]"));
    ASSERT_TRUE(eventually(handle, "document.querySelector('.store .search input') !== null"));
    ASSERT_EQ(
        testing::evaluate(handle,
                          "(() => { const f = document.querySelector('.store .search input'); "
                          "f.focus(); f.value = 'orb'; f.dispatchEvent(new Event('input', "
                          "{bubbles: true})); return true; })()"),
        "true");
    const std::string orbita =
        "[...document.querySelectorAll('.search .opt.product')].find((o) => "
        "o.querySelector('.title').textContent === 'Orbita')";
    EXPECT_TRUE(eventually(handle, orbita + " !== undefined")) << "no suggestion of Orbita";
    save_screen(handle, "devstore-search.png");
    ASSERT_TRUE(click(handle, orbita));
    EXPECT_TRUE(eventually(handle,
                           "(() => { const h = document.querySelector('.product h1'); return !!h "
                           "&& (h.textContent === 'Orbita' || h.querySelector('img')?.alt === "
                           "'Orbita'); })()"))
        << "the product page of Orbita did not open";
    EXPECT_TRUE(eventually(handle, pictures_drawn(".product h1.logo img")))
        << "the product page shows no logo of Orbita";
    // The trailer plays from the launcher's loopback video server.
    EXPECT_TRUE(eventually(handle,
                           "(() => { const v = document.querySelector('.product video'); return "
                           "!!v && v.src.startsWith(window.__VESTRILO__.videoBase) && "
                           "v.currentTime > 0.3; })()"))
        << "the trailer of Orbita does not play: "
        << testing::evaluate(handle,
                             "(() => { const v = document.querySelector('.product video'); return "
                             "v ? JSON.stringify([v.src, v.currentTime, v.paused, v.readyState, "
                             "v.networkState, String(v.error?.message)]) : 'no video'; })()")
               .value_or("?");
    save_screen(handle, "devstore-product.png");
    ASSERT_TRUE(click(handle, "document.querySelectorAll('.side .item')[0]"));
}

// Every section of the sidebar, each saved as a picture to look at: the library, the store, the
// friends, the notifications, the downloads and the settings, with what the store gave them.
void visit_every_section(shell::Handle& handle) {
    const char* const sections[] = {"library",       "store",     "friends",
                                    "notifications", "downloads", "settings"};
    for (std::size_t i = 0; i < std::size(sections); ++i) {
        const std::string item =
            "document.querySelectorAll('.side .list .item')[" + std::to_string(i) + "]";
        ASSERT_TRUE(click(handle, item));
        EXPECT_TRUE(eventually(handle, item + ".classList.contains('on')")) << sections[i];
        save_screen(handle, std::string("devstore-section-") + sections[i] + ".png");
    }
    ASSERT_TRUE(click(handle, "document.querySelectorAll('.side .list .item')[0]"));
}

void install_pause_resume_play_cancel_uninstall(shell::Handle& handle, const Answers& answers) {
    sign_in(handle);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    choose_nickname(handle, "pilota");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // The library sync brings the demo games, owned and not installed.
    for (const char* slug : {"lanterna", "orbita", "quaderno"}) {
        EXPECT_TRUE(eventually(handle, game_is(slug,
                                               "g.owned && g.status && "
                                               "g.status.state === 'not_installed'")))
            << slug << " is not in the library";
    }
    EXPECT_TRUE(eventually(handle, pictures_drawn(".tile img")))
        << "the library's tiles show no artwork";
    save_screen(handle, "devstore-library.png");
    search_opens_product(handle);

    // Every progress event the page gets, from here on.
    ASSERT_EQ(testing::evaluate(handle,
                                "(window.__progress = [], window.__VESTRILO__.listen('progress', "
                                "(p) => window.__progress.push(p)), true)"),
              "true");

    // Lanterna's 3 MiB under the lowest download limit take about ten seconds: long enough to
    // pause it in the middle of its download.
    const auto limited = ask(handle, invoke("set_settings", "{patch: {download_kbps: 256}}"));
    EXPECT_EQ(limited["settings"]["download_kbps"], 256) << limited.dump();
    EXPECT_EQ(ask(handle, invoke("install", slug_arguments("lanterna"))), nullptr);
    EXPECT_TRUE(eventually(handle,
                           "window.__progress.some((p) => p.slug === 'lanterna' && "
                           "p.phase === 'downloading' && p.done > 0 && p.done < "
                           "p.total)"))
        << "no progress event of the download reached the page";
    EXPECT_EQ(ask(handle, invoke("pause", slug_arguments("lanterna"))), nullptr);
    EXPECT_TRUE(eventually(handle, game_is("lanterna",
                                           "!g.job && g.queued != null && "
                                           "g.paused && g.paused.done > 0 && "
                                           "g.paused.done < g.paused.total")))
        << "the paused download did not keep its bytes";
    save_screen(handle, "devstore-paused.png");

    // Resumed without a limit, the download goes on from its part file to the end.
    EXPECT_EQ(ask(handle, invoke("set_settings",
                                 "{patch: {download_kbps: 0}}"))["settings"]["download_kbps"],
              nullptr);
    EXPECT_EQ(ask(handle, invoke("resume", slug_arguments("lanterna"))), nullptr);
    EXPECT_TRUE(eventually(handle, game_is("lanterna",
                                           "g.status && g.status.state === "
                                           "'up_to_date' && !g.job && g.queued "
                                           "== null")))
        << "lanterna was not installed; answers: " << nlohmann::json(answers.of("resume")).dump();
    EXPECT_TRUE(eventually(handle,
                           "window.__progress.some((p) => p.slug === 'lanterna' && "
                           "p.total > 0 && p.done === p.total)"));
    save_screen(handle, "devstore-installed.png");

    // Play: the game starts from its folder, in a window of its own, and the overview shows it
    // running; it cannot be uninstalled meanwhile. Ended as a session's end would end it, it
    // shows as not running again.
    EXPECT_EQ(ask(handle, invoke("play", slug_arguments("lanterna"))), nullptr);
    EXPECT_TRUE(eventually(handle, game_is("lanterna", "g.running")))
        << "the game did not start; answers: " << nlohmann::json(answers.of("play")).dump();
    EXPECT_EQ(ask(handle, invoke("uninstall", slug_arguments("lanterna")))["failed"]["code"],
              "running");
    const auto game = process_running("/lanterna/app/bin/lanterna");
    ASSERT_TRUE(game.has_value()) << "no process runs the installed game";
    // The game writes its achievement first thing; a SIGTERM before it got that far (a loaded
    // machine) would end it with nothing to book. The file is made before its line is in it.
    const auto journal =
        app_paths(path_roots(system_environment())).journals_dir / "lanterna.progressi.jsonl";
    EXPECT_TRUE(eventually([&] {
        std::ostringstream text;
        text << std::ifstream(journal, std::ios::binary).rdbuf();
        return text.str().find("FIRST_LIGHT") != std::string::npos && text.str().ends_with('\n');
    })) << "the game wrote no progress journal";
    ASSERT_EQ(::kill(*game, SIGTERM), 0);
    EXPECT_TRUE(eventually(handle, game_is("lanterna", "!g.running")));
    // The session watcher books the session: its play time shows, and the achievement the game
    // wrote into its journal is delivered under the session's ticket, which leaves nothing
    // pending in "progressi.json" (the store's side is checked once the launcher has ended).
    EXPECT_TRUE(eventually(handle, game_is("lanterna", "g.playtime && g.playtime.sessions === 1")))
        << "the session was not booked";
    const auto pending_file = app_paths(path_roots(system_environment())).pending_file;
    EXPECT_TRUE(eventually([&] {
        std::ostringstream text;
        text << std::ifstream(pending_file, std::ios::binary).rdbuf();
        return text.str() == R"({"per_account":{}})";
    })) << "the session's progress is still pending";

    visit_every_section(handle);

    // Cancel: the game queued behind another, or already on its way, leaves nothing behind.
    // Its install and its cancel are asked together, so the launcher takes them one right after
    // the other, and under the lowest limit nothing finishes in between: asked one after the
    // other's answer, a small game could be installed whole on a loaded machine before the
    // page got to its cancel.
    EXPECT_EQ(ask(handle, invoke("set_settings",
                                 "{patch: {download_kbps: 256}}"))["settings"]["download_kbps"],
              256);
    EXPECT_EQ(ask(handle, invoke("install", slug_arguments("quaderno")) +
                              ".then(() => Promise.all([window.__VESTRILO__.invoke('install', "
                              "{slug: 'orbita'}), window.__VESTRILO__.invoke('cancel', {slug: "
                              "'orbita'})])).then(() => null)"),
              nullptr);
    EXPECT_EQ(ask(handle, invoke("set_settings",
                                 "{patch: {download_kbps: 0}}"))["settings"]["download_kbps"],
              nullptr);
    EXPECT_TRUE(eventually(handle, game_is("quaderno",
                                           "g.status && g.status.state === "
                                           "'up_to_date' && g.queued == null")));
    EXPECT_TRUE(eventually(handle, game_is("orbita",
                                           "!g.job && g.queued == null && "
                                           "g.status.state === 'not_installed'")))
        << "the cancelled orbita is still there";

    // Uninstall: the installed games go, their folders with them.
    for (const char* slug : {"lanterna", "quaderno"}) {
        EXPECT_EQ(ask(handle, invoke("uninstall", slug_arguments(slug))), nullptr) << slug;
        EXPECT_TRUE(eventually(handle, game_is(slug,
                                               "g.status && g.status.state === "
                                               "'not_installed' && !g.installed_version")))
            << slug << " was not uninstalled";
    }
    save_screen(handle, "devstore-uninstalled.png");
}

TEST(DevStorePhase, InstallsAndUninstallsDemoGames) {
    const auto origin = store_origin();
    if (!origin) GTEST_SKIP() << "a phase of DevStoreEndToEnd, which runs it";
    test::launcher::run_phase(settings_for(*origin), install_pause_resume_play_cancel_uninstall);
}

}  // namespace
}  // namespace vestrilo::app

#else

TEST(DevStoreEndToEnd, NeedsTheProgramAndTheStore) {
    GTEST_SKIP() << "this build has no launcher program or no development store";
}

#endif
