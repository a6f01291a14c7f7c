#include "vestrilo/app/setup.hpp"

#include <exception>
#include <filesystem>
#include <set>
#include <utility>

#include <vestrilo/base/log.hpp>
#include <vestrilo/core/game_folder.hpp>
#include <vestrilo/core/install.hpp>

#include "vestrilo/app/aggiornamento.hpp"
#include "vestrilo/app/helpers.hpp"
#include "vestrilo/app/links.hpp"
#include "vestrilo/app/news_task.hpp"
#include "vestrilo/app/session_watcher.hpp"
#include "vestrilo/app/social_pulse.hpp"
#include "vestrilo/app/startup_task.hpp"
#include "vestrilo/app/telemetry.hpp"

namespace vestrilo::app {

namespace log = base::log;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_lib::setup";

// Finishes or rolls back what a crash left in each game's folder. Runs with no lock held: a
// recovery renames and removes whole folders. Returns the slugs whose recovery failed.
std::set<std::string> recover_game_folders(App& app) {
    const auto games = app.state.with([](const core::State& state) { return state.games; });
    std::set<std::string> failed;
    for (const auto& [slug, game] : games) {
        auto recovered = core::recover_game_dir(game.dir, *app.links.machine);
        if (recovered) continue;
        log::warn(kTarget, "recupero rimandato",
                  {log::field("dir", game.dir.string()),
                   log::field("error", core::error_text(recovered.error()))});
        failed.insert(slug);
    }
    return failed;
}

std::uint64_t total_size(const manifest::Manifest& installed) {
    std::uint64_t size = 0;
    for (const auto& file : installed.files)
        size += file.size;
    return size;
}

// Brings each record in line with its folder's installed manifest, under the state lock.
void reread_installed_manifests(App& app, const std::set<std::string>& unrecovered) {
    app.state.with([&](core::State& state) {
        for (auto it = state.games.begin(); it != state.games.end();) {
            auto& [slug, game] = *it;
            auto installed = core::read_installed_manifest(game.dir);
            if (!installed) {
                log::warn(kTarget, "manifest installato illeggibile",
                          {log::field("s", slug),
                           log::field("error", core::error_text(installed.error()))});
                ++it;
            } else if (!*installed) {
                // A folder whose recovery failed may show nothing installed only because its
                // previous version still waits in ".old"; the next start retries it.
                it = unrecovered.contains(slug) ? std::next(it) : state.games.erase(it);
            } else {
                game.version = (*installed)->version;
                game.size = total_size(**installed);
                ++it;
            }
        }
    });
}

}  // namespace

std::vector<BackgroundTask> background_tasks() {
    // The six long-running tasks, in the order they start.
    return {
        {"startup_task", startup_task},
        {"launcher_update", launcher_update_task},
        {"social_pulse", social_pulse_task},
        {"news_task", news_task},
        {"session_watch", watch_game_sessions},
        {"telemetry_flush", telemetry_flush_task},
    };
}

tl::expected<void, std::string> setup_with_tasks(std::shared_ptr<App> app,
                                                 std::shared_ptr<Desktop> desktop,
                                                 base::runtime::Runtime& runtime,
                                                 std::span<const BackgroundTask> tasks) {
    try {
        if (app->links.sessione.game_mode) (void)desktop->set_fullscreen(kMainWindow, true);
        const auto unrecovered = recover_game_folders(*app);
        reread_installed_manifests(*app, unrecovered);
        persist_state(*app);
    } catch (const LockFailure& failure) {
        return tl::unexpected(std::string(failure.what()));
    }
    for (const auto& task : tasks) {
        // A body that holds `runtime` by reference is fine: the program's runtime outlives
        // every task, which ends only with the process.
        (void)base::runtime::spawn_task(task.name,
                                        [body = task.body, app, desktop, &runtime]() mutable {
                                            body(std::move(app), std::move(desktop), runtime);
                                        });
    }
    return {};
}

tl::expected<void, std::string> setup(std::shared_ptr<App> app, std::shared_ptr<Desktop> desktop,
                                      base::runtime::Runtime& runtime) {
    const auto tasks = background_tasks();
    return setup_with_tasks(std::move(app), std::move(desktop), runtime, tasks);
}

}  // namespace vestrilo::app
