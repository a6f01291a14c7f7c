// Single instance over the private session bus of the test desktop. The later launches are
// this test program started again, running only one of the ShellInstanceChild tests (chosen by
// VESTRILO_SHELL_CHILD); run directly, those tests skip.
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <vestrilo/base/log.hpp>

#include "shell/shell_fixture.hpp"
#include "support/sandbox.hpp"

// The environment of this process, a null-terminated array that `run_child` copies from.
extern char** environ;

namespace vestrilo::shell {
namespace {

using test::run_app;
using test::TestAssets;

// Marks a child run. The ShellInstance tests skip when it is set to anything, and each child test
// runs only when it holds that test's own word.
constexpr const char* kMode = "VESTRILO_SHELL_CHILD";
// Carries the application identifier of the first launch, so that the child registers under the
// same one.
constexpr const char* kChildId = "VESTRILO_SHELL_CHILD_ID";

bool child_mode(std::string_view mode) {
    const char* value = std::getenv(kMode);
    return value != nullptr && mode == value;
}

// Runs this test program again with `filter`, the extra environment ("NAME=value" sets a
// variable, a bare "NAME" removes it) and working folder; its exit status, or -1 when it did
// not exit normally.
int run_child(const std::string& filter, const std::vector<std::string>& extra_environment,
              const std::filesystem::path& folder) {
    // The new values go in first, then each inherited variable that no extra names. With the extra
    // "DISPLAY", an inherited "DISPLAY=:1" is dropped and nothing takes its place.
    std::vector<std::string> environment;
    for (const std::string& extra : extra_environment) {
        if (extra.find('=') != std::string::npos) environment.push_back(extra);
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& extra : extra_environment) {
            // Without "=", `find` gives npos and `substr` returns the whole text, so a bare name
            // compares as itself.
            replaced = replaced || extra.substr(0, extra.find('=')) == name;
        }
        if (!replaced) environment.emplace_back(text);
    }
    // These pointers lead into the strings of `environment`, which must not change from here until
    // `execve`. The array ends with a null pointer, as `execve` requires.
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Resolved to a full path here, so it still holds after the child changes folder.
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter_argument = "--gtest_filter=" + filter;
    char* argv[] = {program.data(), filter_argument.data(), nullptr};
    const std::string where = folder.string();

    // All strings and arrays are ready before the fork. If the parent has other threads, the child
    // may only make async-signal-safe calls until `execve`, and allocating memory is not one of
    // them.
    const pid_t child = fork();
    if (child == 0) {
        // `_exit` leaves without running the exit handlers or flushing the buffers copied from the
        // parent. Both codes are nonzero, so a caller that expects 0 sees the failure.
        if (chdir(where.c_str()) != 0) _exit(126);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    if (child < 0) return -1;
    int status = 0;
    // A child ended by a signal has no exit status. The -1 cannot be mistaken for one, as those
    // run from 0 to 255.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Options that GTK and GLib read in a command line given to them. None of them is the
// shell's: each is an argument like any other, which changes nothing and is handed over as it
// came.
const std::vector<std::string> kForeignOptions{
    "--class=Foo", "--name=bar", "--gapplication-service", "--help-all", "--display=:99"};

// What a later launch hands over: the options above and a link.
std::vector<std::string> later_arguments() {
    // The child passes this list to `run` and the parent compares it with what arrived, so both
    // sides must build it here.
    std::vector<std::string> arguments{"prog"};
    arguments.insert(arguments.end(), kForeignOptions.begin(), kForeignOptions.end());
    arguments.emplace_back("vestrilo://game/x");
    return arguments;
}

// What the callback of the first launch saw. The mutex is there because the thread that runs the
// callback is one of the things under test and cannot be assumed.
struct HandOver {
    std::mutex mutex;
    int count = 0;
    std::vector<std::string> arguments;
    std::string folder;
    bool on_main_thread = false;
    bool saw_window = false;
};

// Each launch registers either inside `run` or ahead of it, through `register_instance`; a
// child is told which by kAhead.
constexpr const char* kAhead = "VESTRILO_SHELL_CHILD_AHEAD";

struct Registration {
    const char* name;
    bool ahead;
    bool display = true;  // false: the child runs with neither DISPLAY nor WAYLAND_DISPLAY
};
constexpr Registration kRegistrations[] = {{"registered by run", false},
                                           {"registered ahead of run", true}};
// A later launch needs no display: it hands over all the same.
constexpr Registration kLaterLaunches[] = {
    kRegistrations[0],
    kRegistrations[1],
    {"without a display, registered by run", false, false},
    {"without a display, registered ahead of run", true, false},
};

// Bare names, which `run_child` takes as variables to remove.
std::vector<std::string> without_display() {
    return {"DISPLAY", "WAYLAND_DISPLAY"};
}

bool child_registers_ahead() {
    const char* value = std::getenv(kAhead);
    return value != nullptr && std::string_view(value) == "1";
}

// Writes "0" as well instead of leaving the variable out, so an inherited value cannot decide for
// the child.
std::string ahead_variable(bool ahead) {
    return std::string(kAhead) + "=" + (ahead ? "1" : "0");
}

// The first launch runs in this process and starts the later one as a child while it is still
// running. The child hands over and exits, and the callback's record is checked once `run_app`
// returns. Each round has its own application, record and sandbox.
TEST(ShellInstance, ASecondLaunchHandsItsArgumentsToTheFirst) {
    // Keeps a child run from starting children of its own.
    if (std::getenv(kMode) != nullptr) GTEST_SKIP() << "a child run";
    for (const Registration& registration : kLaterLaunches) {
        SCOPED_TRACE(registration.name);
        const TestAssets assets(test::basic_pages());
        const AppConfig config = test::test_config(assets, "Instance");
        Application app(config);
        HandOver seen;
        // Taken on the thread that goes on to call `run_app`, for the callback to compare itself
        // with.
        const std::thread::id main_thread = std::this_thread::get_id();
        app.on_second_instance(
            [&](Handle& handle, std::vector<std::string> arguments, std::string folder) {
                const std::lock_guard lock(seen.mutex);
                ++seen.count;
                seen.arguments = std::move(arguments);
                seen.folder = std::move(folder);
                seen.on_main_thread = std::this_thread::get_id() == main_thread;
                seen.saw_window = handle.has_window("main");
            });
        if (registration.ahead) {
            EXPECT_EQ(app.register_instance(), Instance::primary);
            // Asking again changes nothing, and `run` below goes on with this registration.
            EXPECT_EQ(app.register_instance(), Instance::primary);
        }
        vestrilo::test::Sandbox sandbox;

        std::vector<std::string> environment{std::string(kMode) + "=hand-over",
                                             std::string(kChildId) + "=" + config.application_id,
                                             ahead_variable(registration.ahead)};
        if (!registration.display) {
            // The loop keeps the returned vector alive until it ends, so its strings can be moved
            // out.
            for (std::string& name : without_display())
                environment.push_back(std::move(name));
        }
        const int status = run_app(app, [&](Handle&) {
            // A skipped child test exits with 0 too, so it is the count below that proves a
            // hand-over took place.
            EXPECT_EQ(run_child("ShellInstanceChild.HandsOver", environment, sandbox.root()), 0);
        });
        EXPECT_EQ(status, 0);
        const std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.count, 1);
        EXPECT_EQ(seen.arguments, later_arguments());
        // The child was started in the sandbox, so this must be its working folder and not that of
        // the first launch.
        EXPECT_EQ(seen.folder, sandbox.root().string());
        EXPECT_TRUE(seen.on_main_thread);
        EXPECT_TRUE(seen.saw_window);
    }
}

// Had the toolkit read these options, "--class=Foo" and "--name=bar" would show up in the window's
// class and instance. The test therefore expects a visible window that carries the names derived
// from the program.
TEST(ShellInstance, TheOptionsOfGtkAndGlibChangeNothingOfAFirstLaunch) {
    if (std::getenv(kMode) != nullptr) GTEST_SKIP() << "a child run";
    // The class GTK gives a window by itself: the program's name, capitalised.
    const std::string program = program_invocation_short_name;
    std::string program_class = program;
    // `toupper` is undefined for negative values other than EOF, hence the cast to unsigned char
    // first. A program called "tests" gives "Tests".
    program_class[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(program[0])));
    std::vector<std::string> arguments{"shell-test"};
    arguments.insert(arguments.end(), kForeignOptions.begin(), kForeignOptions.end());
    for (const Registration& registration : kRegistrations) {
        SCOPED_TRACE(registration.name);
        const TestAssets assets(test::basic_pages());
        Application app(test::test_config(assets, "Options"));
        if (registration.ahead) {
            EXPECT_EQ(app.register_instance(), Instance::primary);
        }
        testing::WindowFacts facts;
        const int status = run_app(
            app,
            [&facts](Handle& handle) {
                // Read while the application runs and checked after it ends. If there are no
                // facts, default ones stand in and nothing is thrown.
                facts = testing::window_facts(handle).value_or(testing::WindowFacts{});
            },
            arguments);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(facts.visible) << "no window opened";
        EXPECT_EQ(facts.wm_instance, program);
        EXPECT_EQ(facts.wm_class, program_class);
    }
}

// The bus address names a socket in a new sandbox where nothing listens, so connecting fails.
// Merely removing the variable would not do, as GLib can find a session bus by other means.
TEST(ShellInstance, WithoutASessionBusEveryLaunchRunsAlone) {
    if (std::getenv(kMode) != nullptr) GTEST_SKIP() << "a child run";
    for (const Registration& registration : kRegistrations) {
        SCOPED_TRACE(registration.name);
        vestrilo::test::Sandbox sandbox;
        EXPECT_EQ(
            run_child("ShellInstanceChild.RunsAlone",
                      {std::string(kMode) + "=alone",
                       "DBUS_SESSION_BUS_ADDRESS=unix:path=" + sandbox.path("no-bus").string(),
                       ahead_variable(registration.ahead)},
                      sandbox.root()),
            0);
    }
}

// Both cases take the display away. The first keeps the inherited bus, where no launch holds the
// identifier, and the second points to a socket that does not exist. The child expects the same
// error in both.
TEST(ShellInstance, WithoutADisplayAndNobodyToHandOverToTheRegistrationFails) {
    if (std::getenv(kMode) != nullptr) GTEST_SKIP() << "a child run";
    struct Case {
        const char* name;
        std::vector<std::string> environment;
    };
    vestrilo::test::Sandbox sandbox;
    const Case cases[] = {
        {"a session bus with no launcher on it", {}},
        {"no session bus either",
         {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + sandbox.path("no-bus").string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied because the case is const and the mode and the display names still have to be
        // added.
        std::vector<std::string> environment = c.environment;
        environment.push_back(std::string(kMode) + "=no-display");
        for (std::string& name : without_display())
            environment.push_back(std::move(name));
        EXPECT_EQ(run_child("ShellInstanceChild.FindsNoDisplay", environment, sandbox.root()), 0);
    }
}

TEST(ShellInstance, AnIdentifierTheBusWouldRefuseFailsTheRegistrationAndTheRun) {
    if (std::getenv(kMode) != nullptr) GTEST_SKIP() << "a child run";
    const TestAssets assets(test::basic_pages());
    AppConfig config = test::test_config(assets, "Instance");
    // Spaces are not allowed in a bus name, so this identifier is refused.
    config.application_id = "not an identifier";
    Application app(config);
    // The hook reports a failure if it is ever reached: a refused identifier must stop the launch
    // before setup.
    app.set_setup([](Handle&) -> tl::expected<void, std::string> {
        ADD_FAILURE() << "a window opened";
        return {};
    });
    const auto registered = app.register_instance();
    // Ends the test here if registration succeeded, since there would be no error to read.
    ASSERT_FALSE(registered.has_value());
    EXPECT_EQ(registered.error(), "invalid application identifier: not an identifier");
    // Running after the failed registration must fail as well, reported as exit status 1.
    EXPECT_EQ(app.run({"prog"}), 1);
}

TEST(ShellInstanceChild, HandsOver) {
    if (!child_mode("hand-over")) GTEST_SKIP() << "run by ShellInstance";
    const TestAssets assets(test::basic_pages());
    AppConfig config = test::test_config(assets, "Instance");
    // The variable must be set, because a std::string cannot be built from null. The parent passes
    // it together with the mode.
    config.application_id = std::getenv(kChildId);
    Application app(config);
    // Only a first launch opens a window and runs the setup hook.
    app.set_setup([](Handle&) -> tl::expected<void, std::string> {
        return tl::unexpected(std::string("the later launch opened a window"));
    });
    // Otherwise registration is left to `run` below, and the hand-over must turn out the same.
    if (child_registers_ahead()) {
        EXPECT_EQ(app.register_instance(), Instance::remote);
    }
    // A launch that hands over counts as a success, so it returns 0 although it opened nothing.
    EXPECT_EQ(app.run(later_arguments()), 0);
}

// Registers ahead in every case and then runs, so the missing display must show both as an error
// and as exit status 1.
TEST(ShellInstanceChild, FindsNoDisplay) {
    if (!child_mode("no-display")) GTEST_SKIP() << "run by ShellInstance";
    const TestAssets assets(test::basic_pages());
    Application app(test::test_config(assets, "NoDisplay"));
    app.set_setup([](Handle&) -> tl::expected<void, std::string> {
        return tl::unexpected(std::string("a window opened without a display"));
    });
    const auto registered = app.register_instance();
    ASSERT_FALSE(registered.has_value());
    EXPECT_EQ(registered.error(), "cannot open display");
    EXPECT_EQ(app.run({"prog"}), 1);
}

TEST(ShellInstanceChild, RunsAlone) {
    if (!child_mode("alone")) GTEST_SKIP() << "run by ShellInstance";
    const TestAssets assets(test::basic_pages());
    Application app(test::test_config(assets, "Alone"));
    // Starts before both registration and run, so the warning is caught whichever of them logs it.
    base::log::Capture log;
    if (child_registers_ahead()) {
        // Neither primary nor remote: without a bus there is nobody to compare with.
        EXPECT_EQ(app.register_instance(), Instance::alone);
    }
    bool opened = false;
    EXPECT_EQ(run_app(app, [&opened](Handle& handle) { opened = handle.has_window("main"); }), 0);
    EXPECT_TRUE(opened);
    // The Italian text says that there is no session bus and that each launch stays on its own. It
    // is matched literally, so rewording the message means changing it here too.
    EXPECT_TRUE(
        log.contains(base::log::Level::warn, "nessun bus di sessione: ogni avvio resta a se'"));
}

}  // namespace
}  // namespace vestrilo::shell
