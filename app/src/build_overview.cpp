#include "vestrilo/app/build_overview.hpp"

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include <vestrilo/core/config.hpp>
#include <vestrilo/core/overview_build.hpp>

namespace vestrilo::app {

core::Overview build_overview(App& app) {
    const core::State state = app.state.with([](const core::State& s) { return s; });

    const auto jobs = app.jobs.lock();
    const auto releases = app.latest_releases.lock();
    const auto errors = app.job_errors.lock();
    const std::function<bool(std::string_view)> is_running = [&app](std::string_view slug) {
        return app.running_games.is_running(slug);
    };
    const std::function<std::optional<core::SaveAlert>(std::string_view)> save_alert =
        [&app](std::string_view slug) {
            return app.save_alerts.with([slug](const core::SlugMap<core::SaveAlert>& alerts)
                                            -> std::optional<core::SaveAlert> {
                if (const auto* alert = core::find_slug(alerts, slug)) return *alert;
                return std::nullopt;
            });
        };
    std::vector<core::GameView> games = core::overview_games(
        {state, app.paths.games_dir, *jobs, *releases, *errors, is_running, save_alert});

    core::OverviewFrame frame;
    frame.platform = app.config.platform;
    frame.online = app.online.load();
    const auto sign_in = app.sign_in.lock();
    frame.sign_in = *sign_in;
    const auto launcher_update = app.launcher_update.lock();
    frame.launcher_update = *launcher_update;
    frame.launcher_obsoleto = core::min_launcher_version();
    frame.keychain_ok = app.session->keychain_ok();
    const auto news = app.news.lock();
    frame.news = &*news;
    frame.sessione = app.links.sessione;
    return core::complete_overview(state, app.paths.games_dir, std::move(games), frame);
}

}  // namespace vestrilo::app
