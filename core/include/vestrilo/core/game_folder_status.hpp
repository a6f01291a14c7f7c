// The install status of a game folder against the product's latest known release: what the
// overview shows for every game, and what the automatic updates read to choose their work.
//
// `game_install_status` reads the disk (the installed manifest and "ready.json") and nothing
// else; it takes no lock and blocks the calling thread for those two reads. The release's
// manifest is the verified one the library sync kept; the installed one is read from the
// folder without checking its signature again (game_folder.hpp says why).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <vestrilo/manifest/model.hpp>

#include "vestrilo/core/error.hpp"

namespace vestrilo::core {

namespace game_status {
// Nothing installed; the latest release's version and the sum of all its files' sizes (shared
// content counted once per file, so more than a first download fetches), when one is known.
struct NotInstalled {
    std::optional<std::string> version;
    std::optional<std::uint64_t> size;
    friend bool operator==(const NotInstalled&, const NotInstalled&) = default;
};
// Installed, and no newer release is known (an older or equal one included).
struct UpToDate {
    std::string version;
    friend bool operator==(const UpToDate&, const UpToDate&) = default;
};
// Installed, and a newer release is known; the bytes of distinct content the update fetches.
struct UpdateAvailable {
    std::string installed;
    std::string version;
    std::uint64_t download_bytes = 0;
    friend bool operator==(const UpdateAvailable&, const UpdateAvailable&) = default;
};
// Installed, and a fully staged version waits to replace it. Wins over any comparison with the
// latest release: the staged build is what the next switch installs.
struct PendingSwitch {
    std::string installed;
    friend bool operator==(const PendingSwitch&, const PendingSwitch&) = default;
};
}  // namespace game_status

// The alternatives in their declaration order, which is also the order of their JSON "state"
// texts: "not_installed", "up_to_date", "update_available", "pending_switch".
using GameStatus = std::variant<game_status::NotInstalled, game_status::UpToDate,
                                game_status::UpdateAvailable, game_status::PendingSwitch>;

// The status of `folder` against `latest` (none: the library sync has resolved no release).
// The error is read_installed_manifest's.
[[nodiscard]] Result<GameStatus> game_install_status(const std::filesystem::path& folder,
                                                     const manifest::Manifest* latest);

}  // namespace vestrilo::core
