#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_clock.hpp"
#include "support/fake_game.hpp"
#include "support/sandbox.hpp"
#include "vestrilo/core/launch.hpp"

namespace vestrilo::core {
namespace {

namespace fs = std::filesystem;

LaunchContext context_of(std::string lang = "it") {
    return LaunchContext{.product = "stella-nera",
                         .version = "1.2.0",
                         .lang = std::move(lang),
                         .dlc = {},
                         .events_journal = std::nullopt,
                         .progress_journal = fs::path("/j/giochi/stella-nera.progressi.jsonl")};
}

std::optional<std::string> value_of(const EnvironmentList& variables, std::string_view name) {
    for (const auto& [n, v] : variables) {
        if (n == name) return v;
    }
    return std::nullopt;
}

std::vector<std::string> names_with_prefix(const EnvironmentList& variables) {
    std::vector<std::string> names;
    for (const auto& [name, value] : variables) {
        if (name.starts_with("VESTRILO_")) names.push_back(name);
    }
    return names;
}

TEST(GameEnvironment, TheGameVariablesInTheirOrder) {
    auto context = context_of();
    context.events_journal = fs::path("/j/giochi/stella-nera.jsonl");
    context.dlc = {"soundtrack", "art-book"};
    const EnvironmentList expected = {
        {"VESTRILO_LAUNCHER", "1"},
        {"VESTRILO_PROTOCOL", "1"},
        {"VESTRILO_PRODUCT", "stella-nera"},
        {"VESTRILO_VERSION", "1.2.0"},
        {"VESTRILO_LANG", "it"},
        {"VESTRILO_EVENTS", "/j/giochi/stella-nera.jsonl"},
        {"VESTRILO_PROGRESS", "/j/giochi/stella-nera.progressi.jsonl"},
        {"VESTRILO_DLC", "soundtrack,art-book"},
    };
    EXPECT_EQ(game_environment(context), expected);
}

TEST(GameEnvironment, LanguagesOutsideTheFiveAreEnglish) {
    const struct {
        const char* lang;
        const char* told;
    } cases[] = {{"it", "it"}, {"en", "en"}, {"de", "de"}, {"fr", "fr"},   {"es", "es"},
                 {"pt", "en"}, {"EN", "en"}, {"", "en"},   {"it-IT", "en"}};
    for (const auto& c : cases) {
        EXPECT_EQ(value_of(game_environment(context_of(c.lang)), "VESTRILO_LANG"), c.told)
            << c.lang;
    }
}

TEST(GameEnvironment, DlcSlugsAreFilteredAndJoined) {
    const struct {
        const char* name;
        std::vector<std::string> dlc;
        const char* told;
    } cases[] = {
        {"mixed",
         {"soundtrack", "Bonus", "", std::string(65, 'a'), "art-book"},
         "soundtrack,art-book"},
        {"none", {}, ""},
        {"longest and shortest", {std::string(64, 'z'), "x"}, nullptr},
        {"other characters", {"a_b", "a b", "a.b", "\xc3\xa9"}, ""},
    };
    for (const auto& c : cases) {
        auto context = context_of();
        context.dlc = c.dlc;
        const std::string told = c.told != nullptr ? c.told : std::string(64, 'z') + ",x";
        EXPECT_EQ(value_of(game_environment(context), "VESTRILO_DLC"), told) << c.name;
    }
}

TEST(GameEnvironment, NoEventsJournalWithoutConsent) {
    const auto variables = game_environment(context_of());
    EXPECT_EQ(value_of(variables, "VESTRILO_EVENTS"), std::nullopt);
    EXPECT_EQ(names_with_prefix(variables),
              (std::vector<std::string>{"VESTRILO_LAUNCHER", "VESTRILO_PROTOCOL",
                                        "VESTRILO_PRODUCT", "VESTRILO_VERSION", "VESTRILO_LANG",
                                        "VESTRILO_PROGRESS", "VESTRILO_DLC"}));
}

TEST(GameEnvironment, InheritedLauncherVariablesAreRemoved) {
    const EnvironmentList inherited = {
        {"HOME", "/home/u"},     {"VESTRILO_DEBUG", "1"},
        {"VESTRILO_LANG", "fr"}, {"VESTRILO_EVENTS", "/tmp/elsewhere.jsonl"},
        {"VESTRILO_", "bare"},   {"VESTRILOX", "kept"},
        {"PATH", "/usr/bin"}};
    const auto variables = game_process_environment(inherited, context_of("de"));
    EnvironmentList expected = {{"HOME", "/home/u"}, {"VESTRILOX", "kept"}, {"PATH", "/usr/bin"}};
    for (auto& own : game_environment(context_of("de")))
        expected.push_back(own);
    EXPECT_EQ(variables, expected);
}

TEST(GameEnvironment, AnAppImageLeavesNothingOfItsOwn) {
    const EnvironmentList inherited = {
        {"APPDIR", "/tmp/.mount_ab12/"},
        {"PATH", "/tmp/.mount_ab12/usr/bin:/usr/local/bin::/usr/bin"},
        {"LD_LIBRARY_PATH", "/tmp/.mount_ab12/usr/lib"},
        {"XDG_DATA_DIRS", "/tmp/.mount_ab12/usr/share:/usr/share"},
        {"TOOL_HOME", "/tmp/.mount_ab12/usr"},
        {"GSETTINGS_SCHEMA_DIR", "/tmp/.mount_ab12/usr/share/glib-2.0/schemas"},
        {"SIBLING", "/opt/x:/tmp/.mount_ab12x/y"},
        {"APPIMAGE", "/home/u/Vestrilo.AppImage"},
        {"APPIMAGE_UUID", "x"},
        {"ARGV0", "Vestrilo.AppImage"},
        {"OWD", "/home/u"},
        {"GTK_THEME", "Adwaita"},
        {"GST_REGISTRY_REUSE_PLUGIN_SCANNER", "no"},
        {"HOME", "/home/u"},
        {"RAW", "caf\xe9"},
    };
    const EnvironmentList expected = {
        {"PATH", "/usr/local/bin:/usr/bin"},
        {"XDG_DATA_DIRS", "/usr/share"},
        {"SIBLING", "/opt/x:/tmp/.mount_ab12x/y"},
        {"HOME", "/home/u"},
        {"RAW", "caf\xe9"},  // left alone, so its bytes too
    };
    auto variables = game_process_environment(inherited, context_of());
    variables.resize(variables.size() - game_environment(context_of()).size());
    EXPECT_EQ(variables, expected);
}

TEST(GameEnvironment, AnAppdirOfSlashesOnlyCleansNothing) {
    for (const char* appdir : {"/", "//", ""}) {
        const EnvironmentList inherited = {{"APPDIR", appdir},
                                           {"OWD", "/home/u"},
                                           {"ARGV0", "x"},
                                           {"PATH", "/usr/bin"},
                                           {"VESTRILO_X", "1"}};
        auto variables = game_process_environment(inherited, context_of());
        variables.resize(variables.size() - game_environment(context_of()).size());
        EXPECT_EQ(variables, EnvironmentList(inherited.begin(), inherited.end() - 1)) << appdir;
    }
}

class SpawnGameTest : public test::SandboxTest {
  protected:
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>();
    RunningGames registry{clock};
    fs::path folder = sandbox().mkdir("games/stella-nera");
    fs::path journals = sandbox().path("launcher/giochi");
    EnvironmentList inherited = {{"HOME", "/home/u"}, {"VESTRILO_DEBUG", "1"}};

    manifest::Manifest manifest_of(std::string exe, std::vector<std::string> args = {}) {
        manifest::Manifest manifest;
        manifest.product = "stella-nera";
        manifest.version = "1.2.0";
        manifest.launch = {std::move(exe), std::move(args)};
        return manifest;
    }
    LaunchContext context() {
        auto context = context_of();
        context.events_journal = journals / "stella-nera.jsonl";
        context.progress_journal = journals / "stella-nera.progressi.jsonl";
        return context;
    }
    Result<void> spawn(const manifest::Manifest& manifest) {
        return spawn_game(registry, "stella-nera", folder, manifest, context(), inherited);
    }
};

TEST_F(SpawnGameTest, TheGameStartsCleanInItsAppFolderWithItsEnvironment) {
    test::install_fake_game(folder);
    test::hold_game(folder);
    // A descriptor the launcher leaves open across exec must still not reach the game.
    const int leak = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leak, 0);
    const auto started = spawn(manifest_of("bin/game", {"--fullscreen", "a b"}));
    ::close(leak);
    ASSERT_TRUE(started) << error_text(started.error());
    test::HeldGame game(folder);
    const auto dump = test::read_game_dump(folder);

    EXPECT_EQ(dump.args, (std::vector<std::string>{"--fullscreen", "a b"}));
    EXPECT_EQ(fs::path(dump.cwd), fs::canonical(folder / "app"));
    EXPECT_EQ(dump.environment, game_process_environment(inherited, context()));
    EXPECT_EQ(dump.group, dump.pid);
    EXPECT_EQ(dump.blocked_signals, 0);
    EXPECT_EQ(dump.ignored_signals, 0);
    EXPECT_EQ(dump.descriptors, "");
    EXPECT_TRUE(registry.is_running("stella-nera"));

    const auto again = spawn(manifest_of("bin/game"));
    ASSERT_FALSE(again);
    EXPECT_EQ(error_code(again.error()), "running");
    EXPECT_EQ(error_text(again.error()), "il gioco e' in esecuzione");

    game.end();
    test::wait_exited(dump.pid);
    EXPECT_FALSE(registry.is_running("stella-nera"));
    const auto ended = registry.finished_sessions();
    ASSERT_EQ(ended.size(), 1U);
    EXPECT_EQ(ended[0].slug, "stella-nera");
}

TEST_F(SpawnGameTest, AScriptWithAShebangRuns) {
    const auto program = test::install_fake_game(folder, "bin/real-game");
    const auto script =
        sandbox().write("games/stella-nera/app/start.sh",
                        "#!/bin/sh\nexec \"" + program.string() + "\" \"$@\" from-script\n");
    fs::permissions(script, fs::perms::owner_all);
    test::hold_game(folder);
    ASSERT_TRUE(spawn(manifest_of("start.sh", {"x y"})));
    test::HeldGame game(folder);
    EXPECT_EQ(test::read_game_dump(folder).args, (std::vector<std::string>{"x y", "from-script"}));
}

TEST_F(SpawnGameTest, RefusedStartsLeaveNoTrace) {
    test::install_fake_game(folder);
    sandbox().write("games/stella-nera/app/data.bin", "not a program");
    sandbox().mkdir("games/stella-nera/app/levels");
    const struct {
        const char* name;
        const char* exe;
        const char* code;
        std::string text;
    } cases[] = {
        {"missing", "bin/absent", "not_found", "non trovato: bin/absent"},
        {"a folder", "levels", "not_found", "non trovato: levels"},
        {"leaves the folder", "../manifest.json", "verification", ""},
        {"not executable", "data.bin", "io",
         "avvio di data.bin: " + IoFailure::from_errno(EACCES).text()},
    };
    for (const auto& c : cases) {
        const auto started = spawn(manifest_of(c.exe));
        ASSERT_FALSE(started) << c.name;
        EXPECT_EQ(error_code(started.error()), c.code) << c.name;
        if (!c.text.empty()) {
            EXPECT_EQ(error_text(started.error()), c.text) << c.name;
        }
        EXPECT_FALSE(registry.is_running("stella-nera")) << c.name;
        EXPECT_TRUE(registry.finished_sessions().empty()) << c.name;
    }
}

TEST_F(SpawnGameTest, AnOldEventsJournalGoesAndAnOldProgressJournalStays) {
    test::install_fake_game(folder);
    sandbox().write("launcher/giochi/stella-nera.jsonl", "{\"old\":1}\n");
    sandbox().write("launcher/giochi/stella-nera.progressi.jsonl", "{\"old\":2}\n");
    test::hold_game(folder);
    ASSERT_TRUE(spawn(manifest_of("bin/game")));
    test::HeldGame game(folder);
    EXPECT_FALSE(fs::exists(journals / "stella-nera.jsonl"));
    EXPECT_TRUE(fs::exists(journals / "stella-nera.progressi.jsonl"));
}

TEST_F(SpawnGameTest, TheJournalFolderIsMadeWhenMissing) {
    test::install_fake_game(folder);
    ASSERT_FALSE(fs::exists(journals));
    ASSERT_TRUE(spawn(manifest_of("bin/game")));
    EXPECT_TRUE(fs::is_directory(journals));
}

}  // namespace
}  // namespace vestrilo::core
