/*
 * Runs setup_with_tasks against sandboxed game folders and a fake desktop, then checks what it
 * leaves on disk, in the app state, in the log and among the desktop requests. Game folders are
 * arranged first, their stale records go into the state handed to make_test_app, and setup then
 * recovers and re-reads each folder before it saves the records. Background tasks come last, so
 * the tests also check that a task already finds the saved state. The order of steps inside each
 * test matters, because setup acts once on whatever the folders and the fake desktop hold at that
 * moment.
 */
#include "vestrilo/app/setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/core/state_file.hpp>
#include <vestrilo/manifest/model.hpp>

#include "app/app_fixture.hpp"
#include "support/sandbox.hpp"
#include "support/signing.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;
namespace log = base::log;
using Request = test::FakeDesktop::Request;

// The installed envelope of `version`; its signature is not checked again once installed.
std::string envelope_of(const std::string& slug, const std::string& version) {
    return manifest::write_signed_manifest(
        {test::manifest_payload({.product = slug, .version = version}), "chiave", "firma"});
}

// The expected size comes from the manifest, not from measuring the folder: the "installed" row
// writes only the 5 bytes of "gioco", yet its record must say 8.
constexpr std::uint64_t kPayloadSize = 5 + 3;  // the two files of manifest_payload()

// A stale record on purpose: version "0.1.0" and size 1 match no envelope used here, so a
// refreshed record can be told from an untouched one. The timestamp is expected back unchanged in
// both cases.
core::GameRecord recorded(const fs::path& dir) {
    return {dir, "0.1.0", 1, "2025-12-01T08:00:00Z"};
}

class Setup : public test::SandboxTest {
  protected:
    // As a member of the derived fixture it is built anew for each test and destroyed before the
    // base part.
    base::runtime::Runtime runtime{test::one_worker()};
};

TEST_F(Setup, BringsEveryGameInLineWithItsFolder) {
    struct Case {
        const char* slug;
        std::function<void(const test::Sandbox&, const std::string& at)> arrange;
        // False means the record must be gone from the state after setup, not merely emptied.
        bool kept;
        std::string version;  // when kept
        std::uint64_t size = 0;
        const char* warning = nullptr;               // the WARN that names this game
        std::vector<std::string> folder_after = {};  // when given, the folder's picture after
    };
    // Rows run together in one state and one setup call, so a game that is dropped or fails to
    // recover must not disturb its neighbours. Where nothing can be re-read but the game stays,
    // the expected version and size are those of recorded().
    const Case cases[] = {
        {"app-gone",
         [](const test::Sandbox& s, const std::string& at) {
             // A manifest alone does not count as installed: without "app" the record is dropped.
             s.write(at + "/manifest.json", envelope_of("app-gone", "2.0.0"));
         },
         false,
         {}},
        {"folder-gone", [](const test::Sandbox&, const std::string&) {}, false, {}},
        {"installed",
         [](const test::Sandbox& s, const std::string& at) {
             s.write(at + "/app/bin/gioco", "gioco");
             s.write(at + "/manifest.json", envelope_of("installed", "2.0.0"));
         },
         true, "2.0.0", kPayloadSize},
        {"unreadable",
         [](const test::Sandbox& s, const std::string& at) {
             // "app" exists, so the game still counts as installed; only its details cannot be
             // read, and the old record stands.
             s.mkdir(at + "/app");
             s.write(at + "/manifest.json", "{not json");
         },
         true, "0.1.0", 1, "manifest installato illeggibile"},
        // A crash after "app" went aside: recovery puts the previous version back first, so
        // the re-read finds it installed.
        {"old-aside",
         [](const test::Sandbox& s, const std::string& at) {
             s.write(at + "/.old/bin/gioco", "gioco");
             s.write(at + "/manifest.json", envelope_of("old-aside", "1.5.0"));
         },
         true,
         "1.5.0",
         kPayloadSize,
         nullptr,
         {"app/", "app/bin/", "app/bin/gioco", "manifest.json"}},
        // A verified build waiting for its switch: recovery makes it live.
        {"switch-due",
         [](const test::Sandbox& s, const std::string& at) {
             // Both versions are complete here. The record must end at 3.0.0, which shows that the
             // switch happens before the manifest is re-read; the other order would give 1.0.0.
             s.write(at + "/app/bin/gioco", "gioco");
             s.write(at + "/manifest.json", envelope_of("switch-due", "1.0.0"));
             s.write(at + "/.staging/bin/gioco", "gioco");
             s.write(at + "/ready.json", envelope_of("switch-due", "3.0.0"));
         },
         true, "3.0.0", kPayloadSize},
        // ".old" cannot go back: a dangling link holds the name "app". The folder shows
        // nothing installed, yet the game stays for the next start to retry.
        {"stuck-old",
         [](const test::Sandbox& s, const std::string& at) {
             s.write(at + "/.old/bin/gioco", "gioco");
             s.write(at + "/manifest.json", envelope_of("stuck-old", "1.0.0"));
             // The link's target is never created, so a check that follows links sees no "app"
             // although the name is taken.
             fs::create_symlink(s.path(at + "/nowhere"), s.path(at + "/app"));
         },
         true,
         "0.1.0",
         1,
         "recupero rimandato",
         {".old/", ".old/bin/", ".old/bin/gioco", "app", "manifest.json"}},
    };

    core::State state = test::empty_state();
    for (const auto& c : cases) {
        const std::string at = std::string("games/") + c.slug;
        c.arrange(sandbox(), at);
        state.games[c.slug] = recorded(sandbox().path(at));
    }
    auto fixture = test::make_test_app(sandbox(), state);

    // Must be alive before setup runs, since the warnings checked below are logged during that
    // call.
    const log::Capture capture;
    // The empty task list keeps background work from touching the records while they are compared.
    ASSERT_TRUE(setup_with_tasks(fixture->app, fixture->desktop, runtime, {}).has_value());

    // The lambda returns by value, so this is a copy that stays valid after with() returns.
    const auto games = fixture->app->state.with([](const core::State& s) { return s.games; });
    const auto saved = core::load_state(fixture->app->paths.state_file);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->games, games) << "the refreshed records are saved";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slug);
        const std::string at = std::string("games/") + c.slug;
        const auto found = games.find(c.slug);
        // Stops the test on a mismatch, so the dereference below is reached only when the game was
        // found.
        ASSERT_EQ(found != games.end(), c.kept);
        if (c.kept) {
            const core::GameRecord want{sandbox().path(at), c.version, c.size,
                                        "2025-12-01T08:00:00Z"};
            EXPECT_EQ(found->second, want);
        }
        // An empty list means the row does not check its folder, not that the folder must be
        // empty.
        if (!c.folder_after.empty()) {
            EXPECT_EQ(sandbox().list(at), c.folder_after);
        }
    }
    // Each WARN names the game it is about, and the game of no other row.
    EXPECT_EQ(capture.field_of("manifest installato illeggibile", "s"), "unreadable");
    EXPECT_EQ(capture.field_of("recupero rimandato", "dir"),
              sandbox().path("games/stuck-old").string());
    EXPECT_TRUE(capture.field_of("recupero rimandato", "error")
                    ->starts_with("ripristino della versione precedente: "));
    // Exactly two rows may warn, "unreadable" and "stuck-old". Counting catches an extra warning
    // from a row that should be silent, which the lookups above would miss.
    std::size_t warnings = 0;
    for (const auto& record : capture.records()) {
        if (record.level == log::Level::warn && record.target == "vestrilo_launcher_lib::setup") {
            ++warnings;
        }
    }
    EXPECT_EQ(warnings, 2U);
}

TEST_F(Setup, AGameModeSessionAsksForAFullscreenMainWindow) {
    struct Case {
        const char* name;
        bool game_mode;
        std::vector<std::string> windows;
        std::vector<Request> requests;
    };
    // The last row expects the request even with no window listed: setup asks by name and does not
    // look for the window first.
    const Case cases[] = {
        {"desktop session", false, {"main"}, {}},
        {"game mode", true, {"main"}, {{"fullscreen", "main", true}}},
        {"game mode, no window yet", true, {}, {{"fullscreen", "main", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sandbox and app per row, so requests from one row cannot show up in the next.
        const test::Sandbox sandbox;
        auto fixture = test::make_test_app(sandbox, test::empty_state(), nullptr,
                                           {.steam_deck = false, .game_mode = c.game_mode});
        fixture->desktop->windows = c.windows;
        EXPECT_TRUE(setup_with_tasks(fixture->app, fixture->desktop, runtime, {}).has_value());
        EXPECT_EQ(fixture->desktop->requests(), c.requests);
    }
}

TEST_F(Setup, SpawnsEachTaskWithItsOwnHandlesAfterTheStateIsSaved) {
    sandbox().write("games/installed/app/bin/gioco", "gioco");
    sandbox().write("games/installed/manifest.json", envelope_of("installed", "2.0.0"));
    core::State state = test::empty_state();
    state.games["installed"] = recorded(sandbox().path("games/installed"));
    auto fixture = test::make_test_app(sandbox(), state);

    struct Seen {
        bool same_app = false;
        bool same_desktop = false;
        bool same_runtime = false;
        // Stays empty when the file cannot be loaded or lacks the game, and the final comparison
        // then fails.
        std::optional<std::string> saved_version;  // in "state.json" when the task began
    };
    std::mutex mutex;
    std::map<std::string, Seen> seen;
    std::promise<void> first_ran, second_ran;
    auto recorder = [&](std::string name, std::promise<void>& ran) {
        // The name is copied because the returned lambda outlives this call; the promise is
        // reached by reference, so the caller's own object is fulfilled.
        return [&, name](std::shared_ptr<App> app, std::shared_ptr<Desktop> desktop,
                         base::runtime::Runtime& rt) {
            Seen s{app == fixture->app, desktop == fixture->desktop, &rt == &runtime, {}};
            // Reads the file rather than the state in memory, which could be refreshed before it
            // is saved. Finding "2.0.0" instead of the recorded "0.1.0" proves the save came
            // first.
            if (auto saved = core::load_state(app->paths.state_file); saved) {
                if (auto game = saved->games.find("installed"); game != saved->games.end())
                    s.saved_version = game->second.version;
            }
            {
                const std::lock_guard lock(mutex);
                seen[name] = s;
            }
            // Comes after the result is stored and the lock released, so a woken test thread finds
            // the entry in place.
            ran.set_value();
        };
    };
    const BackgroundTask tasks[] = {
        {"vl-first", recorder("first", first_ran)},
        {"vl-second", recorder("second", second_ran)},
    };
    ASSERT_TRUE(setup_with_tasks(fixture->app, fixture->desktop, runtime, tasks).has_value());
    first_ran.get_future().wait();
    second_ran.get_future().wait();

    const std::lock_guard lock(mutex);
    for (const char* name : {"first", "second"}) {
        SCOPED_TRACE(name);
        // Checked first because operator[] would insert a default entry for a missing name.
        ASSERT_TRUE(seen.contains(name));
        EXPECT_TRUE(seen[name].same_app);
        EXPECT_TRUE(seen[name].same_desktop);
        EXPECT_TRUE(seen[name].same_runtime);
        EXPECT_EQ(seen[name].saved_version, "2.0.0");
    }
}

TEST(SetupTasks, TheSixTasksStartInTheirOrder) {
    const auto tasks = background_tasks();
    std::vector<std::string> names;
    for (const auto& task : tasks) {
        names.emplace_back(task.name);
        // Only tests that a callable is present; the bodies are not run.
        EXPECT_TRUE(static_cast<bool>(task.body)) << task.name;
    }
    // Vector equality compares positions too, so a swapped, missing or added task fails.
    EXPECT_EQ(names, (std::vector<std::string>{"startup_task", "launcher_update", "social_pulse",
                                               "news_task", "session_watch", "telemetry_flush"}));
}

}  // namespace
}  // namespace vestrilo::app
