// Links, the game folder, the Steam keyboard and fullscreen: the commands that hand something to
// the desktop or to the window.
//
// The launcher never shows a web page itself. Every link goes through `open_external`, which
// knows the two environments that need care: a game-mode session, whose only browser is the
// Steam client's overlay, and an AppImage, whose private environment must not leak into the
// browser or file manager (core/appimage_env.hpp). `open_link` builds its addresses only from the
// build's two site roots and a checked slug, so the page cannot make the launcher open an
// address of its own choosing.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <vestrilo/base/log.hpp>
#include <vestrilo/base/slug.hpp>
#include <vestrilo/base/text.hpp>
#include <vestrilo/core/appimage_env.hpp>
#include <vestrilo/core/child_start.hpp>
#include <vestrilo/core/config.hpp>
#include <vestrilo/core/error.hpp>

#include "vestrilo/app/commands.hpp"
#include "vestrilo/app/helpers.hpp"
#include "vestrilo/app/paths.hpp"

namespace vestrilo::app {

namespace log = base::log;

namespace {

constexpr std::string_view kTarget = "vestrilo_launcher_lib::commands";

enum class Site : std::uint8_t { web, play };

// How a kind uses the slug: not at all, a product slug, or a play-site game's name (which the
// play site allows to be one character long or to end with "-").
enum class SlugUse : std::uint8_t { none, product, play_game };

struct LinkKind {
    std::string_view kind;
    Site site;
    std::string_view path;  // after "{lang}/"; "{}" stands for the slug
    SlugUse slug;
};

constexpr std::array<LinkKind, 8> kLinkKinds = {{
    {"account", Site::web, "account/", SlugUse::none},
    {"game", Site::web, "games/{}/", SlugUse::product},
    {"launcher", Site::web, "launcher/", SlugUse::none},
    {"privacy", Site::web, "legal/privacy/", SlugUse::none},
    {"store", Site::web, "games/", SlugUse::none},
    {"play", Site::play, "", SlugUse::none},
    {"play_game", Site::play, "{}/", SlugUse::play_game},
    {"play_challenge", Site::play, "sfida/", SlugUse::none},
}};

bool is_play_game_name(std::string_view name) {
    if (name.empty() || name.size() > 63 || name.front() == '-') return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!allowed) return false;
    }
    return true;
}

bool slug_fits(SlugUse use, const std::optional<std::string>& slug) {
    switch (use) {
        case SlugUse::none:
            return true;
        case SlugUse::product:
            return slug && base::is_valid_slug(*slug);
        case SlugUse::play_game:
            return slug && is_play_game_name(*slug);
    }
    return false;
}

core::CommandError link_refused() {
    return {"config", "indirizzo non ammesso"};
}

// The Steam client's overlay browser is the only one a game-mode session can show; loopback
// pages (the sign-in's return page) go there too. Other addresses are left to Steam's own
// handling of its scheme.
std::string game_mode_target(std::string_view target) {
    if (target.starts_with("https://") || target.starts_with("http://127.0.0.1")) {
        return "steam://openurl/" + std::string(target);
    }
    return std::string(target);
}

// The user's home as the launcher's paths define it; "/" when there is none.
std::filesystem::path home_folder() {
    const Environment& environment = system_environment();
    if (auto home = environment.variable("HOME"); home && !home->empty()) return *home;
    if (auto home = environment.user_database_home(); home && !home->empty()) return *home;
    return "/";
}

tl::expected<void, std::string> open_with_xdg_open(const std::string& target,
                                                   std::string_view appdir_value) {
    const std::string appdir = core::appdir_root(appdir_value);
    core::ChildLaunch launch{.program = "xdg-open",
                             .arguments = {target},
                             .environment = std::nullopt,
                             .working_dir = home_folder()};
    if (!appdir.empty()) {
        launch.environment = core::clean_appimage_environment(core::process_environment(), appdir);
    }
    if (auto started = core::start_detached(launch); !started) {
        return tl::unexpected("xdg-open: " + core::IoFailure::from_errno(started.error()).text());
    }
    return {};
}

}  // namespace

tl::expected<void, std::string> open_external(App& app, Desktop& desktop, std::string_view target,
                                              bool folder) {
    const std::string opened =
        !folder && app.links.sessione.game_mode ? game_mode_target(target) : std::string(target);
    if (auto appdir = system_environment().variable("APPDIR")) {
        return open_with_xdg_open(opened, *appdir);
    }
    return desktop.open_with_desktop(opened, folder);
}

CommandResult open_link(CommandContext& context, const std::string& kind,
                        const std::optional<std::string>& slug) {
    const LinkKind* found = nullptr;
    for (const auto& candidate : kLinkKinds) {
        if (candidate.kind == kind) found = &candidate;
    }
    if (found == nullptr || !slug_fits(found->slug, slug)) return tl::unexpected(link_refused());

    const core::BuildSettings& settings = core::build_settings();
    std::string address(found->site == Site::web ? settings.web_root : settings.play_root);
    address += ui_language(*context.app);
    address += '/';
    std::string_view path = found->path;
    if (const auto hole = path.find("{}"); hole != std::string_view::npos) {
        address += path.substr(0, hole);
        address += *slug;
        address += path.substr(hole + 2);
    } else {
        address += path;
    }

    if (auto opened = open_external(*context.app, *context.desktop, address, false); !opened) {
        return tl::unexpected(core::CommandError{"config", std::move(opened.error())});
    }
    return json_null();
}

CommandResult open_game_folder(CommandContext& context, const std::string& slug) {
    auto folder = game_dir(*context.app, slug);
    if (!folder) return tl::unexpected(core::command_error_from(std::move(folder.error())));
    const std::string program_folder = base::text::to_valid_utf8((*folder / "app").native());
    if (auto opened = open_external(*context.app, *context.desktop, program_folder, true);
        !opened) {
        return tl::unexpected(core::CommandError{"io", std::move(opened.error())});
    }
    return json_null();
}

CommandResult steam_keyboard(CommandContext& context) {
    if (!context.app->links.sessione.game_mode) return json_null();
    if (auto opened = open_external(*context.app, *context.desktop, "steam://open/keyboard", false);
        !opened) {
        log::info(kTarget, "tastiera di Steam non aperta", {log::field("error", opened.error())});
    }
    return json_null();
}

CommandResult toggle_fullscreen(CommandContext& context) {
    const bool now = context.desktop->is_fullscreen(context.window_label).value_or(false);
    if (auto set = context.desktop->set_fullscreen(context.window_label, !now); !set) {
        return tl::unexpected(core::CommandError{"io", std::move(set.error())});
    }
    return json_bool(!now);
}

}  // namespace vestrilo::app
