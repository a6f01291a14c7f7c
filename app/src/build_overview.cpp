#include "vestrilo/app/build_overview.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <vestrilo/core/config.hpp>
#include <vestrilo/core/overview_build.hpp>

namespace vestrilo::app {

core::Overview build_overview(App& app, std::uint64_t* order) {
    core::OverviewFrame frame;
    frame.platform = app.config.platform;
    frame.online = app.online.load();
    frame.sign_in = *app.sign_in.lock();
    frame.launcher_update = *app.launcher_update.lock();
    frame.launcher_obsoleto = core::min_launcher_version();
    frame.keychain_ok = app.session->keychain_ok();
    frame.sessione = app.links.sessione;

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

    // The state is read in place rather than copied, and the locks are held only while nothing
    // is read from the disk: what the games still need from it is read once they are free.
    core::PendingReads pending;
    core::Overview overview = [&] {
        const auto state = app.state.lock();
        const auto jobs = app.jobs.lock();
        const auto releases = app.latest_releases.lock();
        const auto errors = app.job_errors.lock();
        std::vector<core::GameView> games = core::overview_games(
            {*state, app.paths.games_dir, *jobs, *releases, *errors, is_running, save_alert},
            pending);
        // Numbered while the record is held, so that the numbers follow its changes.
        const std::uint64_t number = ++app.overview_order.next;
        if (order != nullptr) *order = number;
        return core::complete_overview(*state, app.paths.games_dir, std::move(games), frame);
    }();
    core::read_pending(overview.games, pending);

    // Taken without the state: marking the news read holds the news while it takes the state.
    const auto news = app.news.lock();
    overview.news_unread = core::unread_news_count(*news, overview.settings.news_read_at);
    return overview;
}

tl::expected<std::string, std::string> overview_text(App& app, std::uint64_t* order) {
    return app.overview_texts.serialize(build_overview(app, order));
}

void emit_built_overview(App& app, EventSink& events, std::uint64_t order, std::string_view text) {
    OverviewOrder& sent = app.overview_order;
    const std::lock_guard hold(sent.sending);
    if (order < sent.last_sent) return;
    sent.last_sent = order;
    events.emit("overview", text);
}

}  // namespace vestrilo::app
