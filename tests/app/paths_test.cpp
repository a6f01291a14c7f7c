#include "vestrilo/app/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_fixture.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;

using Variables = std::vector<std::pair<std::string, std::string>>;

test::MapEnvironment environment_of(Variables variables,
                                    std::optional<std::string> database_home = std::nullopt) {
    test::MapEnvironment environment;
    environment.variables = std::move(variables);
    environment.database_home = std::move(database_home);
    return environment;
}

TEST(Paths, FollowHomeTheXdgFoldersAndTheTemporaryFallback) {
    struct Case {
        const char* name;
        Variables variables;
        std::optional<std::string> database_home;
        const char* state_file;
        const char* games_dir;
        const char* media_cache_dir;
        bool temporary;
    };
    const Case cases[] = {
        {"HOME alone",
         {{"HOME", "/home/ada"}},
         std::nullopt,
         "/home/ada/.local/share/Vestrilo/Launcher/state.json",
         "/home/ada/.local/share/Vestrilo/Games",
         "/home/ada/.cache/Vestrilo/media-cache",
         false},
        {"absolute data folder, no cache folder",
         {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "/data/ada"}},
         std::nullopt,
         "/data/ada/Vestrilo/Launcher/state.json",
         "/data/ada/Vestrilo/Games",
         "/home/ada/.cache/Vestrilo/media-cache",
         false},
        {"relative data and cache folders are ignored",
         {{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"}},
         std::nullopt,
         "/home/ada/.local/share/Vestrilo/Launcher/state.json",
         "/home/ada/.local/share/Vestrilo/Games",
         "/home/ada/.cache/Vestrilo/media-cache",
         false},
        {"absolute cache folder",
         {{"HOME", "/home/ada"}, {"XDG_CACHE_HOME", "/var/cache/ada"}},
         std::nullopt,
         "/home/ada/.local/share/Vestrilo/Launcher/state.json",
         "/home/ada/.local/share/Vestrilo/Games",
         "/var/cache/ada/Vestrilo/media-cache",
         false},
        {"paths are joined as given, not normalised",
         {{"HOME", "/home/ada/"}, {"XDG_DATA_HOME", "/data//x/../y"}},
         std::nullopt,
         "/data//x/../y/Vestrilo/Launcher/state.json",
         "/data//x/../y/Vestrilo/Games",
         "/home/ada/.cache/Vestrilo/media-cache",
         false},
        {"no HOME: the user database",
         {},
         "/home/db",
         "/home/db/.local/share/Vestrilo/Launcher/state.json",
         "/home/db/.local/share/Vestrilo/Games",
         "/home/db/.cache/Vestrilo/media-cache",
         false},
        {"an empty HOME counts as unset",
         {{"HOME", ""}},
         "/home/db",
         "/home/db/.local/share/Vestrilo/Launcher/state.json",
         "/home/db/.local/share/Vestrilo/Games",
         "/home/db/.cache/Vestrilo/media-cache",
         false},
        {"no home at all: TMPDIR, no cache folder",
         {{"TMPDIR", "/scratch"}},
         std::nullopt,
         "/scratch/Vestrilo/Launcher/state.json",
         "/scratch/Vestrilo/Games",
         "/scratch/Vestrilo/Launcher/media-cache",
         true},
        {"no home, a relative TMPDIR: /tmp",
         {{"TMPDIR", "scratch"}},
         std::nullopt,
         "/tmp/Vestrilo/Launcher/state.json",
         "/tmp/Vestrilo/Games",
         "/tmp/Vestrilo/Launcher/media-cache",
         true},
        {"no home, an absolute data folder is still used",
         {{"XDG_DATA_HOME", "/data/ada"}, {"XDG_CACHE_HOME", "/c"}},
         std::nullopt,
         "/data/ada/Vestrilo/Launcher/state.json",
         "/data/ada/Vestrilo/Games",
         "/c/Vestrilo/media-cache",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto environment = environment_of(c.variables, c.database_home);
        const PathRoots roots = path_roots(environment);
        const AppPaths paths = app_paths(roots);
        EXPECT_EQ(roots.temporary, c.temporary);
        EXPECT_EQ(paths.state_file, fs::path(c.state_file));
        EXPECT_EQ(paths.games_dir, fs::path(c.games_dir));
        EXPECT_EQ(paths.media_cache_dir, fs::path(c.media_cache_dir));
        const fs::path launcher = paths.state_file.parent_path();
        EXPECT_EQ(paths.telemetry_file, launcher / "telemetry.json");
        EXPECT_EQ(paths.journals_dir, launcher / "giochi");
        EXPECT_EQ(paths.pending_file, launcher / "progressi.json");
        EXPECT_EQ(paths.saves_backup_dir, launcher / "salvataggi-scorta");
        EXPECT_EQ(access_file(paths), launcher / "accesso.bin");
        EXPECT_EQ(notification_icons_dir(paths), paths.media_cache_dir.parent_path() / "notifiche");
    }
}

TEST(Paths, TheSystemEnvironmentReadsTheProcessVariables) {
    const test::ScopedEnv home("HOME", "/home/someone");
    const test::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(system_environment().variable("HOME"), "/home/someone");
    EXPECT_EQ(system_environment().variable("XDG_DATA_HOME"), std::nullopt);
    EXPECT_EQ(app_paths(path_roots(system_environment())).state_file,
              fs::path("/home/someone/.local/share/Vestrilo/Launcher/state.json"));
}

class SharedTemporary : public test::SandboxTest {
  protected:
    test::MapEnvironment temporary() {
        return environment_of({{"TMPDIR", sandbox().root().string()}});
    }
    static mode_t mode_of(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
};

TEST_F(SharedTemporary, CreatesPrivateFoldersOnlyInTheFallback) {
    const auto paths = prepare_app_paths(temporary());
    ASSERT_TRUE(paths.has_value()) << core::error_text(paths.error());
    EXPECT_EQ(paths->state_file, sandbox().path("Vestrilo/Launcher/state.json"));
    EXPECT_EQ(mode_of(sandbox().path("Vestrilo")), 0700U);
    EXPECT_EQ(mode_of(sandbox().path("Vestrilo/Launcher")), 0700U);
    // A second start finds its own folders and goes on.
    EXPECT_TRUE(prepare_app_paths(temporary()).has_value());

    // With a home folder nothing is created.
    const auto at_home =
        prepare_app_paths(environment_of({{"HOME", sandbox().path("home").string()}}));
    ASSERT_TRUE(at_home.has_value());
    EXPECT_FALSE(sandbox().exists("home"));
}

TEST_F(SharedTemporary, TightensAFolderOfOursThatOthersCouldEnter) {
    sandbox().mkdir("Vestrilo/Launcher");
    ASSERT_EQ(::chmod(sandbox().path("Vestrilo").c_str(), 0777), 0);
    ASSERT_TRUE(prepare_app_paths(temporary()).has_value());
    EXPECT_EQ(mode_of(sandbox().path("Vestrilo")), 0700U);
    EXPECT_EQ(mode_of(sandbox().path("Vestrilo/Launcher")), 0700U);
}

TEST_F(SharedTemporary, RefusesAFolderSomebodyElsePlantedUnderOurName) {
    struct Case {
        const char* name;
        std::function<bool(test::Sandbox&)> plant;  // false: cannot be arranged here
        const char* folder;
    };
    const Case cases[] = {
        {"a link to a folder elsewhere",
         [](test::Sandbox& s) {
             s.mkdir("elsewhere");
             fs::create_directory_symlink(s.path("elsewhere"), s.path("Vestrilo"));
             return true;
         },
         "Vestrilo"},
        {"a file",
         [](test::Sandbox& s) {
             s.write("Vestrilo", "x");
             return true;
         },
         "Vestrilo"},
        {"another user's root folder",
         [](test::Sandbox& s) {
             s.mkdir("Vestrilo");
             return ::chown(s.path("Vestrilo").c_str(), ::geteuid() + 4242, ::getegid()) == 0;
         },
         "Vestrilo"},
        {"another user's launcher folder inside ours",
         [](test::Sandbox& s) {
             s.mkdir("Vestrilo/Launcher");
             return ::chown(s.path("Vestrilo/Launcher").c_str(), ::geteuid() + 4242, ::getegid()) ==
                    0;
         },
         "Vestrilo/Launcher"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::Sandbox fresh;
        if (!c.plant(fresh)) {
            // Handing a folder to another user needs privileges this run does not have.
            continue;
        }
        const auto paths = prepare_app_paths(environment_of({{"TMPDIR", fresh.root().string()}}));
        ASSERT_FALSE(paths.has_value());
        EXPECT_EQ(core::error_code(paths.error()), "io");
        EXPECT_NE(core::error_text(paths.error()).find("cartella " + fresh.path(c.folder).string()),
                  std::string::npos)
            << core::error_text(paths.error());
    }
}

}  // namespace
}  // namespace vestrilo::app
