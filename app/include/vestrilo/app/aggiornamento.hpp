// The launcher's own update ("aggiornamento"): the periodic check, the overview's
// `launcher_update`, the once-per-version notification and the command `update_launcher`.
//
// Two roads. When the launcher runs as an AppImage (`APPIMAGE` set) the updater facility
// (launcher_updater.hpp) checks, downloads, verifies and installs, and an update it offers is
// taken only when its signature names the version it announces (core::check_signed_version);
// the overview shows "available". Otherwise the launcher reads the feed itself and can only
// announce a newer version for installing by hand: "manual".
//
// `launcher_update_task` waits 20 s, then checks every 6 hours (counted from the end of a
// check), whatever the sign-in. A version found is shown in `App.launcher_update` (unless an
// install is at work there) and, when it is not `Settings.launcher_notified_version`, saved
// there and notified once (`LauncherUpdate`, about no product): a version is announced once,
// across restarts too. A failed check logs WARN "launcher: controllo aggiornamenti" {error}
// and changes nothing. Every cycle ends with an overview.
//
// `update_launcher`: refused with "running" while a game runs; with "launcher_update"
// "aggiornamento del launcher gia' in corso" while another call is at work (the page disables
// its button meanwhile, but a second window or a quick double press must not start a second
// download and install over the same file). Otherwise the view becomes "installing" and the
// facility is asked again for the update, which is verified, installed, and the application
// restarted into it (Desktop::restart_into), which does not return. A failure logs ERROR
// "aggiornamento del launcher non riuscito" {error}, shows "error" with the text and returns it.
//
// One install at a time, and never beside a periodic check: the command holds the facility for
// its whole attempt, after any check already running has ended; a periodic check that comes
// while an install is at work is skipped. The guard is the process's (one launcher per process).
// The locks of `App.launcher_update` and `App.state` are each held only to read or replace the
// value, never together and never across a network wait.
//
// Log target `vestrilo_launcher_lib::aggiornamento`. The whole mechanism: docs/aggiornamento.md.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include <vestrilo/base/runtime.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/app_context.hpp"
#include "vestrilo/app/commands.hpp"
#include "vestrilo/app/launcher_updater.hpp"
#include "vestrilo/app/links.hpp"
#include "vestrilo/app/paths.hpp"
#include "vestrilo/app/startup_task.hpp"

namespace vestrilo::app {

inline constexpr std::chrono::seconds kLauncherUpdateDelay{20};
inline constexpr std::chrono::seconds kLauncherUpdatePeriod{21600};

// Where the updater comes from: the environment that tells an AppImage, and the facility's
// settings. The running program uses the process's environment and the configuration's
// settings (updater_settings(), app_context.hpp).
struct LauncherUpdateInputs {
    const Environment* environment = &system_environment();
    UpdaterSettings settings = updater_settings();
};

// None when `APPIMAGE` is not set (its value names the file to replace), else the facility set
// up from the settings with `App.http`, or the text of its set-up failure.
[[nodiscard]] tl::expected<std::optional<UpdaterFacility>, std::string> launcher_updater(
    App& app, const LauncherUpdateInputs& inputs);

// What one check found.
struct FoundLauncher {
    std::string version;
    bool manual = false;  // the feed road: to be installed by hand

    friend bool operator==(const FoundLauncher&, const FoundLauncher&) = default;
};

// One check: the facility road or the feed road (a client of its own, the feed under
// `App.config.cdn_base`). Nothing new, a version, or the failure text.
[[nodiscard]] tl::expected<std::optional<FoundLauncher>, std::string> check_launcher_update(
    App& app, const LauncherUpdateInputs& inputs);

// One cycle of the task: the check (skipped while an install is at work), what it found shown,
// saved and notified, then the overview.
void launcher_update_cycle(App& app, Desktop& desktop, const LauncherUpdateInputs& inputs);

// The task's loop until `stop` fires: kLauncherUpdateDelay, then a cycle and
// kLauncherUpdatePeriod, again and again. A failure escaping a cycle is logged and the loop
// goes on.
void run_launcher_updates(App& app, Desktop& desktop, const LauncherUpdateInputs& inputs,
                          Waiter& waiter, const base::runtime::CancelToken& stop);

// The task as the setup hook spawns it.
void launcher_update_task(std::shared_ptr<App> app, std::shared_ptr<Desktop> desktop,
                          base::runtime::Runtime& runtime);

// The command with its inputs given; `update_launcher` (dispatch_bodies.hpp) passes the
// program's. Returns only on a refusal or a failure, or after a test desktop's restart.
[[nodiscard]] CommandResult update_launcher_with(CommandContext& context,
                                                 const LauncherUpdateInputs& inputs);

}  // namespace vestrilo::app
