// The job runner: the task that carries out one queued install or update of one product, from
// the moment the job queue starts it (job_queue.hpp) until its result is recorded.
//
// Many runners may wait; `App.jobs_gate`, a fair gate with one permit, lets one work at a time,
// in the order they began to wait. A runner:
//   1. waits for its turn in the line of queued jobs (job_line.hpp, when it has a place), then
//      for the permit, racing its job's token all along. The token first (a pause or a cancel
//      of a waiting job): `cleanup_cancelled_job` and the end, with no permit taken, no error
//      and no usage event;
//   2. holding the permit to the very end, notes the start (the monotonic clock), the version
//      the product's `GameRecord` holds (`installed`), a copy of its `Known` threshold and the
//      verified build of its cached latest release, each under its own lock and released
//      before the next; then builds the job's context: the progress reporter and the
//      is-running check (job_progress.hpp), the session's access tokens, the token;
//   3. runs `core::install_latest` (core/updater.hpp): folder recovery, up to three attempts,
//      the cached build at most once;
//   4. records the result:
//      - `Cancelled` (a stop reached the install): `cleanup_cancelled_job`, the usage queue
//        flushed, and nothing else: no error, no event, no WARN;
//      - otherwise the handle is removed (`App.jobs`); every queue entry of the product is
//        dropped, unless the failure's code is transient (`is_transient_code`), which keeps it
//        for `resume_queue`, and the state is saved;
//      - success: `State.known` takes the new threshold and `State.games` a `GameRecord` {the
//        folder, the version, the size of all its files, `installed_at` now}, then the state is
//        saved; the desktop notice `Installed` {title, version, is_update} goes out unless the
//        same version was reinstalled; the usage event "launcher.install" (nothing was
//        installed when the job began) or "launcher.update" with `success_properties`;
//      - failure: WARN "installazione non riuscita" {slug, error}; the usage event with
//        `failure_properties` (none for `Running`: the game being played is no failure of the
//        install); the product's `CommandError` in `App.job_errors`, shown until dismissed or
//        queued again;
//      then the overview is emitted, the usage queue flushed and waited for, and the permit
//      released: only then does the next runner start.
//
// Locks are taken one at a time and never held across a wait, a file operation or the
// network; the notice, the usage calls and the overview run with none held. A poisoned lock
// ends the task with `LockFailure` ("lock"), which the task's thread logs (runtime_task.hpp);
// the permit is released on the way out. Log target "vestrilo_launcher_lib".
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/base/runtime_blocking_pool.hpp>
#include <vestrilo/core/install_build.hpp>

#include "vestrilo/app/app.hpp"
#include "vestrilo/app/job_queue.hpp"
#include "vestrilo/app/links.hpp"

namespace vestrilo::app {

inline constexpr std::string_view kInstallFailed = "installazione non riuscita";
inline constexpr std::string_view kInstallEvent = "launcher.install";
inline constexpr std::string_view kUpdateEvent = "launcher.update";

// The job's duration in seconds, from `start` to `now`, never less than 0.001 (a clock that
// reads earlier than the start counts as 0.001), so rates stay finite.
[[nodiscard]] double job_seconds(std::chrono::steady_clock::time_point start,
                                 std::chrono::steady_clock::time_point now);

// The properties of a successful job's event, a JSON object in this order:
//   "result" "ok"; "seconds" `seconds` rounded to whole seconds (halves away from zero);
//   "from" the outcome's previous version or null; "mb" the fetched bytes in decimal MB
//   (10^6 bytes) rounded to one decimal; "mbps" the fetched MB times 8 over the unrounded
//   seconds, rounded to one decimal; "net_mb" and "files_mb" the received and the installed
//   bytes in whole decimal MB (integers, rounded down).
// Rounded values are floating-point numbers written with a fraction ("42.0"); one that is not
// finite is written as null.
[[nodiscard]] std::string success_properties(const core::InstallOutcome& outcome, double seconds);

// The properties of a failed job's event: "result" "error", "code" the failure's code
// (`core::error_code`: "no_space" for a full device), "seconds" as above, "from" the version
// installed when the job began, or null.
[[nodiscard]] std::string failure_properties(std::string_view code, double seconds,
                                             const std::optional<std::string>& installed);

// The runner for one job as the header describes it. `blocking` hashes the installed files.
// `app` and `desktop` must be held by `shared_ptr`s (the job's callbacks take shares of their
// own) that the caller keeps alive until it returns, as JobQueue does.
void run_job(App& app, Desktop& desktop, const JobStart& start,
             base::runtime::BlockingPool& blocking);

// `run_job` as the job queue's runner, hashing on `blocking`, which must outlive every job
// (the program's runtime does).
[[nodiscard]] JobRunner job_runner(base::runtime::BlockingPool& blocking);

}  // namespace vestrilo::app
