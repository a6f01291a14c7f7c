// Under an AppImage (APPDIR set) links and folders go to "xdg-open", started directly. These
// tests put a recording stand-in for it first on PATH (data/cmdsa/xdg-open: it writes its
// arguments, working folder, descriptors, ignored signals and environment beside itself) and
// a second copy inside the fake AppImage folder, which must never be the one that runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vestrilo/app/commands.hpp>

#include "app_fixture.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

namespace fs = std::filesystem;

struct Record {
    std::vector<std::string> arguments;
    std::string cwd;
    std::vector<std::string> standard;  // what descriptors 0, 1 and 2 lead to
    std::vector<std::string> open;      // what every open descriptor leads to
    // A bit mask in which signal n has bit n - 1.
    std::uint64_t ignored_signals = 0;
    std::vector<std::pair<std::string, std::string>> environment;

    // The first entry of that name. A variable that is set but empty gives an empty string and an
    // absent one nullopt, a difference the tests rely on.
    [[nodiscard]] std::optional<std::string> variable(std::string_view name) const {
        for (const auto& [key, value] : environment) {
            if (key == name) return value;
        }
        return std::nullopt;
    }
};

// Reads lines of the form key=value. Lines without an equals sign and unknown keys are skipped,
// and a file that can't be opened gives an empty record.
Record parse_record(const fs::path& file) {
    Record record;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        // Only the first equals sign divides the line, so a target such as pagina?x=1 arrives
        // whole in the value.
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (key == "arg") {
            record.arguments.push_back(value);
        } else if (key == "cwd") {
            record.cwd = value;
        } else if (key == "fd0" || key == "fd1" || key == "fd2") {
            // Kept in the order of the lines, without noting which descriptor each came from.
            record.standard.push_back(value);
        } else if (key == "open") {
            record.open.push_back(value);
        } else if (key == "sigign") {
            // The mask is hexadecimal text: 800 has bit 11 set, which is signal 12.
            record.ignored_signals = std::stoull(value, nullptr, 16);
        } else if (key == "env") {
            // An environment line is divided twice. From env=HOME=/x the first cut leaves HOME=/x,
            // and this one gives HOME and /x.
            const auto inner = value.find('=');
            if (inner != std::string::npos) {
                record.environment.emplace_back(value.substr(0, inner), value.substr(inner + 1));
            }
        }
    }
    return record;
}

class OpenExternal : public test::SandboxTest {
  protected:
    void SetUp() override {
        home_ = sandbox().mkdir("home");
        bin_ = sandbox().mkdir("bin");
        appdir_ = sandbox().mkdir("mnt");
        install_recorder(bin_);
        install_recorder(sandbox().mkdir("mnt/usr/bin"));
    }

    static void install_recorder(const fs::path& folder) {
        const fs::path script = folder / "xdg-open";
        fs::copy_file(fs::path(VESTRILO_TEST_DATA) / "cmdsa" / "xdg-open", script);
        // The script has to be executable, or the search along PATH would not start it.
        fs::permissions(script, fs::perms::owner_all);
    }

    // Waits for the stand-in to finish writing. The bound only keeps a broken start from
    // hanging the suite; it says nothing about speed.
    static std::optional<Record> wait_for_record(const fs::path& folder) {
        const fs::path file = folder / "record";
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The file's existence is the only sign looked at, so the record has to appear complete.
        while (!fs::exists(file)) {
            if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Record record = parse_record(file);
        fs::remove(file);
        return record;
    }

    [[nodiscard]] std::string system_path() const { return bin_.string() + ":/usr/bin:/bin"; }

    fs::path home_;
    fs::path bin_;
    fs::path appdir_;
};

TEST_F(OpenExternal, StartsXdgOpenCleanlyWithTheTargetAndTheCleanedEnvironment) {
    // The closing slash is deliberate: entries below the folder must be recognised with or without
    // it.
    const test::ScopedEnv appdir("APPDIR", appdir_.string() + "/");
    // The AppImage's copy comes first on purpose. A search along the PATH as it stands would pick
    // the wrong one.
    const test::ScopedEnv path("PATH", (appdir_ / "usr/bin").string() + ":" + system_path());
    const test::ScopedEnv home("HOME", home_.string());
    const test::ScopedEnv appimage("APPIMAGE", "/home/utente/Vestrilo.AppImage");
    const test::ScopedEnv argv0("ARGV0", "Vestrilo.AppImage");
    const test::ScopedEnv libraries("LD_LIBRARY_PATH", (appdir_ / "usr/lib").string());
    const test::ScopedEnv data("XDG_DATA_DIRS", (appdir_ / "usr/share").string() + ":/usr/share");
    const test::ScopedEnv kept("VESTRILO_TEST_KEPT", "valore");

    // A descriptor left open without close-on-exec, and a signal the launcher ignores: the
    // child must inherit neither.
    const fs::path sentinel = sandbox().write("sentinel", "x");
    // Without O_CLOEXEC the descriptor would survive into the started program unless the launcher
    // sees to it.
    const int leaked = ::open(sentinel.c_str(), O_RDONLY);
    ASSERT_GE(leaked, 0);
    struct sigaction previous {};
    struct sigaction ignore {};
    // An ignored signal stays ignored across exec, while a handler would be reset. Only SIG_IGN
    // can therefore show whether the child's signals are restored.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &previous), 0);

    auto test = test::make_test_app(sandbox(), test::empty_state());
    // The ampersand and the $(id) would be acted on by a shell. Arriving unchanged as one
    // argument, they show that none is involved.
    const std::string target = "https://example.invalid/pagina?x=1&y=$(id)";
    const auto opened = open_external(*test->app, *test->desktop, target, false);

    ::sigaction(SIGUSR2, &previous, nullptr);
    ::close(leaked);
    // Checked only after the signal and the descriptor have been put back, because a failed ASSERT
    // leaves the test at once.
    ASSERT_TRUE(opened.has_value()) << opened.error();
    const auto record = wait_for_record(bin_);
    ASSERT_TRUE(record.has_value()) << "the stand-in never ran";

    EXPECT_EQ(record->arguments, std::vector<std::string>{target});
    // The child reports its folder with links resolved, so the expected path is resolved as well.
    EXPECT_EQ(record->cwd, fs::canonical(home_).string());
    EXPECT_EQ(record->standard, (std::vector<std::string>(3, "/dev/null")));
    for (const auto& open : record->open) {
        EXPECT_NE(open, fs::canonical(sentinel).string()) << "a descriptor leaked";
    }
    // The bit for SIGUSR2 must be clear. Other signals may be ignored for reasons of the test's
    // surroundings and are not looked at.
    EXPECT_EQ(record->ignored_signals & (std::uint64_t{1} << (SIGUSR2 - 1)), 0U);

    // The list variables lose only their entries inside the AppImage folder and keep the others in
    // order.
    EXPECT_EQ(record->variable("PATH"), system_path());
    EXPECT_EQ(record->variable("XDG_DATA_DIRS"), "/usr/share");
    EXPECT_EQ(record->variable("VESTRILO_TEST_KEPT"), "valore");
    EXPECT_EQ(record->variable("HOME"), home_.string());
    // These must be absent altogether, not merely empty.
    for (const char* gone : {"APPDIR", "APPIMAGE", "ARGV0", "LD_LIBRARY_PATH"}) {
        EXPECT_EQ(record->variable(gone), std::nullopt) << gone;
    }
    EXPECT_FALSE(fs::exists(appdir_ / "usr/bin/record")) << "the AppImage's own copy ran";
    // The start was direct, so nothing was asked of the desktop.
    EXPECT_TRUE(test->desktop->requests().empty());
}

TEST_F(OpenExternal, RewritesWebLinksInGameModeButNotFolders) {
    struct Case {
        const char* name;
        std::string target;
        bool folder;
        std::string argument;
    };
    const Case cases[] = {
        {"web link", "https://example.invalid/", false, "steam://openurl/https://example.invalid/"},
        {"folder", "/home/utente/Giochi/app", true, "/home/utente/Giochi/app"},
    };
    const test::ScopedEnv appdir("APPDIR", appdir_.string());
    const test::ScopedEnv path("PATH", system_path());
    const test::ScopedEnv home("HOME", home_.string());
    auto test = test::make_test_app(sandbox(), test::empty_state(), nullptr,
                                    core::Sessione{.steam_deck = true, .game_mode = true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(open_external(*test->app, *test->desktop, c.target, c.folder).has_value());
        const auto record = wait_for_record(bin_);
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->arguments, std::vector<std::string>{c.argument});
    }
}

TEST_F(OpenExternal, AnAppdirOfOnlySlashesLeavesTheEnvironmentAsItIs) {
    for (const std::string value : {"/", ""}) {
        SCOPED_TRACE("APPDIR=\"" + value + "\"");
        const test::ScopedEnv appdir("APPDIR", value);
        const test::ScopedEnv path("PATH", system_path());
        const test::ScopedEnv home("HOME", home_.string());
        const test::ScopedEnv appimage("APPIMAGE", "/home/utente/Vestrilo.AppImage");
        const test::ScopedEnv libraries("LD_LIBRARY_PATH", "/usr/lib/vestrilo");
        auto test = test::make_test_app(sandbox(), test::empty_state());
        ASSERT_TRUE(open_external(*test->app, *test->desktop, "https://x.invalid/", false));
        const auto record = wait_for_record(bin_);
        ASSERT_TRUE(record.has_value());
        // For the second value this expects a variable that is present and empty, not a missing
        // one.
        EXPECT_EQ(record->variable("APPDIR"), value);
        EXPECT_EQ(record->variable("APPIMAGE"), "/home/utente/Vestrilo.AppImage");
        EXPECT_EQ(record->variable("LD_LIBRARY_PATH"), "/usr/lib/vestrilo");
        EXPECT_EQ(record->variable("PATH"), system_path());
    }
}

TEST_F(OpenExternal, AMissingXdgOpenIsTheFailureText) {
    const test::ScopedEnv appdir("APPDIR", appdir_.string());
    // Only the AppImage's folder holds one, and it is not searched.
    const test::ScopedEnv path(
        "PATH", (appdir_ / "usr/bin").string() + ":" + sandbox().mkdir("vuota").string());
    const test::ScopedEnv home("HOME", home_.string());
    auto test = test::make_test_app(sandbox(), test::empty_state());
    const auto opened = open_external(*test->app, *test->desktop, "https://x.invalid/", false);
    ASSERT_FALSE(opened.has_value());
    // The text names the program and carries the system's message for error 2, the missing file.
    EXPECT_EQ(opened.error(), "xdg-open: No such file or directory (os error 2)");
    // A failed start must not fall back on the desktop's own opener.
    EXPECT_TRUE(test->desktop->requests().empty());

    // And a command sees it as the opener's failure.
    test->app->sign_in.with([](core::SignIn& s) { s.state = core::SignInState::online; });
    base::runtime::Runtime runtime{test::one_worker()};
    CommandContext context{test->app, test->desktop, runtime, "main"};
    const auto reply = open_game_folder(context, "gioco-uno");
    ASSERT_FALSE(reply.has_value());
    // The command keeps the opener's text unchanged and adds the code "io".
    EXPECT_EQ(reply.error(),
              (core::CommandError{"io", "xdg-open: No such file or directory (os error 2)"}));
}

}  // namespace
}  // namespace vestrilo::app
