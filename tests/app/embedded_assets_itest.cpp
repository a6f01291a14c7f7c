// The table the build generated from the real front end, checked against ui/dist itself. Only
// builds that make the front end have the table (the sanitizer builds do not), and there this
// test has nothing to check.
#include <gtest/gtest.h>

#ifdef VESTRILO_EMBEDDED_ASSETS

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vestrilo/app/embedded_assets.hpp"
#include "vestrilo/base/crypto.hpp"
#include "vestrilo/base/encoding.hpp"
#include "vestrilo/core/config.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> dist_files() {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(VESTRILO_UI_DIST)) {
        if (entry.is_regular_file()) {
            paths.push_back("/" +
                            entry.path().lexically_relative(VESTRILO_UI_DIST).generic_string());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(EmbeddedAssets, HoldEveryFileOfTheFrontEndBuildAsItIs) {
    const shell::AssetTable table = embedded_assets();
    std::vector<std::string> embedded;
    for (const shell::Asset& asset : table.assets)
        embedded.emplace_back(asset.path);
    // Sorted and unique, as the lookup needs, and exactly the files of the build.
    EXPECT_TRUE(std::is_sorted(embedded.begin(), embedded.end()));
    EXPECT_EQ(std::adjacent_find(embedded.begin(), embedded.end()), embedded.end());
    ASSERT_EQ(embedded, dist_files());

    for (const shell::Asset& asset : table.assets) {
        const std::string file = read_file(fs::path(VESTRILO_UI_DIST) / asset.path.substr(1));
        EXPECT_EQ(asset.size, file.size()) << asset.path;
        EXPECT_EQ(shell::decompress_asset(asset), file) << asset.path;
        EXPECT_FALSE(asset.mime.empty()) << asset.path;
    }
}

TEST(EmbeddedAssets, TheEntryDocumentAnswersTheOriginAsHtml) {
    const shell::AssetTable table = embedded_assets();
    const shell::Asset* page = shell::resolve_asset(table, "/");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->path, "/index.html");
    EXPECT_EQ(page->mime, "text/html; charset=utf-8");
    EXPECT_TRUE(shell::is_html(*page));
    EXPECT_EQ(shell::decompress_asset(*page), read_file(fs::path(VESTRILO_UI_DIST) / "index.html"));
    EXPECT_EQ(shell::resolve_asset(table, "/library/some-game"), page);
}

TEST(EmbeddedAssets, TheScriptHashIsTheModulesSha256) {
    const shell::AssetTable table = embedded_assets();
    const std::string index = read_file(fs::path(VESTRILO_UI_DIST) / "index.html");
    std::smatch found;
    const std::regex module_tag(R"re(<script type="module"[^>]*\ssrc="(/[^"]+\.js)")re");
    ASSERT_TRUE(std::regex_search(index, found, module_tag)) << index;
    const std::string module_path = found[1];

    const shell::Asset* module = shell::find_asset(table, module_path);
    ASSERT_NE(module, nullptr) << module_path;
    EXPECT_EQ(module->mime, "text/javascript; charset=utf-8");
    const auto bytes = shell::decompress_asset(*module);
    ASSERT_TRUE(bytes.has_value());
    const auto digest = base::crypto::sha256(base::crypto::bytes_of(*bytes));
    ASSERT_TRUE(digest.has_value());
    const std::string source = "'sha256-" + base::encoding::base64_encode(*digest) + "'";
    EXPECT_EQ(source.size(), 53U);

    ASSERT_EQ(table.global_script_hashes.size(), 1U);
    EXPECT_EQ(table.global_script_hashes[0], source);
    ASSERT_EQ(table.page_hashes.size(), 1U);
    EXPECT_EQ(table.page_hashes[0].path, "/index.html");
    EXPECT_TRUE(table.page_hashes[0].sources.empty());
    EXPECT_EQ(shell::page_script_hashes(table, "/index.html"), std::vector<std::string>{source});
}

TEST(EmbeddedAssets, CarryTheFontsAndPicturesWithTheirTypes) {
    const shell::AssetTable table = embedded_assets();
    struct Case {
        const char* path;
        const char* mime;
    };
    const Case cases[] = {
        {"/brand/hero-1664.avif", "image/avif"},
        {"/brand/hero-960.avif", "image/avif"},
        {"/brand/hero-1664.webp", "image/webp"},
        {"/brand/hero-960.webp", "image/webp"},
        {"/brand/favicon.svg", "image/svg+xml; charset=utf-8"},
        {"/brand/vestrilo-mark-on-dark.svg", "image/svg+xml; charset=utf-8"},
        {"/brand/vestrilo-horizontal-dark.svg", "image/svg+xml; charset=utf-8"},
    };
    for (const Case& c : cases) {
        const shell::Asset* asset = shell::find_asset(table, c.path);
        ASSERT_NE(asset, nullptr) << c.path;
        EXPECT_EQ(asset->mime, c.mime) << c.path;
    }
    int fonts = 0;
    for (const shell::Asset& asset : table.assets) {
        if (asset.path.ends_with(".woff2")) {
            EXPECT_EQ(asset.mime, "font/woff2") << asset.path;
            ++fonts;
        }
    }
    EXPECT_EQ(fonts, 5);
}

// The page turns content-network addresses into media addresses only under its own root, so a
// root other than the native side's would make every real picture a placeholder.
TEST(EmbeddedAssets, ThePageKnowsTheNativeContentNetworkRoot) {
    const std::string root(core::build_settings().cdn_base);
    std::size_t scripts = 0;
    for (const shell::Asset& asset : embedded_assets().assets) {
        if (!asset.path.ends_with(".js")) continue;
        ++scripts;
        EXPECT_NE(shell::decompress_asset(asset).value_or("").find(root), std::string::npos)
            << asset.path << " lacks " << root;
    }
    EXPECT_EQ(scripts, 1U);
}

}  // namespace
}  // namespace vestrilo::app

#else

TEST(EmbeddedAssets, NeedABuildWithTheFrontEnd) {
    GTEST_SKIP() << "this build makes no front end, so it has no embedded asset table";
}

#endif
