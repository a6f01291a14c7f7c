/*
 * Checks how the launcher configuration is built from a set of settings, and how the version
 * demanded by the server is remembered. The settings pass through address parsing and the trusted
 * key parser: a bad key line comes back as an error, while a bad address ends the process. The
 * demanded version lives in one slot shared by the whole process, so a value recorded in one test
 * is still there in the next. The two death tests run their statement in a child process, one
 * because it exits, the other because it needs that slot untouched.
 */
#include "vestrilo/core/config.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vestrilo::core {
namespace {

// Not the built-in key: tests bring their own.
constexpr std::string_view kKeyLine = "vlpk1:xPEowfB5Z2YofCeCKNyCcIOKLdqEhk8WdlMoqz0ubiA= *\n";

// Starts from a copy of the built-in settings, so the fields not replaced here keep their
// compiled-in values.
BuildSettings test_settings(std::string_view keys) {
    BuildSettings settings = build_settings();
    settings.api_base = "http://127.0.0.1:8443/";
    settings.cdn_base = "http://127.0.0.1:8444/cdn/";
    settings.issuer = "http://127.0.0.1:8445";
    settings.client_id = "123456789012345678";
    settings.trusted_keys = keys;
    return settings;
}

TEST(LauncherConfig, IsBuiltFromTheGivenValues) {
    const std::string keys = "# commento\n\n" + std::string(kKeyLine);
    const auto config = build_launcher_config(test_settings(keys));
    ASSERT_TRUE(config) << error_text(config.error());
    EXPECT_EQ(config->api_base.text(), "http://127.0.0.1:8443/");
    EXPECT_EQ(config->api_base.port(), 8443);
    EXPECT_EQ(config->cdn_base.path(), "/cdn/");
    // The issuer is written without a path; parsed, its path is "/".
    EXPECT_EQ(config->issuer.path(), "/");
    EXPECT_EQ(config->issuer.text(), "http://127.0.0.1:8445/");
    EXPECT_EQ(config->client_id, "123456789012345678");
    EXPECT_EQ(config->platform, "linux-x64");
    // The comment and the empty line are skipped, which leaves one key; its "*" scope covers
    // whatever product name is asked for.
    ASSERT_EQ(config->trusted_keys.size(), 1U);
    EXPECT_TRUE(config->trusted_keys[0].scope.covers("any-game"));
}

TEST(LauncherConfig, AKeyTextWithoutKeysGivesAnEmptyList) {
    const auto config = build_launcher_config(test_settings("# nessuna chiave\n\n"));
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->trusted_keys.empty());
}

TEST(LauncherConfig, AMalformedKeyLineFailsWithTheKeyParsersError) {
    // Each text breaks one part of a key line: the key is not base64, the scope is absent, or the
    // "vlpk1:" prefix is absent.
    for (const std::string_view keys : {
             std::string_view("# commento\nvlpk1:nonbase64 *\n"),
             std::string_view("vlpk1:xPEowfB5Z2YofCeCKNyCcIOKLdqEhk8WdlMoqz0ubiA=\n"),
             std::string_view("xPEowfB5Z2YofCeCKNyCcIOKLdqEhk8WdlMoqz0ubiA= *\n"),
         }) {
        SCOPED_TRACE(keys);
        // The expected text is taken from the parser itself, so rewording a parser message does
        // not break this test. The parser has to fail first, or there would be no error to compare
        // with.
        const auto expected = load_trusted_keys(keys);
        ASSERT_FALSE(expected);
        const auto config = build_launcher_config(test_settings(keys));
        ASSERT_FALSE(config);
        EXPECT_EQ(error_code(config.error()), "config");
        EXPECT_EQ(error_text(config.error()), error_text(expected.error()));
    }
}

TEST(LauncherConfigDeathTest, AnAddressThatDoesNotParseStopsTheProcess) {
    // In this style the child runs the test binary afresh up to the statement, instead of only
    // forking a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string keys(kKeyLine);
    auto settings = test_settings(keys);
    // Without a scheme the text reads as a relative address, and there is no base to resolve it
    // against.
    settings.cdn_base = "cdn.example.com/";
    EXPECT_EXIT((void)build_launcher_config(settings), testing::ExitedWithCode(101),
                "^url: relative URL without a base\n$");
}

// The compiled-in settings hold the forms the configure step checks; the defaults parse and
// carry the development key.
TEST(LauncherConfig, TheBuiltInSettingsBuild) {
    const auto& built = build_settings();
    for (const std::string_view root :
         {built.api_base, built.cdn_base, built.web_root, built.play_root}) {
        SCOPED_TRACE(root);
        EXPECT_TRUE(root.starts_with("https://"));
        EXPECT_TRUE(root.ends_with("/"));
    }
    EXPECT_FALSE(built.issuer.ends_with("/"));
    EXPECT_EQ(built.client_id.size(), 18U);
    // Eight lines, each ended by a line feed: four comment lines, an empty one, two comment
    // lines about the key, and the one key line, for every product.
    std::vector<std::string_view> lines;
    for (std::string_view rest = built.trusted_keys; !rest.empty();) {
        const auto end = rest.find('\n');
        // This also keeps the loop finite: npos + 1 wraps to 0, so remove_prefix would take
        // nothing away and the same text would be searched for ever.
        ASSERT_NE(end, std::string_view::npos) << "a line without its line feed";
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    ASSERT_EQ(lines.size(), 8U);
    for (const std::size_t i : {0, 1, 2, 3, 5, 6}) {
        EXPECT_TRUE(lines[i].starts_with("#")) << lines[i];
    }
    EXPECT_TRUE(lines[4].empty());
    EXPECT_TRUE(lines[7].starts_with("vlpk1:"));
    EXPECT_TRUE(lines[7].ends_with(" *"));
    // 6 characters of prefix, 44 of key and 2 for the space and the star make 52; 44 characters is
    // the padded base64 of 32 bytes.
    EXPECT_EQ(lines[7].size(), std::string_view("vlpk1:").size() + 44 + 2);
    EXPECT_TRUE(built.launcher_update_key.starts_with("RW"));

    const auto config = build_launcher_config();
    ASSERT_TRUE(config) << error_text(config.error());
    EXPECT_EQ(config->issuer.path(), "/");
    EXPECT_EQ(config->platform, kPlatform);
}

// A fresh process, so that no earlier test has set the slot.
TEST(MinLauncherVersionDeathTest, IsNothingBeforeAny426Reply) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code carries the answer out of the child: 0 when the slot is empty, 1 when it holds
    // a version. The empty pattern accepts whatever is written to stderr.
    EXPECT_EXIT(std::exit(min_launcher_version().has_value() ? 1 : 0), testing::ExitedWithCode(0),
                "");
}

TEST(MinLauncherVersion, TheLaterDemandWinsAndAnEmptyOneIsKept) {
    record_required_launcher_version("0.9.0");
    EXPECT_EQ(min_launcher_version(), "0.9.0");
    record_required_launcher_version("1.2.0");
    EXPECT_EQ(min_launcher_version(), "1.2.0");
    // A reply without min_version: the empty text, not nothing.
    record_required_launcher_version("");
    EXPECT_EQ(min_launcher_version(), std::optional<std::string>(""));
}

TEST(MinLauncherVersion, WritersAndReadersOnManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 1000; ++i) {
                // Every thread writes five characters, from "1.0.0" to "1.7.0", so a reader can
                // check the length without knowing whose value it sees. Writing before reading
                // means the slot is already filled at the first read.
                record_required_launcher_version("1." + std::to_string(t) + ".0");
                const auto seen = min_launcher_version();
                if (!seen || seen->size() != 5) std::abort();  // a torn or missing value
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // With the writers joined, nothing can overwrite this last value.
    record_required_launcher_version("2.0.0");
    EXPECT_EQ(min_launcher_version(), "2.0.0");
}

}  // namespace
}  // namespace vestrilo::core
