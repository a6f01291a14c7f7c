// The whole program: the real start-up, the embedded front end in the real window, the real
// dispatcher and setup hook, and a second launch of the real `vestrilo-launcher` binary as a
// process of its own. It runs inside tests/support/with-desktop, whose private HOME, session bus
// and X server are all this test ever sees; the built-in store addresses do not resolve, so the
// launcher starts signed out and offline.
//
// The start-up runs in this process (app/launcher_harness.hpp). The commands the page sends are
// watched on their way through the dispatcher.
#include <gtest/gtest.h>

#if defined(VESTRILO_LAUNCHER_BINARY)

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <vestrilo/app/embedded_assets.hpp>
#include <vestrilo/app/startup.hpp>
#include <vestrilo/shell/testing.hpp>

#include "app/launcher_harness.hpp"
#include "support/sandbox.hpp"

namespace vestrilo::app {
namespace {

using namespace std::chrono_literals;
namespace testing = shell::testing;
using test::launcher::Answers;
using test::launcher::click;
using test::launcher::Ended;
using test::launcher::eventually;
using test::launcher::run_in_process;
using test::launcher::save_screen;

// Runs the built program (test::launcher::run_program).
Ended launch(const std::vector<std::string>& arguments,
             const std::vector<std::string>& changes = {},
             const std::filesystem::path& error_file = "/dev/null") {
    return test::launcher::run_program(VESTRILO_LAUNCHER_BINARY, arguments, changes, error_file);
}

// What tells one version of a file from another: its bytes, its modification time and the file
// itself (a save replaces it with a new one).
struct FileFacts {
    std::string bytes;
    ::timespec modified{};
    ::ino_t inode = 0;

    bool operator==(const FileFacts& other) const {
        return bytes == other.bytes && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec && inode == other.inode;
    }
};

FileFacts facts_of(const std::filesystem::path& file) {
    FileFacts facts;
    std::ostringstream content;
    content << std::ifstream(file, std::ios::binary).rdbuf();
    facts.bytes = std::move(content).str();
    struct ::stat status {};
    if (::stat(file.c_str(), &status) == 0) {
        facts.modified = status.st_mtim;
        facts.inode = status.st_ino;
    }
    return facts;
}

// Every path under `folder`, sorted.
std::vector<std::string> tree_of(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        found.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Rewrites "state.json" in place with the same state in compact form, as no load and save of
// the launcher would write it (a save indents): a later launch that so much as saved what it
// read would leave other bytes, another file and another modification time behind.
void make_unlike_a_save(const std::filesystem::path& state_file) {
    const FileFacts saved = facts_of(state_file);
    const std::string compact = nlohmann::json::parse(saved.bytes).dump();
    ASSERT_NE(compact, saved.bytes);
    std::ofstream(state_file, std::ios::binary | std::ios::trunc) << compact;
}

bool is_focused(shell::Handle& handle) {
    const auto focused = handle.is_focused("main");
    return focused && *focused;
}

// Puts another window of this process in front of "main" and gives it the focus.
void steal_focus(shell::Handle& handle) {
    handle.post_to_main([] {
        GtkWidget* intruder = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(intruder), "intruso");
        gtk_widget_show(intruder);
        gtk_window_present(GTK_WINDOW(intruder));
    });
}

// Options that GTK and GLib read in a command line given to them ("--class" names the window,
// "--display" picks the screen, "--gapplication-service" opens no window). None of them is the
// launcher's.
const std::vector<std::string> kForeignOptions{"--class=Foo", "--gapplication-service",
                                               "--help-all", "--display=:99"};

// What the worker checks, in order; each failure is recorded and the rest still runs where it
// can, so one run shows every broken step.
void exercise(shell::Handle& handle, const Answers& answers,
              const std::filesystem::path& state_file) {
    ASSERT_TRUE(testing::wait_for_first_load(handle));

    // The first launch's options did not change the window: it has the class GTK gives it by
    // itself, the program's name, capitalised.
    const std::string program = program_invocation_short_name;
    std::string program_class = program;
    program_class[0] = g_ascii_toupper(program_class[0]);
    const auto window = testing::window_facts(handle);
    ASSERT_TRUE(window.has_value()) << window.error();
    EXPECT_EQ(window->wm_instance, program);
    EXPECT_EQ(window->wm_class, program_class);

    // The page boots into the sign-in screen once the start-up task has found no session.
    ASSERT_TRUE(eventually(handle, "document.querySelector('.accesso') !== null"))
        << "the sign-in screen never showed";

    // A command's round trip through the bridge, the dispatcher and back.
    const auto overview = testing::evaluate(handle, "window.__VESTRILO__.invoke('overview', {})");
    ASSERT_TRUE(overview.has_value()) << overview.error();
    const auto parsed = nlohmann::json::parse(*overview);
    EXPECT_EQ(parsed["sign_in"]["state"], "signed_out");
    EXPECT_EQ(parsed["online"], false);
    EXPECT_TRUE(parsed["games"].is_array());

    // The link of the first launch went to the page once (it asks at boot), and only once.
    ASSERT_TRUE(eventually([&] { return !answers.of("take_deep_link").empty(); }))
        << "the page never asked for the link";
    EXPECT_EQ(answers.of("take_deep_link"), std::vector<std::string>{R"(ok "first-slug")"});
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(testing::evaluate(handle, "window.__VESTRILO__.invoke('take_deep_link', {})"),
                  "null");
    }
    EXPECT_EQ(answers.of("take_deep_link"),
              (std::vector<std::string>{R"(ok "first-slug")", "ok null", "ok null"}));

    // The sign-in screen as the user sees it: at the first start under the usage-data question,
    // then, once that is answered, alone.
    ASSERT_TRUE(eventually(handle, "document.querySelector('.consent') !== null"));
    save_screen(handle, "first-start.png");
    ASSERT_TRUE(click(handle, "document.querySelector('.consent .btn:not(.primary)')"));
    ASSERT_TRUE(eventually(handle, "document.querySelector('.consent') === null"));
    // The answer is saved by a command of its own, which may still be at work after the dialog
    // has gone: until it has answered, "state.json" may still change under the checks below.
    ASSERT_TRUE(eventually([&] { return !answers.of("set_telemetry").empty(); }));
    save_screen(handle, "sign-in.png");

    // A second launch with a link: the first instance raises "open-game" and comes forward.
    ASSERT_EQ(testing::evaluate(handle,
                                "(window.__openGames = [], window.__VESTRILO__.listen('open-game', "
                                "(slug) => window.__openGames.push(slug)).then(() => true))"),
              "true");
    steal_focus(handle);
    ASSERT_TRUE(eventually([&] { return !is_focused(handle); }))
        << "another window could not take the focus";

    // The later launch writes none of the launcher's files: what the running one saved stays.
    make_unlike_a_save(state_file);
    const FileFacts before = facts_of(state_file);
    const std::filesystem::path root = state_file.parent_path().parent_path();
    const auto tree = tree_of(root);
    EXPECT_EQ(launch({"vestrilo://game/some-slug"}).status, 0);
    EXPECT_TRUE(facts_of(state_file) == before) << "the later launch wrote \"state.json\"";
    EXPECT_EQ(tree_of(root), tree);
    EXPECT_TRUE(eventually(handle, "window.__openGames.length === 1"));
    EXPECT_EQ(testing::evaluate(handle, "window.__openGames"), R"(["some-slug"])");
    EXPECT_TRUE(eventually([&] { return is_focused(handle); })) << "the window was not focused";
    EXPECT_EQ(handle.is_visible("main"), true);
    EXPECT_EQ(handle.is_minimized("main"), false);

    // Options GTK or GLib would read in a command line are arguments like any other: each later
    // launch still hands its link over and ends, and writes nothing.
    std::vector<std::string> slugs{"some-slug"};
    for (const std::string& option : kForeignOptions) {
        SCOPED_TRACE(option);
        steal_focus(handle);
        ASSERT_TRUE(eventually([&] { return !is_focused(handle); }));
        slugs.push_back("opzione-" + std::to_string(slugs.size()));
        EXPECT_EQ(launch({option, "vestrilo://game/" + slugs.back()}).status, 0);
        EXPECT_TRUE(
            eventually(handle, "window.__openGames.length === " + std::to_string(slugs.size())));
        EXPECT_TRUE(eventually([&] { return is_focused(handle); })) << "the window was not focused";
    }
    EXPECT_EQ(testing::evaluate(handle, "window.__openGames"), nlohmann::json(slugs).dump());
    EXPECT_TRUE(facts_of(state_file) == before) << "a later launch wrote \"state.json\"";
    EXPECT_EQ(tree_of(root), tree);
}

// A connection of its own on the session bus that holds `name` with no application behind it:
// whoever asks it what a running launcher would answer gets an error back.
class NameHolder {
  public:
    explicit NameHolder(const std::string& name) {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address != nullptr) {
            connection_ = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
        if (connection_ == nullptr) {
            ADD_FAILURE() << "no session bus: " << (error != nullptr ? error->message : "");
            g_clear_error(&error);
            return;
        }
        constexpr guint32 kDoNotQueue = 4;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        guint32 answer = 0;
        if (reply != nullptr) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        constexpr guint32 kPrimaryOwner = 1;
        EXPECT_EQ(answer, kPrimaryOwner) << (error != nullptr ? error->message : "");
        g_clear_error(&error);
    }
    ~NameHolder() {
        if (connection_ == nullptr) return;
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    NameHolder(const NameHolder&) = delete;
    NameHolder& operator=(const NameHolder&) = delete;

  private:
    GDBusConnection* connection_ = nullptr;
};

TEST(Launcher, AShellThatCannotBeBuiltStopsTheStartWith101BeforeAnyFile) {
    auto context = build_context(embedded_assets());
    ASSERT_TRUE(context.has_value()) << context.error().message;
    const std::string application_id = context->shell.application_id;
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        bool name_held;
        const char* error_output;  // a regular expression for all of standard error
    };
    const Case cases[] = {
        {"no display",
         {"DISPLAY", "WAYLAND_DISPLAY"},
         false,
         "avvio del launcher: cannot open display\n"},
        {"the bus name held by a connection that refuses the hand-over",
         {},
         true,
         "avvio del launcher: GDBus\\.Error:org\\.freedesktop\\.DBus\\.Error\\.UnknownMethod: "
         "[^\\n]*\\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::Sandbox sandbox;
        sandbox.mkdir("home");
        std::vector<std::string> environment = c.environment;
        environment.push_back("HOME=" + sandbox.path("home").string());
        std::optional<NameHolder> holder;
        if (c.name_held) holder.emplace(application_id);

        const Ended ended =
            launch({"vestrilo://game/some-slug"}, environment, sandbox.path("stderr"));
        EXPECT_EQ(ended.status, kFatalExitStatus);
        EXPECT_TRUE(std::regex_match(ended.error_output, std::regex(c.error_output)))
            << ended.error_output;
        EXPECT_FALSE(sandbox.exists("home/.local/share/Vestrilo"));
    }
}

TEST(Launcher, StartsAnswersTakesItsLinkAndHandsASecondLaunchOver) {
    ASSERT_TRUE(start_logging(system_environment()).has_value());
    std::vector<std::string> arguments{"vestrilo-launcher"};
    arguments.insert(arguments.end(), kForeignOptions.begin(), kForeignOptions.end());
    arguments.emplace_back("vestrilo://game/first-slug");

    std::filesystem::path state_file;
    int status = -1;
    run_in_process(
        StartInputs{}, arguments,
        [&state_file](shell::Handle& handle, const Answers& answers) {
            exercise(handle, answers, state_file);
        },
        status,
        [&state_file](const Prepared& prepared) {
            state_file = prepared.app->paths.state_file;
            // Written before any window exists.
            EXPECT_TRUE(std::filesystem::exists(state_file));
        });
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vestrilo::app

#else

TEST(Launcher, NeedsTheProgram) {
    GTEST_SKIP() << "this build has no launcher program (no front end or no desktop shell)";
}

#endif
