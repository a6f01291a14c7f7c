// The whole program: the real start-up, the embedded front end in the real window, the real
// dispatcher and setup hook, and a second launch of the real `vestrilo-launcher` binary as a
// process of its own. It runs inside tests/support/with-desktop, whose private HOME, session bus
// and X server are all this test ever sees; the built-in store addresses do not resolve, so the
// launcher starts signed out and offline.
//
// The start-up runs in this process (GTK wants the loop on the main thread, so the test body
// runs on a worker that starts once setup is done), because only here can a test look into the
// page. The commands the page sends are watched on their way through the dispatcher.
#include <gtest/gtest.h>

#if defined(VESTRILO_LAUNCHER_BINARY)

#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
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

#include "support/sandbox.hpp"

extern char** environ;

namespace vestrilo::app {
namespace {

using namespace std::chrono_literals;
namespace testing = shell::testing;

// Every answer the dispatcher gave, by command, in order.
class Answers {
  public:
    void add(std::string command, std::string answer) {
        const std::lock_guard lock(mutex_);
        answers_.emplace_back(std::move(command), std::move(answer));
    }
    std::vector<std::string> of(std::string_view command) const {
        const std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const auto& [name, answer] : answers_) {
            if (name == command) found.push_back(answer);
        }
        return found;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> answers_;
};

// Passes the answer on to the page and notes it.
class WatchedReply final : public shell::Reply {
  public:
    WatchedReply(std::shared_ptr<shell::Reply> inner, std::string command,
                 std::shared_ptr<Answers> answers)
        : inner_(std::move(inner)), command_(std::move(command)), answers_(std::move(answers)) {}
    void resolve(std::string json) override {
        answers_->add(command_, "ok " + json);
        inner_->resolve(std::move(json));
    }
    void reject(std::string json) override {
        answers_->add(command_, "error " + json);
        inner_->reject(std::move(json));
    }

  private:
    std::shared_ptr<shell::Reply> inner_;
    std::string command_;
    std::shared_ptr<Answers> answers_;
};

// Evaluates `expression` until it gives "true"; false when it never does within the guard.
bool eventually(shell::Handle& handle, std::string_view expression) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < give_up) {
        const auto value = testing::evaluate(handle, expression);
        if (value && *value == "true") return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

template <class Condition>
bool eventually(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// How a run of the built program ended.
struct Ended {
    int status = -1;           // its exit status; -1 when it did not exit normally
    std::string error_output;  // what it wrote on standard error
};

// Runs the built program with `arguments` after its path, in this process's environment with
// `changes` made to it ("NAME=value" sets a variable, a bare "NAME" removes it), and waits for
// it. Its standard error goes to `error_file`, its standard output nowhere.
Ended launch(const std::vector<std::string>& arguments,
             const std::vector<std::string>& changes = {},
             const std::filesystem::path& error_file = "/dev/null") {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        const bool changed = std::any_of(changes.begin(), changes.end(), [&](const auto& change) {
            return std::string_view(change).substr(0, change.find('=')) == name;
        });
        if (!changed) environment.emplace_back(text);
    }
    for (const std::string& change : changes) {
        if (change.find('=') != std::string::npos) environment.push_back(change);
    }
    std::vector<std::string> words{VESTRILO_LAUNCHER_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    Ended ended;
    if (spawned != 0) return ended;
    int status = 0;
    if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        ended.status = WEXITSTATUS(status);
    }
    std::ostringstream written;
    written << std::ifstream(error_file, std::ios::binary).rdbuf();
    ended.error_output = std::move(written).str();
    return ended;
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

// A PNG of the window once its pictures and fonts are in, its animations have ended and two
// more frames have been painted, kept in the build tree for people to look at.
void save_screen(shell::Handle& handle, const std::string& name) {
    EXPECT_TRUE(eventually(
        handle,
        "Promise.all([...document.images].map((i) => i.decode().catch(() => null)))"
        ".then(() => document.fonts.ready)"
        ".then(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => "
        "null))))"
        ".then(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
        "done(true)))))"));
    const auto png = testing::snapshot_png(handle);
    ASSERT_TRUE(png.has_value()) << png.error();
    ASSERT_GT(png->size(), 8U);
    EXPECT_EQ(std::string(png->begin(), png->begin() + 8), "\x89PNG\r\n\x1a\n");
    const std::filesystem::path screens = VESTRILO_SCREENS_DIR;
    std::filesystem::create_directories(screens);
    std::ofstream(screens / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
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
    ASSERT_EQ(testing::evaluate(handle,
                                "(document.querySelector('.consent .btn:not(.primary)')"
                                ".click(), true)"),
              "true");
    ASSERT_TRUE(eventually(handle, "document.querySelector('.consent') === null"));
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

    // In the order of `run`: the bus first, and the files only once this launch owns the name.
    auto context = build_context(embedded_assets());
    ASSERT_TRUE(context.has_value()) << context.error().message;
    auto claimed = claim_instance(std::move(*context));
    ASSERT_TRUE(claimed.has_value()) << claimed.error().message;
    ASSERT_EQ(claimed->instance, shell::Instance::primary);
    auto prepared = prepare_start(StartInputs{}, arguments);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
    // Written before any window exists.
    EXPECT_TRUE(std::filesystem::exists(prepared->app->paths.state_file));

    // Like the program's own, never destroyed: the background tasks outlive the loop.
    static auto& runtime = *std::make_unique<base::runtime::Runtime>().release();
    auto answers = std::make_shared<Answers>();
    std::thread worker;
    ShellHooks hooks;
    hooks.wrap_invoke = [answers](shell::InvokeHandler inner) -> shell::InvokeHandler {
        return [answers, inner = std::move(inner)](shell::IpcCall call) {
            call.reply =
                std::make_shared<WatchedReply>(std::move(call.reply), call.command, answers);
            return inner(std::move(call));
        };
    };
    hooks.after_setup = [&worker, answers,
                         state_file = prepared->app->paths.state_file](shell::Handle& handle) {
        worker = std::thread([&handle, answers, state_file] {
            exercise(handle, *answers, state_file);
            testing::close_windows(handle);
        });
    };

    const int status = run_shell(*prepared, *claimed->application, arguments, runtime, hooks);
    if (worker.joinable()) worker.join();
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vestrilo::app

#else

TEST(Launcher, NeedsTheProgram) {
    GTEST_SKIP() << "this build has no launcher program (no front end or no desktop shell)";
}

#endif
