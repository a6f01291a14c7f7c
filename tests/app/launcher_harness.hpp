// What the end-to-end tests share: the launcher's start-up run in the test's own process with
// the page and the dispatcher watched, waiting on the page, pictures of the window, and runs of
// other programs. Only for tests that run inside tests/support/with-desktop.
//
// The start-up runs in the test's process (GTK wants the loop on the main thread, so the
// test's checks run on a worker that starts once setup is done), because only there can a test
// look into the page.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <vestrilo/app/embedded_assets.hpp>
#include <vestrilo/app/startup.hpp>
#include <vestrilo/app/video_server.hpp>
#include <vestrilo/shell/testing.hpp>

extern char** environ;

namespace vestrilo::test::launcher {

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
inline bool eventually(shell::Handle& handle, std::string_view expression) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < give_up) {
        const auto value = testing::evaluate(handle, expression);
        if (value && *value == "true") return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Clicks the element the page expression `element` gives; false when it gives none.
inline bool click(shell::Handle& handle, std::string_view element) {
    const auto done = testing::evaluate(handle, "(" + std::string(element) + ".click(), true)");
    return done && *done == "true";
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

// Runs `program` with `arguments` after its path, in this process's environment with `changes`
// made to it ("NAME=value" sets a variable, a bare "NAME" removes it), and waits for it. Its
// standard error goes to `error_file`, its standard output to `output_file`.
inline Ended run_program(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& changes = {},
                         const std::filesystem::path& error_file = "/dev/null",
                         const std::filesystem::path& output_file = "/dev/null") {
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
    std::vector<std::string> words{program};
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
    ::posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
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

// A PNG of the window once its pictures and fonts are in, its animations have ended and two
// more frames have been painted, kept in the build tree for people to look at.
inline void save_screen(shell::Handle& handle, const std::string& name) {
    EXPECT_TRUE(eventually(
        handle,
        // A lazy picture out of sight never loads: only those in the window are awaited.
        "Promise.all([...document.images].filter((i) => { const r = i.getBoundingClientRect(); "
        "return i.loading !== 'lazy' || (r.bottom > 0 && r.top < innerHeight && r.right > 0 && "
        "r.left < innerWidth); }).map((i) => i.decode().catch(() => null)))"
        ".then(() => document.fonts.ready)"
        // A looping animation (a spinner, a pulse) or a paused one (a carousel's timer while it
        // has the focus) never finishes: only the others are awaited.
        ".then(() => Promise.all(document.getAnimations().filter((a) => a.playState === "
        "'running' && a.effect?.getComputedTiming().endTime !== Infinity).map((a) => "
        "a.finished.catch(() => null))))"
        ".then(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
        "done(true)))))"))
        << name;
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

// Registers `browser`, in the private HOME `home`, as the desktop's browser for http and https
// addresses: xdg-open finds it through the user's "mimeapps.list" and runs it with the address.
inline void register_browser(const std::filesystem::path& home,
                             const std::filesystem::path& browser) {
    const std::filesystem::path applications = home / ".local/share/applications";
    std::filesystem::create_directories(applications);
    std::filesystem::create_directories(home / ".config");
    std::ofstream(applications / "vestrilo-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Browser di prova\nExec=" << browser.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(home / ".config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=vestrilo-test-browser.desktop\n"
           "x-scheme-handler/https=vestrilo-test-browser.desktop\n";
}

// What the page's checks get: the window, and every answer the dispatcher gave.
using Exercise = std::function<void(shell::Handle&, const Answers&)>;

// Runs the launcher's start-up in this process as `run` chains it, with `inputs` and the
// process `arguments`, and `exercise` on a worker once setup is done; the windows are closed
// when it returns, which ends the loop. `before_window` sees what the steps before the shell
// made. The status of the loop goes to `status`.
inline void run_in_process(const app::StartInputs& inputs,
                           const std::vector<std::string>& arguments, const Exercise& exercise,
                           int& status,
                           const std::function<void(const app::Prepared&)>& before_window = {}) {
    // In the order of `run`: the bus first, and the files only once this launch owns the name.
    // Like the program's own, never destroyed: the background tasks outlive the loop.
    static auto& runtime = *std::make_unique<base::runtime::Runtime>().release();
    auto context = app::build_context(app::embedded_assets(),
                                      inputs.settings.value_or(core::build_settings()));
    ASSERT_TRUE(context.has_value()) << context.error().message;
    const auto videos = app::start_videos(*context, runtime.workers());
    auto claimed = app::claim_instance(std::move(*context));
    ASSERT_TRUE(claimed.has_value()) << claimed.error().message;
    ASSERT_EQ(claimed->instance, shell::Instance::primary);
    auto prepared = app::prepare_start(inputs, arguments);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
    if (before_window) before_window(*prepared);

    auto answers = std::make_shared<Answers>();
    std::thread worker;
    app::ShellHooks hooks;
    hooks.wrap_invoke = [answers](shell::InvokeHandler inner) -> shell::InvokeHandler {
        return [answers, inner = std::move(inner)](shell::IpcCall call) {
            call.reply =
                std::make_shared<WatchedReply>(std::move(call.reply), call.command, answers);
            return inner(std::move(call));
        };
    };
    hooks.after_setup = [&worker, answers, &exercise](shell::Handle& handle) {
        worker = std::thread([&handle, answers, &exercise] {
            exercise(handle, *answers);
            testing::close_windows(handle);
        });
    };

    status =
        app::run_shell(*prepared, *claimed->application, arguments, runtime, hooks, videos.get());
    if (worker.joinable()) worker.join();
}

// The body of a phase that runs in a process of its own: logging as the program starts it, then
// the launcher built with `settings` running `exercise`, and its loop ending well.
inline void run_phase(const core::BuildSettings& settings, const Exercise& exercise) {
    ASSERT_TRUE(app::start_logging(app::system_environment()).has_value());
    app::StartInputs inputs;
    inputs.settings = settings;
    int status = -1;
    run_in_process(inputs, {"vestrilo-launcher"}, exercise, status);
    EXPECT_EQ(status, 0);
}

}  // namespace vestrilo::test::launcher
