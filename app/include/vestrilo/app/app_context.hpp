// The fixed description of the launcher that the shell is built with: its identity and package
// information, its one window "main", the content security policy of that window's pages, the
// settings of the update facility, the shell operations the page may call, and the window icon.
//
// Nothing of it comes from a file or the environment: it is assembled from constants and from
// the settings of the build (the identifier, the content-network root and the update key are
// CMake cache variables, checked in form at configure time, see core/CMakeLists.txt). It is
// built once, before the application exists, and only read afterwards, so any thread may read
// it without a lock.
//
// The policy. Pages come from the application's own origin and nothing else: scripts by origin
// and by the hash of the one script module (added when a page is served, see
// vestrilo/shell/assets.hpp), styles by origin and inline (the front end sets styles from
// script), pictures also from data addresses and through the `media` scheme (content-network
// images are rewritten to it by the front end), fonts from the origin alone. The page reaches
// nothing on the network: `connect-src` names only the shell's IPC transport. No frames, no
// objects, no form submission, no change of base address.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vestrilo/base/semver.hpp"
#include "vestrilo/core/config.hpp"
#include "vestrilo/core/error.hpp"
#include "vestrilo/shell/operations.hpp"
#include "vestrilo/shell/shell.hpp"

namespace vestrilo::app {

// The shell's own operations that the page of the window "main", loaded from the application's
// origin, may call: all of them (vestrilo/shell/operations.hpp); every other operation of the
// shell is refused. The launcher's commands are not among them: the dispatcher handles those.
// The front end's bridge uses only listen and unlisten of the event group.
inline constexpr auto& kGrantedShellOperations = shell::kShellOperations;

// The window icon: made at build time from the brand mark (tools/embed_assets/window_icon.cpp),
// kWindowIconSide by kWindowIconSide RGBA pixels, rows top to bottom.
inline constexpr int kWindowIconSide = 32;
inline constexpr std::size_t kWindowIconBytes = 4096;
[[nodiscard]] std::span<const std::uint8_t, kWindowIconBytes> window_icon_rgba() noexcept;

struct PackageInfo {
    std::string name;               // "vestrilo-launcher"
    std::string description;        // "Launcher di Vestrilo"
    base::semver::Version version;  // the launcher version, as AppConfig::version spells it
};

// Settings of the build and of packaging, recorded here but never used while the program runs:
// the window's pages always come from the embedded assets.
struct PackagingSettings {
    std::string dev_url;             // the front end's development server
    std::string frontend_dist;       // the front-end build folder, relative to the app folder
    std::vector<std::string> icons;  // the packaging icons, relative to the app folder
};

// The update facility's settings (the shell's plug-in settings key "updater"; JSON keys
// "endpoints", "pubkey", "requireSignedVersion").
struct UpdaterSettings {
    std::vector<std::string> endpoints;  // the launcher update feed on the content network
    // Base64 of the two-line minisign public-key file; its key line is the launcher update key
    // of core::build_settings().
    std::string pubkey;
    // An update is taken only when its signature names the version it was signed for.
    bool require_signed_version = true;
};

// The update facility's settings of this build: the feed under the built-in content-network
// root, the built-in update key, signed versions required.
[[nodiscard]] UpdaterSettings updater_settings();

struct AppContext {
    // Identity, the window "main" (icon included), the policy, the grant and the assets.
    shell::AppConfig shell;
    PackageInfo package;
    PackagingSettings packaging;
    UpdaterSettings updater;
};

// Assembles the context around `assets`. It fails only on a broken build: a `Config` error when
// the launcher version is not a Semantic Versioning version. The start-up runs it on a thread of
// its own with an 8 MiB stack. The page learns the content network's root from `settings`.
[[nodiscard]] core::Result<AppContext> build_app_context(
    shell::AssetTable assets, const core::BuildSettings& settings = core::build_settings());

// Lets the page play videos from the launcher's loopback video server (video_server.hpp): its
// `origin` joins `media-src`, and only that directive, and `base` becomes the page's
// `videoBase`.
void allow_video_origin(AppContext& context, std::string_view origin, std::string_view base);

}  // namespace vestrilo::app
