// The library commands: the page's refresh, adding a product to the account, and the install
// queue's install, resume, uninstall and dismissal of a failure (commands.hpp).
//
// Threads. `install`, `resume` and `dismiss_error` run inline on the main thread: they only
// queue, mark or forget, and the runner they may start works on its own task. `refresh`,
// `get_game` and `uninstall` are futures: they wait on the network or, for `uninstall`, on the
// end of the product's runner, which may take as long as its current request.
//
// Why `uninstall` waits. A stop only fires the job's token and returns. The runner may be in
// the middle of writing a file, discarding its partial download after the cancel, or recording
// an install it had just finished (the `GameRecord`, the anti-rollback floor). Removing the
// folder under it would leave files written after the removal, or a record of a game that is
// no longer there; so nothing is removed until the runner has returned (job_runners.hpp).
#include <optional>
#include <string>
#include <utility>

#include <vestrilo/core/api.hpp>
#include <vestrilo/core/game_folder.hpp>
#include <vestrilo/core/http.hpp>

#include "vestrilo/app/build_overview.hpp"
#include "vestrilo/app/commands.hpp"
#include "vestrilo/app/helpers.hpp"
#include "vestrilo/app/job_queue.hpp"

namespace vestrilo::app {

namespace {

CommandResult failed(core::Error&& error) {
    return tl::unexpected(core::command_error_from(std::move(error)));
}

// The product queued and its entry marked as the user's: what `install` and `resume` share.
CommandResult queue_for_user(CommandContext& context, const std::string& slug) {
    App& app = *context.app;
    if (auto queued = app.links.jobs->enqueue_job(app, *context.desktop, slug); !queued) {
        return tl::unexpected(std::move(queued.error()));
    }
    app.links.jobs->set_queue_auto(app, slug, false);
    return json_null();
}

}  // namespace

CommandResult refresh(CommandContext& context) {
    App& app = *context.app;
    app.links.library->sync_library(app, *context.desktop);
    app.links.jobs->schedule_auto_updates(app, *context.desktop);
    return answer_overview(app);
}

CommandResult get_game(CommandContext& context, const std::string& slug) {
    App& app = *context.app;
    if (auto checked = check_product_slug(slug); !checked)
        return failed(std::move(checked.error()));
    auto token = app.session->valid_access_token();
    if (!token) return failed(std::move(token.error()));
    // The grant's reply says nothing the launcher needs beyond its status.
    auto granted = core::api_request(app.api, core::http::Method::post, "/v1/me/library/" + slug,
                                     *token, std::nullopt);
    if (!granted) return failed(std::move(granted.error()));
    app.links.library->sync_library(app, *context.desktop);
    if (auto queued = app.links.jobs->enqueue_job(app, *context.desktop, slug); !queued) {
        return tl::unexpected(std::move(queued.error()));
    }
    return json_null();
}

CommandResult install(CommandContext& context, const std::string& slug) {
    return queue_for_user(context, slug);
}

CommandResult resume(CommandContext& context, const std::string& slug) {
    clear_job_error(*context.app, slug);
    return queue_for_user(context, slug);
}

CommandResult uninstall(CommandContext& context, const std::string& slug) {
    App& app = *context.app;
    if (app.running_games.is_running(slug)) return failed(core::Error::running());
    if (auto stopped = app.links.jobs->stop_job(app, *context.desktop, slug, true); !stopped) {
        return tl::unexpected(std::move(stopped.error()));
    }
    wait_job_ended(app, slug);

    auto folder = game_dir(app, slug);
    if (!folder) return failed(std::move(folder.error()));
    const std::optional<std::string> version =
        app.state.with([&](const core::State& state) -> std::optional<std::string> {
            const auto game = state.games.find(slug);
            if (game == state.games.end()) return std::nullopt;
            return game->second.version;
        });
    // Only a folder the launcher recorded as the game's is its to remove whole.
    auto removed =
        version ? core::remove_game_dir(*folder) : core::remove_launcher_entries(*folder);
    if (!removed) return failed(std::move(removed.error()));

    app.state.with([&](core::State& state) { state.games.erase(slug); });
    clear_job_error(app, slug);
    persist_state(app);
    app.links.telemetry->record_event(app, "launcher.uninstall", slug, version, "{}");
    emit_overview(app, *context.desktop);
    return json_null();
}

CommandResult dismiss_error(CommandContext& context, const std::string& slug) {
    clear_job_error(*context.app, slug);
    emit_overview(*context.app, *context.desktop);
    return json_null();
}

}  // namespace vestrilo::app
