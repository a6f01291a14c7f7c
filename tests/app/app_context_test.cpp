/*
 * Checks the context that build_app_context assembles for the launcher: its identity, window,
 * content security policy, page permissions, updater settings and asset table. Each test builds
 * its own context, through built() or by calling build_app_context with altered settings, so none
 * relies on another having run. Values fixed in the code are compared with literals, so changing
 * one means changing it here too. Values that depend on the build, such as the content network's
 * address and the update key, are compared with core::build_settings() instead.
 */
#include "vestrilo/app/app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vestrilo/base/encoding.hpp"
#include "vestrilo/base/semver.hpp"
#include "vestrilo/core/config.hpp"
#include "vestrilo/core/overview.hpp"

namespace vestrilo::app {
namespace {

// A failed build is recorded with EXPECT, because ASSERT cannot be used in a function that returns
// a value. The caller then gets a default AppContext and runs on, so its own mismatches may follow
// the first failure.
AppContext built(shell::AssetTable assets = {}) {
    auto context = build_app_context(assets);
    EXPECT_TRUE(context.has_value());
    return context ? std::move(*context) : AppContext{};
}

TEST(AppContext, CarriesTheIdentityAndThePackageInformation) {
    const AppContext context = built();
    EXPECT_EQ(context.shell.product_name, "Vestrilo");
    EXPECT_EQ(context.shell.version, "0.8.0");
    // Ties the literal above to the constant: a version bump has to reach the shell, the constant
    // and the parsed package version together.
    EXPECT_EQ(context.shell.version, core::kLauncherVersion);
    EXPECT_EQ(context.package.version, (base::semver::Version{0, 8, 0}));
    EXPECT_EQ(context.package.name, "vestrilo-launcher");
    EXPECT_EQ(context.package.description, "Launcher di Vestrilo");
    // The identifier is a build setting; whatever a deployment picks is reverse-domain.
    const std::string& id = context.shell.application_id;
    EXPECT_NE(id.find('.'), std::string::npos) << id;
    EXPECT_NE(id.front(), '.');
    EXPECT_NE(id.back(), '.');
    EXPECT_NE(context.shell.asset_scheme, "vestrilo");

    EXPECT_EQ(context.packaging.dev_url, "http://127.0.0.1:1420/");
    EXPECT_EQ(context.packaging.frontend_dist, "../dist");
    EXPECT_EQ(context.packaging.icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/64x64.png", "icons/128x128.png",
                                        "icons/128x128@2x.png", "icons/icon.png"}));
}

TEST(AppContext, DeclaresTheMainWindow) {
    const shell::WindowConfig window = built().shell.window;
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.page, "index.html");
    EXPECT_EQ(window.title, "Vestrilo");
    // Comparing pairs puts width and height in one failure message.
    EXPECT_EQ(std::pair(window.width, window.height), std::pair(1280, 800));
    EXPECT_EQ(std::pair(window.min_width, window.min_height), std::pair(960, 600));
    EXPECT_EQ(window.background.r, 10);
    EXPECT_EQ(window.background.g, 21);
    EXPECT_EQ(window.background.b, 40);
    EXPECT_EQ(window.background.a, 255);
    EXPECT_TRUE(window.dark);
}

TEST(AppContext, TheWindowIconIsTheBrandMarkIn32By32Rgba) {
    const shell::WindowConfig window = built().shell.window;
    // These two checks are fatal because alpha() below indexes without bounds checks: 32 * 32
    // pixels of 4 bytes make 4096.
    ASSERT_EQ(window.icon_size, 32);
    ASSERT_EQ(window.icon_rgba.size(), 4096U);
    // Equal pointers, not just equal bytes: the window has to refer to the same pixels
    // window_icon_rgba() returns, not to a copy.
    EXPECT_EQ(window.icon_rgba.data(), window_icon_rgba().data());

    // The mark is wider than tall, so it fills the width and leaves the top row transparent;
    // somewhere in the middle it is opaque.
    const auto alpha = [&](int x, int y) {
        // Row by row, with alpha as the fourth byte of each pixel. The last pixel, (31, 31), gives
        // (31 * 32 + 31) * 4 + 3 = 4095, the final byte.
        return window.icon_rgba[(y * 32 + x) * 4 + 3];
    };
    for (int x = 0; x < 32; ++x)
        EXPECT_EQ(alpha(x, 0), 0) << x;
    // Counts only fully opaque pixels, out of 1024; half-transparent edges do not help to pass the
    // threshold.
    int opaque = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x)
            opaque += alpha(x, y) == 255 ? 1 : 0;
    }
    EXPECT_GT(opaque, 100);
}

TEST(AppContext, TheContentSecurityPolicyIsTheFixedTable) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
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
    const std::vector<shell::CspDirective> csp = built().shell.csp;
    // Fatal, since the loop indexes both lists with one counter. Directives are matched by
    // position, so their order is pinned along with their sources.
    ASSERT_EQ(csp.size(), expected.size());
    for (std::size_t i = 0; i < csp.size(); ++i) {
        EXPECT_EQ(csp[i].name, expected[i].first);
        EXPECT_EQ(csp[i].sources, expected[i].second) << expected[i].first;
    }

    // A script hash must land in script-src alone, after its own sources; style-src stays as it
    // was. Directives are joined by "; " with nothing after the last.
    const std::vector<std::string> hashes = {"'sha256-AAAA'"};
    EXPECT_EQ(shell::content_security_policy(csp, hashes),
              "base-uri 'none'; connect-src ipc: http://ipc.localhost; default-src 'self'; "
              "font-src 'self'; form-action 'none'; frame-src 'none'; img-src 'self' data: "
              "media: http://media.localhost; media-src 'self' media: http://media.localhost; "
              "object-src 'none'; script-src 'self' 'sha256-AAAA'; style-src 'self' "
              "'unsafe-inline'");
}

TEST(AppContext, ThePageLearnsTheContentNetworkItRunsWith) {
    EXPECT_EQ(built().shell.cdn_base, core::build_settings().cdn_base);
    // A copy with one field changed, which shows that the settings passed in decide the address,
    // not the built-in ones.
    core::BuildSettings settings = core::build_settings();
    settings.cdn_base = "http://127.0.0.1:8080/cdn/";
    const auto context = build_app_context({}, settings);
    ASSERT_TRUE(context.has_value());
    EXPECT_EQ(context->shell.cdn_base, "http://127.0.0.1:8080/cdn/");
}

TEST(AppContext, VideoOriginWidensOnlyMediaSrc) {
    AppContext context = built();
    // Has to be a copy taken before the call, as allow_video_origin changes the context in place.
    const std::vector<shell::CspDirective> before = context.shell.csp;
    EXPECT_TRUE(context.shell.video_base.empty());
    allow_video_origin(context, "http://127.0.0.1:41234", "http://127.0.0.1:41234/k3y/");
    EXPECT_EQ(context.shell.video_base, "http://127.0.0.1:41234/k3y/");
    ASSERT_EQ(context.shell.csp.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        std::vector<std::string> sources = before[i].sources;
        // The policy gains the bare origin, placed last, while video_base keeps the whole address
        // with its path.
        if (before[i].name == "media-src") sources.emplace_back("http://127.0.0.1:41234");
        EXPECT_EQ(context.shell.csp[i].sources, sources) << before[i].name;
    }
}

TEST(AppContext, GrantsExactlyTheThirteenShellOperations) {
    const std::vector<std::string> expected = {
        "plugin:app|name",
        "plugin:app|version",
        "plugin:app|identifier",
        "plugin:app|shell_version",
        "plugin:app|package_type",
        "plugin:app|register_listener",
        "plugin:app|remove_listener",
        "plugin:app|supports_multiple_windows",
        "plugin:event|listen",
        "plugin:event|unlisten",
        "plugin:event|emit",
        "plugin:event|emit_to",
        "plugin:window|set_focus",
    };
    const std::vector<std::string> granted = built().shell.permissions;
    EXPECT_EQ(granted, expected);
    // Equality with the list above would still hold if one entry were repeated in both; the set
    // shows that the 13 are distinct.
    EXPECT_EQ(std::set<std::string>(granted.begin(), granted.end()).size(), 13U);
}

TEST(AppContext, TheUpdaterReadsTheLauncherFeedSignedWithTheLauncherUpdateKey) {
    const UpdaterSettings updater = built().updater;
    const std::string cdn(core::build_settings().cdn_base);
    EXPECT_EQ(updater.endpoints, std::vector<std::string>{cdn + "launcher/linux-x64/latest.json"});
    EXPECT_TRUE(updater.require_signed_version);

    // The facility's key is the launcher update key, as a two-line minisign key file.
    ASSERT_EQ(updater.pubkey.size(), 152U);
    const auto file = base::encoding::base64_decode(updater.pubkey);
    ASSERT_TRUE(file.has_value());
    const std::size_t line_end = file->find('\n');
    // Fatal because npos + 1 wraps to 0, and the substr below would then compare the whole text
    // instead of its second line.
    ASSERT_NE(line_end, std::string::npos);
    EXPECT_TRUE(file->starts_with("untrusted comment: ")) << *file;
    // Takes everything after the first newline, so a further line or a missing final newline fails
    // as well.
    EXPECT_EQ(file->substr(line_end + 1),
              std::string(core::build_settings().launcher_update_key) + "\n");
}

TEST(AppContext, ThePageSpeaksTheFiveInterfaceLanguages) {
    EXPECT_EQ(built().shell.page_languages,
              (std::vector<std::string>{"it", "en", "de", "fr", "es"}));
}

TEST(AppContext, HoldsTheAssetTableItWasGiven) {
    // The context is expected to point into these arrays rather than copy them, so they are
    // declared before it and outlive it. The checks below compare addresses for that reason.
    constexpr shell::Asset kAssets[] = {{"/index.html", "text/html; charset=utf-8", {}, 0}};
    constexpr std::string_view kHashes[] = {"'sha256-x'"};
    const AppContext context = built(shell::AssetTable{kAssets, kHashes, {}});
    EXPECT_EQ(context.shell.assets.assets.data(), kAssets);
    EXPECT_EQ(context.shell.assets.global_script_hashes.data(), kHashes);
}

}  // namespace
}  // namespace vestrilo::app
