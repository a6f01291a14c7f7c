// The setup hook: what runs once, on the shell's main thread, when the event loop starts and
// the main window exists, before any background work.
//
// It does four things, in this order:
//   1. In a game-mode session (`App.links.sessione`, detected once at start-up) it switches
//      window "main" to fullscreen; a missing window or a refusal is ignored.
//   2. It recovers every installed game's folder (core/install.hpp `recover_game_dir`), with no
//      lock held: a switch interrupted by a crash is finished or rolled back. A folder that
//      cannot be recovered is logged (WARN "recupero rimandato" {dir, error}) and left for the
//      next start.
//   3. Under the state lock, held for the whole pass, it re-reads each game's installed
//      manifest: a manifest sets the record's `version` and `size` (sum of its file sizes); a
//      folder with nothing installed loses its record; an unreadable manifest keeps the record
//      as it is (WARN "manifest installato illeggibile" {s, error}). A game whose recovery
//      failed in this run keeps its record even when its folder shows nothing installed: a
//      recovery that could not put ".old" back as "app" would otherwise turn a half-done
//      switch into a lost game, while the next start retries it. Then the state is saved
//      (`persist_state`, which logs its own failure).
//   4. It spawns the application's long-running tasks, in the order of `background_tasks()`,
//      each on a thread of its own, and keeps no handle of any: they run until the process
//      ends and are never joined or cancelled.
//
// Log target `vestrilo_launcher_lib::setup`.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include <vestrilo/base/runtime.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/links.hpp"

namespace vestrilo::app {

// One long-running task of the application. `body` gets its own clones of the application
// handle and of `App`, and the program's runtime, which lives for the whole process.
struct BackgroundTask {
    std::string_view name;  // the thread's name (the kernel keeps 15 bytes)
    std::function<void(std::shared_ptr<App>, std::shared_ptr<Desktop>, base::runtime::Runtime&)>
        body;
};

// The tasks the setup hook spawns, in the order it spawns them: the start-up task
// (startup_task.hpp) first. Each task that lands adds its own entry here, in its place.
[[nodiscard]] std::vector<BackgroundTask> background_tasks();

// The hook as the shell calls it: the four steps with `background_tasks()`. Success, unless a
// lock of `App` was found poisoned (`LockFailure`, "lock"), which leaves nothing sound to run.
[[nodiscard]] tl::expected<void, std::string> setup(std::shared_ptr<App> app,
                                                    std::shared_ptr<Desktop> desktop,
                                                    base::runtime::Runtime& runtime);

// The same with the tasks given, for tests: they pass recording tasks in place of the real ones.
[[nodiscard]] tl::expected<void, std::string> setup_with_tasks(
    std::shared_ptr<App> app, std::shared_ptr<Desktop> desktop, base::runtime::Runtime& runtime,
    std::span<const BackgroundTask> tasks);

}  // namespace vestrilo::app
