#include "vestrilo/core/updater.hpp"

#include <string>
#include <utility>

#include <vestrilo/base/log.hpp>

#include "vestrilo/core/install.hpp"
#include "vestrilo/core/release.hpp"

namespace vestrilo::core {

namespace log = base::log;

namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_core::updater";

// The build of one attempt: the cached one while it is still there (taken out, so it serves
// once), else the API's.
Result<VerifiedBuild> attempt_build(const JobContext& context, const LauncherConfig& config,
                                    std::string_view slug, const std::optional<Known>& threshold,
                                    std::optional<VerifiedBuild>& cached) {
    if (cached) {
        VerifiedBuild build = std::move(*cached);
        cached.reset();
        if (auto accepted = check_rollback(threshold, build.manifest, build.manifest_sha256);
            !accepted) {
            return fail(std::move(accepted.error()));
        }
        return build;
    }
    auto token = context.tokens();
    if (!token) return fail(std::move(token.error()));
    return fetch_build(*context.api, config, *token, slug, threshold);
}

}  // namespace

Result<LatestInstalled> install_latest(const JobContext& context, const LauncherConfig& config,
                                       const std::filesystem::path& folder, std::string_view slug,
                                       std::optional<Known> threshold,
                                       std::optional<VerifiedBuild> cached,
                                       base::runtime::BlockingPool& blocking,
                                       const MachineProbe& machine) {
    if (auto recovered = recover_game_dir(folder, machine); !recovered) {
        return fail(std::move(recovered.error()));
    }
    for (int attempt = 1;; ++attempt) {
        auto build = attempt_build(context, config, slug, threshold, cached);
        if (!build) return fail(std::move(build.error()));
        threshold = next_known(threshold, build->manifest, build->manifest_sha256);

        auto outcome = install_build(context, folder, *build, blocking, machine);
        if (outcome) return LatestInstalled{std::move(*outcome), std::move(*threshold)};
        if (!outcome.error().is<errors::NotFound>() || attempt == kInstallAttempts) {
            return fail(std::move(outcome.error()));
        }
        log::info(kTarget, kBuildChanged,
                  {log::field("slug", slug), log::field("m", error_text(outcome.error()))});
    }
}

}  // namespace vestrilo::core
