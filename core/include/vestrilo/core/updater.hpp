// The heart of one install or update job: bring a game folder to the product's latest build,
// retrying once or twice when the build changes under the download. The job runner
// (vestrilo/app/job_runner.hpp) calls it while it holds the job gate and records what it
// returns; docs/install.md shows where it sits.
//
// The steps, each failure ending the call with its error:
//   1. `recover_game_dir` on the folder (install.hpp): a switch a crash interrupted is finished
//      or rolled back before anything else touches the folder.
//   2. Up to three attempts. The cached build (the one the library sync verified) serves the
//      first attempt only, and only after `check_rollback` against the threshold: a cached
//      build older than the threshold is refused as `Rollback` without asking the API. Every
//      other attempt asks the API (`fetch_build`, release.hpp) with a token of
//      `context.tokens`, which verifies the build and holds it to the threshold itself.
//   3. The threshold moves to `next_known` of the accepted build before the install, so a
//      later attempt is held to the build just accepted.
//   4. `install_build` (install_build.hpp). A `NotFound` on attempt 1 or 2 means the build's
//      objects went away while it was downloaded (a newer build replaced it): INFO
//      "versione cambiata durante il download: riprendo con la nuova" {slug, m} and the next
//      attempt asks the API again. A `NotFound` on attempt 3, and every other error, ends it.
// The threshold lives only in the call: a failed job leaves `State.known` as it was, and only
// the runner, after a success, stores the one returned here.
//
// The folder recovery and the build request do not watch the job's token; `install_build` and
// the downloads do, and end the call with `Cancelled`. Blocks the calling thread (the job
// runner's) for the whole job; takes no lock. Log target "vestrilo_launcher_core::updater".
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <vestrilo/base/runtime_blocking_pool.hpp>

#include "vestrilo/core/config.hpp"
#include "vestrilo/core/error.hpp"
#include "vestrilo/core/game_folder.hpp"
#include "vestrilo/core/install_build.hpp"
#include "vestrilo/core/job_context.hpp"
#include "vestrilo/core/jobs.hpp"
#include "vestrilo/core/state.hpp"

namespace vestrilo::core {

inline constexpr int kInstallAttempts = 3;
inline constexpr std::string_view kBuildChanged =
    "versione cambiata durante il download: riprendo con la nuova";

// What a successful job installed, and the threshold the product is to keep from now on.
struct LatestInstalled {
    InstallOutcome outcome;
    Known known;

    friend bool operator==(const LatestInstalled&, const LatestInstalled&) = default;
};

// The steps above. `context.api` and `context.tokens` must be set; `blocking` and `machine` go
// to `install_build`. Errors: recover_game_dir's, check_rollback's `Rollback` for the cached
// build, the token's, fetch_build's, install_build's (the last `NotFound` included).
[[nodiscard]] Result<LatestInstalled> install_latest(
    const JobContext& context, const LauncherConfig& config, const std::filesystem::path& folder,
    std::string_view slug, std::optional<Known> threshold, std::optional<VerifiedBuild> cached,
    base::runtime::BlockingPool& blocking, const MachineProbe& machine = system_machine());

}  // namespace vestrilo::core
