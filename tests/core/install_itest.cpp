// The switch against the machine's real process table: a program started inside "app" holds
// the switch back until it ends.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <vestrilo/core/install.hpp>
#include <vestrilo/manifest/model.hpp>

#include "support/sandbox.hpp"
#include "support/signing.hpp"

extern char** environ;

namespace vestrilo::core {
namespace {

namespace fs = std::filesystem;

// A process running `program 30` in `folder`, killed and reaped when the test is done with it.
// posix_spawn returns once the program has been executed, so its "exe" and "cwd" links are in
// place before the switch looks at them.
class Child {
  public:
    Child(const fs::path& program, const fs::path& folder) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        std::string name = program.string();
        std::string seconds = "30";
        char* argv[] = {name.data(), seconds.data(), nullptr};
        const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
    }
    ~Child() { end(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    [[nodiscard]] bool running() const { return pid_ > 0; }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        (void)::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

std::string envelope_for(std::string_view version, const std::vector<std::string>& paths) {
    std::vector<test::PayloadFile> listed;
    for (const auto& path : paths)
        listed.push_back({path, 1, "00", false});
    return manifest::write_signed_manifest(
        {test::files_payload(version, listed), "chiave", "firma"});
}

std::string outcome(const Result<void>& result) {
    if (result) return "ok";
    return std::string(error_code(result.error())) + ": " + error_text(result.error());
}

class InstallWithARunningGame : public test::SandboxTest {};

TEST_F(InstallWithARunningGame, TheSwitchWaitsForTheGameToEnd) {
    struct Case {
        const char* name;
        const char* program;  // "": the system's sleep; else copied there below "g"
        const char* folder;   // working folder, below the sandbox
    };
    const Case cases[] = {
        {"the game works in a subfolder of app", "", "g/app/saves"},
        {"the game runs a program from app", "g/app/bin/gioco", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox().remove("g");
        sandbox().write("g/app/bin/gioco", "gioco 1");
        sandbox().write("g/app/saves/slot1.sav", "slot 1");
        sandbox().write("g/manifest.json", envelope_for("1.0.0", {"bin/gioco"}));
        sandbox().write("g/.staging/bin/gioco", "gioco 2");
        sandbox().write("g/ready.json", envelope_for("2.0.0", {"bin/gioco"}));
        fs::path program = "/usr/bin/sleep";
        if (*c.program != '\0') {
            program = sandbox().path(c.program);
            fs::copy_file("/usr/bin/sleep", program, fs::copy_options::overwrite_existing);
            fs::permissions(program, fs::perms::owner_all);
        }
        const auto before = sandbox().list("g");

        Child game(program, sandbox().path(c.folder));
        ASSERT_TRUE(game.running());
        const fs::path g = sandbox().path("g");
        EXPECT_EQ(outcome(switch_version(g)), "running: il gioco e' in esecuzione");
        EXPECT_EQ(outcome(recover_game_dir(g)), "running: il gioco e' in esecuzione");
        EXPECT_EQ(sandbox().list("g"), before);

        game.end();
        EXPECT_EQ(outcome(recover_game_dir(g)), "ok");
        EXPECT_EQ(sandbox().read("g/app/bin/gioco"), "gioco 2");
        EXPECT_EQ(sandbox().read("g/app/saves/slot1.sav"), "slot 1");
        EXPECT_FALSE(sandbox().exists("g/ready.json"));
        EXPECT_FALSE(sandbox().exists("g/.old"));
    }
}

TEST_F(InstallWithARunningGame, AProgramBesideTheGameDoesNotHoldTheSwitch) {
    // A sibling whose name begins like "app" is not inside it.
    sandbox().write("g/app/bin/gioco", "gioco 1");
    sandbox().mkdir("g/apple");
    sandbox().write("g/.staging/bin/gioco", "gioco 2");
    sandbox().write("g/ready.json", envelope_for("2.0.0", {"bin/gioco"}));
    Child other("/usr/bin/sleep", sandbox().path("g/apple"));
    ASSERT_TRUE(other.running());
    EXPECT_EQ(outcome(switch_version(sandbox().path("g"))), "ok");
    EXPECT_EQ(sandbox().read("g/app/bin/gioco"), "gioco 2");
}

}  // namespace
}  // namespace vestrilo::core
