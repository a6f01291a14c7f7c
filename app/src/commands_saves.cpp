// The saves commands of a game's saves panel: `saves_status`, `saves_resolve` (which side wins:
// "cloud", "local" or "previous") and `saves_delete`. The dispatcher has checked the account
// and the ownership of the product (their rows' access column); each answers with the game's
// fresh `SaveStatus` (cloud_saves.hpp), computed after its own effects.
//
// `saves_resolve` and `saves_delete` hold the product's guard (save_guards.hpp) while they
// work, so they wait for an upload of the same game in flight, and `saves_resolve` asks
// whether the game runs under it: a restore never runs under a running game, and a game
// started meanwhile waits for the command. The status that closes each command is computed
// after the guard is let go. Every restore keeps the files it replaces as a backup set
// (core/saves_restore.hpp), also for "previous".
#include <string>
#include <utility>

#include <vestrilo/core/command_error.hpp>

#include "vestrilo/app/cloud_saves.hpp"
#include "vestrilo/app/commands.hpp"
#include "vestrilo/app/helpers.hpp"

namespace vestrilo::app {

namespace {

tl::unexpected<core::CommandError> refused(core::Error error) {
    return tl::unexpected(core::command_error_from(std::move(error)));
}

CommandResult answer_status(CommandContext& context, const std::string& slug) {
    return JsonText{
        serialize_save_status(save_status(*context.app, context.runtime.blocking(), slug))};
}

// The installed version the upload reports: the game's install record's, none without one.
std::optional<std::string> installed_version(App& app, const std::string& slug) {
    return app.state.with([&](const core::State& state) -> std::optional<std::string> {
        const auto found = state.games.find(slug);
        if (found == state.games.end()) return std::nullopt;
        return found->second.version;
    });
}

// The choice carried out; the command's error when it failed.
core::Result<void> resolve(App& app, base::runtime::BlockingPool& pool, const std::string& slug,
                           const std::string& choice) {
    if (app.running_games.is_running(slug)) return core::fail(core::Error::running());
    auto token = app.session->valid_access_token();
    if (!token) return core::fail(std::move(token.error()));
    auto cloud = core::fetch_cloud_save(app.api, *token, slug);
    if (!cloud) return core::fail(std::move(cloud.error()));

    if (choice == "local") {
        auto parent = *cloud ? (*cloud)->sha256 : std::string();
        return upload_saves(app, pool, slug, installed_version(app, slug), std::move(parent));
    }
    if ((choice != "cloud" && choice != "previous") || !*cloud) {
        return core::fail(core::Error::not_found("salvataggio nel cloud"));
    }
    if (choice == "cloud") {
        auto restored = restore_cloud_save(app, pool, slug, (*cloud)->sha256, 0);
        if (!restored) return core::fail(std::move(restored.error()));
        record_aligned(app, slug, (*cloud)->sha256, std::move(restored->impronta));
        set_save_alert(app, slug, std::nullopt);
        return {};
    }
    if (!(*cloud)->previous) return core::fail(core::Error::not_found("salvataggio precedente"));
    // Nothing recorded: the restored files count as local changes against the record.
    auto restored = restore_cloud_save(app, pool, slug, (*cloud)->previous->sha256, 1);
    if (!restored) return core::fail(std::move(restored.error()));
    return {};
}

}  // namespace

CommandResult saves_status(CommandContext& context, const std::string& slug) {
    return answer_status(context, slug);
}

CommandResult saves_resolve(CommandContext& context, const std::string& slug,
                            const std::string& choice) {
    App& app = *context.app;
    {
        const auto guard = app.save_guards.hold(slug);
        if (auto done = resolve(app, context.runtime.blocking(), slug, choice); !done) {
            return refused(std::move(done.error()));
        }
    }
    emit_overview(app, *context.desktop);
    return answer_status(context, slug);
}

CommandResult saves_delete(CommandContext& context, const std::string& slug) {
    App& app = *context.app;
    {
        const auto guard = app.save_guards.hold(slug);
        auto token = app.session->valid_access_token();
        if (!token) return refused(std::move(token.error()));
        if (auto deleted = core::delete_cloud_save(app.api, *token, slug); !deleted) {
            return refused(std::move(deleted.error()));
        }
        update_state(app, [&](core::State& state) { state.saves.erase(slug); });
        set_save_alert(app, slug, std::nullopt);
    }
    emit_overview(app, *context.desktop);
    return answer_status(context, slug);
}

}  // namespace vestrilo::app
