/*
 * Queues updates for games that have one waiting, when automatic updates are allowed at that
 * moment. The games are picked from one overview, then queued one by one and marked as automatic.
 */
#include "vestrilo/app/auto_updates.hpp"

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "vestrilo/app/build_overview.hpp"
#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

namespace {

bool has_update_waiting(const std::optional<core::GameStatus>& status) {
    return status && (std::holds_alternative<core::game_status::UpdateAvailable>(*status) ||
                      std::holds_alternative<core::game_status::PendingSwitch>(*status));
}

bool lasting_failure(const std::optional<core::CommandError>& error) {
    return error &&
           std::ranges::find(kNoAutoRetryCodes, error->code) != std::end(kNoAutoRetryCodes);
}

}  // namespace

// An error whose code is not in `kNoAutoRetryCodes` does not hold a game back, so its update is
// tried again.
bool skips_auto_update(const core::GameView& game) {
    return !has_update_waiting(game.status) || game.running || game.job.has_value() ||
           lasting_failure(game.error) || game.paused.has_value();
}

void schedule_auto_updates(App& app, Desktop& desktop) {
    if (!auto_update_allowed_now(app)) return;
    std::vector<std::string> chosen;
    for (const auto& game : build_overview(app).games) {
        if (!skips_auto_update(game)) chosen.push_back(game.slug);
    }
    // The result of queueing is dropped, so a game that cannot be queued does not stop those after
    // it.
    for (const auto& slug : chosen) {
        (void)app.links.jobs->enqueue_job(app, desktop, slug);
        app.links.jobs->set_queue_auto(app, slug, true);
    }
}

}  // namespace vestrilo::app
