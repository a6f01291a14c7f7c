#include "vestrilo/core/game_folder_status.hpp"

#include <limits>

#include <vestrilo/manifest/rules.hpp>
#include <vestrilo/manifest/update_plan.hpp>

#include "vestrilo/core/game_folder.hpp"

namespace vestrilo::core {

namespace {

std::uint64_t total_size(const manifest::Manifest& release) {
    std::uint64_t total = 0;
    for (const auto& file : release.files) {
        total = file.size > std::numeric_limits<std::uint64_t>::max() - total
                    ? std::numeric_limits<std::uint64_t>::max()
                    : total + file.size;
    }
    return total;
}

}  // namespace

Result<GameStatus> game_install_status(const std::filesystem::path& folder,
                                       const manifest::Manifest* latest) {
    auto installed = read_installed_manifest(folder);
    if (!installed) return fail(std::move(installed.error()));
    if (!*installed) {
        if (latest == nullptr) return game_status::NotInstalled{};
        return game_status::NotInstalled{latest->version, total_size(*latest)};
    }
    const manifest::Manifest& live = **installed;
    if (has_pending_switch(folder)) return game_status::PendingSwitch{live.version};
    if (latest != nullptr && manifest::version_is_newer(latest->version, live.version)) {
        const auto plan = manifest::plan_update(&live, *latest);
        return game_status::UpdateAvailable{live.version, latest->version,
                                            manifest::unique_content_size(plan)};
    }
    return game_status::UpToDate{live.version};
}

}  // namespace vestrilo::core
