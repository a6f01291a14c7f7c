// `play`: starting an installed game. The command refuses a start that cannot or must not
// happen, finishes an interrupted version switch, lets the cloud-save check settle the game's
// saves, prepares what the game is told (launch_preparation.hpp), starts it (core/launch.hpp),
// records "launcher.play" and shows the overview. Everything after the start belongs to the
// session watcher; the command returns as soon as the process runs.
//
// The order of the refusals matters. The slug is checked before it can form a file name or a
// journal path (a recorded folder is used without a check of its own). A game that already
// runs is refused before anything touches it: a version switch, a cloud-save restore or a
// ticket request under a running game would change files or records the game is using.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <variant>

#include <vestrilo/base/log.hpp>
#include <vestrilo/base/slug.hpp>
#include <vestrilo/core/appimage_env.hpp>
#include <vestrilo/core/command_error.hpp>
#include <vestrilo/core/game_folder.hpp>
#include <vestrilo/core/install.hpp>
#include <vestrilo/core/launch.hpp>

#include "vestrilo/app/commands.hpp"
#include "vestrilo/app/helpers.hpp"
#include "vestrilo/app/launch_preparation.hpp"

namespace vestrilo::app {

namespace {

namespace log = base::log;

constexpr std::string_view kTarget = "vestrilo_launcher_lib";

tl::unexpected<core::CommandError> refused(core::Error error) {
    return tl::unexpected(core::command_error_from(std::move(error)));
}

// The two lock sections are separate on purpose: the first only asks whether the product has
// a job, the second reads its phase; an entry gone in between counts as no job.
bool update_being_applied(App& app, std::string_view slug) {
    const bool has_job = app.jobs.with(
        [&](const core::JobsMap& jobs) { return core::find_slug(jobs, slug) != nullptr; });
    if (!has_job) return false;
    return app.jobs.with([&](const core::JobsMap& jobs) {
        const auto* job = core::find_slug(jobs, slug);
        if (job == nullptr) return false;
        const auto phase = job->progress.phase;
        return phase == core::JobPhase::verifying || phase == core::JobPhase::installing;
    });
}

}  // namespace

CommandResult play(CommandContext& context, const std::string& slug,
                   const std::optional<bool>& senza_salvataggi) {
    App& app = *context.app;
    if (!base::is_valid_slug(slug)) {
        return refused(
            core::Error::verification(fmt::format("nome di prodotto non valido: {}", slug)));
    }
    if (app.running_games.is_running(slug)) return refused(core::Error::running());

    auto folder = game_dir(app, slug);
    if (!folder) return refused(std::move(folder.error()));
    if (update_being_applied(app, slug)) {
        return tl::unexpected(core::CommandError{"busy", "aggiornamento in corso"});
    }

    if (auto recovered = core::recover_game_dir(*folder, *app.links.machine); !recovered) {
        log::warn(
            kTarget, "passaggio alla versione nuova rimandato",
            {log::field("slug", slug), log::field("error", core::error_text(recovered.error()))});
    }
    auto manifest = core::read_installed_manifest(*folder);
    if (!manifest) return refused(std::move(manifest.error()));
    if (!*manifest) return refused(core::Error::not_found(slug));

    if (!senza_salvataggi.value_or(false)) {
        auto check = app.links.saves->check_saves_before_launch(app, slug);
        if (std::holds_alternative<SavesConflict>(check)) {
            emit_overview(app, *context.desktop);
            return tl::unexpected(core::CommandError{
                "saves_conflict", "salvataggi diversi su questo computer e nel cloud"});
        }
        if (const auto* error = std::get_if<core::Error>(&check)) {
            log::warn(kTarget, "salvataggi nel cloud non controllati",
                      {log::field("slug", slug), log::field("error", core::error_text(*error))});
        }
    }

    const std::string version = (*manifest)->version;
    const auto launch = prepare_launch(context.app, context.runtime, slug, version);
    {
        // The game starts only while no restore or upload of its saves is at work
        // (save_guards.hpp); a restore that comes later sees it running and refuses.
        const auto guard = app.save_guards.hold(slug);
        if (auto started = core::spawn_game(app.running_games, slug, *folder, **manifest, launch,
                                            core::process_environment_bytes());
            !started) {
            return refused(std::move(started.error()));
        }
    }

    app.links.telemetry->record_event(app, "launcher.play", slug, version, "{}");
    emit_overview(app, *context.desktop);
    return json_null();
}

}  // namespace vestrilo::app
