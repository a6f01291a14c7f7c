// The restart into a newer launcher, over the private session bus of the test desktop. The
// restarting shell is this test program started again, running only ShellRestartChild (chosen
// by VESTRILO_SHELL_RESTART); it is replaced by a stand-in launcher that records what it found.
// Run directly, the child test skips.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/shell_fixture.hpp"
#include "support/sandbox.hpp"

extern char** environ;

namespace vestrilo::shell {
namespace {

constexpr const char* kMode = "VESTRILO_SHELL_RESTART";        // the folder of the stand-in
constexpr const char* kChildId = "VESTRILO_SHELL_RESTART_ID";  // the application identifier

// Records its arguments, and whether anybody still owns the application's bus name.
constexpr std::string_view kStandIn = R"(#!/bin/sh
here=$(dirname "$0")
for a in "$@"; do printf '[%s]\n' "$a"; done > "$here/arguments"
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.NameHasOwner "$VESTRILO_SHELL_RESTART_ID" > "$here/owned"
)";

TEST(ShellRestartChild, RestartsIntoTheStandIn) {
    const char* folder = std::getenv(kMode);
    if (folder == nullptr) GTEST_SKIP() << "run by ShellRestart";
    const test::TestAssets assets(test::basic_pages());
    AppConfig config = test::test_config(assets, "Restart");
    config.application_id = std::getenv(kChildId);
    Application app(config);
    ASSERT_EQ(app.register_instance(), Instance::primary);
    (void)test::run_app(app,
                        [folder](Handle& handle) {
                            handle.restart(std::filesystem::path(folder) / "Vestrilo.AppImage");
                        },
                        {"vestrilo-launcher", "--uno", "vestrilo://game/x"});
    ADD_FAILURE() << "the restart returned";
}

TEST(ShellRestart, ReleasesTheWindowAndTheBusNameThenBecomesTheNewFile) {
    if (std::getenv(kMode) != nullptr) GTEST_SKIP() << "a child run";
    vestrilo::test::Sandbox sandbox;
    const auto stand_in = sandbox.write("Vestrilo.AppImage", kStandIn);
    ::chmod(stand_in.c_str(), 0755);
    const std::string id = test::unique_application_id("Restart");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv(kMode, sandbox.root().c_str(), 1);
        ::setenv(kChildId, id.c_str(), 1);
        std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=ShellRestartChild.RestartsIntoTheStandIn";
        char* argv[] = {program.data(), filter.data(), nullptr};
        ::execve(argv[0], argv, environ);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the stand-in ends well; the shell would not";
    EXPECT_EQ(sandbox.read("arguments"), "[--uno]\n[vestrilo://game/x]\n");
    EXPECT_EQ(sandbox.read("owned"), "(false,)\n") << "the new process can take the bus name";
}

}  // namespace
}  // namespace vestrilo::shell
