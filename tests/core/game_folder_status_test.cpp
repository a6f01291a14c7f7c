#include "vestrilo/core/game_folder_status.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "support/sandbox.hpp"
#include "support/signing.hpp"

namespace vestrilo::core {
namespace {

manifest::Manifest release(const std::string& version) {
    auto read = manifest::read_manifest(test::manifest_payload({.version = version}));
    if (!read) throw std::runtime_error(read.error().text());
    return *read;
}

void install(test::Sandbox& s, const std::string& version) {
    s.mkdir("g/app");
    s.write("g/manifest.json", manifest::write_signed_manifest(
                                   {test::manifest_payload({.version = version}), "k", "s"}));
}

TEST(GameInstallStatus, ComparesTheInstalledCopyWithTheLatestRelease) {
    // 1.1.0 changes the content of one of the two files; 1.2.0 only marks one executable.
    auto changed = release("1.1.0");
    changed.files[1].sha256 = test::sha256_hex_of("new pak");
    changed.files[1].size = 7;
    changed.files.push_back({"data/extra.pak", 11, test::sha256_hex_of("new pak"), false});
    auto flagged = release("1.2.0");
    flagged.files[1].executable = true;

    struct Case {
        const char* name;
        std::function<void(test::Sandbox&)> arrange;
        const manifest::Manifest* latest;
        GameStatus expected;
    };
    const auto older = release("0.9.0");
    const auto same = release("1.0.0");
    const Case cases[] = {
        {"nothing installed, no release", [](test::Sandbox&) {}, nullptr,
         game_status::NotInstalled{}},
        {"nothing installed, a release: its version and every file's size", [](test::Sandbox&) {},
         &changed, game_status::NotInstalled{"1.1.0", 5 + 7 + 11}},
        {"installed, no release", [](test::Sandbox& s) { install(s, "1.0.0"); }, nullptr,
         game_status::UpToDate{"1.0.0"}},
        {"installed, an older release", [](test::Sandbox& s) { install(s, "1.0.0"); }, &older,
         game_status::UpToDate{"1.0.0"}},
        {"installed, the same release", [](test::Sandbox& s) { install(s, "1.0.0"); }, &same,
         game_status::UpToDate{"1.0.0"}},
        {"a newer release: distinct new content only",
         [](test::Sandbox& s) { install(s, "1.0.0"); }, &changed,
         game_status::UpdateAvailable{"1.0.0", "1.1.0", 7}},
        {"a newer release that only changes a flag", [](test::Sandbox& s) { install(s, "1.0.0"); },
         &flagged, game_status::UpdateAvailable{"1.0.0", "1.2.0", 0}},
        {"a staged switch wins over a newer release",
         [](test::Sandbox& s) {
             install(s, "1.0.0");
             s.write("g/ready.json", "{}");
         },
         &changed, game_status::PendingSwitch{"1.0.0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Sandbox s;
        c.arrange(s);
        const auto status = game_install_status(s.path("g"), c.latest);
        ASSERT_TRUE(status.has_value()) << error_text(status.error());
        EXPECT_EQ(*status, c.expected);
    }
}

TEST(GameInstallStatus, AnUnreadableInstalledManifestIsAnError) {
    test::Sandbox s;
    s.mkdir("g/app");
    s.write("g/manifest.json", "not json");
    const auto status = game_install_status(s.path("g"), nullptr);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(error_code(status.error()), "verification");
}

}  // namespace
}  // namespace vestrilo::core
