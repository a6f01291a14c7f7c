/*
 * Assembles what the shell needs to start: window, content policy, permitted operations, assets,
 * package data and updater settings. `build_app_context` fills it in one go and fails only on an
 * invalid launcher version; `allow_video_origin` can then widen the finished context for a video
 * host.
 */
#include "vestrilo/app/app_context.hpp"

#include <iterator>
#include <utility>

#include "vestrilo/app/links.hpp"
#include "vestrilo/core/build_config.hpp"
#include "vestrilo/core/config.hpp"
#include "vestrilo/core/overview.hpp"
#include "vestrilo/core/store.hpp"

namespace vestrilo::app {

namespace {

// `default-src` is the fallback for fetch directives not listed, but `base-uri` and `form-action`
// have no such fallback and must be spelled out. `connect-src` leaves out 'self', so page scripts
// can open connections only to the IPC addresses.
std::vector<shell::CspDirective> content_security_policy() {
    return {
        {"base-uri", {"'none'"}},
        {"connect-src", {"ipc:", "http://ipc.localhost"}},
        {"default-src", {"'self'"}},
        {"font-src", {"'self'"}},
        {"form-action", {"'none'"}},
        {"frame-src", {"'none'"}},
        {"img-src", {"'self'", "data:", "media:", "http://media.localhost"}},
        {"media-src", {"'self'", "media:", "http://media.localhost"}},
        {"object-src", {"'none'"}},
        {"script-src", {"'self'"}},
        {"style-src", {"'self'", "'unsafe-inline'"}},
    };
}

shell::WindowConfig main_window() {
    shell::WindowConfig window;
    window.label = std::string(kMainWindow);
    window.page = "index.html";
    window.title = "Vestrilo";
    window.width = 1280;
    window.height = 800;
    window.min_width = 960;
    window.min_height = 600;
    // The page's own background, so that nothing flashes before it paints.
    window.background = shell::Rgba{10, 21, 40, 255};
    window.dark = true;
    window.icon_rgba = window_icon_rgba();
    window.icon_size = kWindowIconSide;
    return window;
}

}  // namespace

// The address is joined without a separator, so `cdn_base` has to end in "/". It comes from the
// build's own settings, not from the `settings` handed to `build_app_context`.
UpdaterSettings updater_settings() {
    return {
        {std::string(core::build_settings().cdn_base) + "launcher/" + std::string(core::kPlatform) +
         "/latest.json"},
        std::string(core::build::kUpdatePubkey),
        true,
    };
}

core::Result<AppContext> build_app_context(shell::AssetTable assets,
                                           const core::BuildSettings& settings) {
    // Parsed before anything is built, so a bad version yields an error and no half-filled
    // context. The parsed form goes to the package, the text to the shell.
    auto version = base::semver::parse(core::kLauncherVersion);
    if (!version) {
        return tl::unexpected(core::Error::config("versione del launcher non valida: " +
                                                  std::string(core::kLauncherVersion)));
    }

    AppContext context;
    // An alias into `context`: what is set through it below is already part of the returned value.
    shell::AppConfig& config = context.shell;
    config.application_id = std::string(core::build::kAppId);
    config.product_name = "Vestrilo";
    config.version = std::string(core::kLauncherVersion);
    config.window = main_window();
    config.csp = content_security_policy();
    config.permissions.assign(kGrantedShellOperations.begin(), kGrantedShellOperations.end());
    config.assets = assets;
    config.cdn_base = std::string(settings.cdn_base);
    // The interface speaks the store's five languages.
    config.page_languages.assign(std::begin(core::kStoreLanguages),
                                 std::end(core::kStoreLanguages));

    context.package = {"vestrilo-launcher", "Launcher di Vestrilo", std::move(*version)};
    context.packaging = {
        "http://127.0.0.1:1420/",
        "../dist",
        {"icons/32x32.png", "icons/64x64.png", "icons/128x128.png", "icons/128x128@2x.png",
         "icons/icon.png"},
    };
    context.updater = updater_settings();
    return context;
}

// Relies on the "media-src" entry from `content_security_policy`: were it renamed or dropped,
// `video_base` would still be set but the origin would not be allowed. Each call adds another
// source, while the base is replaced.
void allow_video_origin(AppContext& context, std::string_view origin, std::string_view base) {
    for (auto& directive : context.shell.csp) {
        if (directive.name == "media-src") directive.sources.emplace_back(origin);
    }
    context.shell.video_base = std::string(base);
}

}  // namespace vestrilo::app
