// The shell's handle is played by a recording fake here: the real one needs the GTK main loop
// and a window, which the end-to-end tests (launcher_etest.cpp) drive instead. What this test
// pins down is what the adapter itself adds: the mapping of each request, and the wait of the
// folder picker across threads.
#include "vestrilo/app/shell_desktop.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <vestrilo/base/log.hpp>

namespace vestrilo::app {
namespace {

// Stands in for the shell behind a `ShellDesktop` and turns nearly every request into one line of
// text, so a test can compare a whole run of calls in order. Work posted to the main loop runs at
// once or is held until the test releases it. A folder pick is parked until another thread answers
// or drops it. One mutex guards all this state, since the tests call in from two threads.
class RecordingHandle final : public shell::Handle {
  public:
    void emit(std::string_view event, std::string payload) override {
        note("emit " + std::string(event) + " " + payload);
    }
    // Runs the work at once, or, once `defer_main` was called, when `run_main` says so: the
    // main loop busy elsewhere in between.
    void post_to_main(std::function<void()> work) override {
        {
            // The lock ends with this block, before the work runs: work that calls `emit` reaches
            // `note`, which takes the same non-recursive mutex.
            const std::lock_guard lock(mutex_);
            if (defer_) {
                posted_.push_back(std::move(work));
                return;
            }
        }
        work();
    }
    void defer_main() {
        const std::lock_guard lock(mutex_);
        defer_ = true;
    }
    // Takes the whole queue under the lock and runs it, in posting order, without it. Deferral
    // stays on, so work posted meanwhile waits for the next call, and a call with an empty queue
    // does nothing.
    void run_main() {
        std::vector<std::function<void()>> works;
        {
            const std::lock_guard lock(mutex_);
            works.swap(posted_);
        }
        for (auto& work : works)
            work();
    }
    bool has_window(std::string_view label) override {
        note("has_window " + std::string(label));
        return label == "main";
    }
    tl::expected<void, std::string> unminimize(std::string_view label) override {
        return window("unminimize", label);
    }
    tl::expected<void, std::string> show(std::string_view label) override {
        return window("show", label);
    }
    tl::expected<void, std::string> set_focus(std::string_view label) override {
        return window("set_focus", label);
    }
    tl::expected<bool, std::string> is_fullscreen(std::string_view label) override {
        note("is_fullscreen " + std::string(label));
        return true;
    }
    tl::expected<void, std::string> set_fullscreen(std::string_view label, bool on) override {
        return window(on ? "fullscreen" : "unfullscreen", label);
    }
    tl::expected<bool, std::string> is_visible(std::string_view) override { return true; }
    tl::expected<bool, std::string> is_minimized(std::string_view) override { return false; }
    tl::expected<bool, std::string> is_focused(std::string_view) override { return true; }
    tl::expected<void, std::string> open_uri(std::string_view uri) override {
        note("open_uri " + std::string(uri));
        // Fails on purpose after noting the call, so a test can see the error text come through
        // the adapter.
        return tl::unexpected(std::string("nessuna applicazione"));
    }
    tl::expected<void, std::string> open_folder(const std::filesystem::path& folder) override {
        note("open_folder " + folder.string());
        return {};
    }
    void restart(const std::filesystem::path& program) override {
        note("restart " + program.string());
    }
    void pick_folder(std::function<void(std::optional<std::string>)> done) override {
        note("pick_folder");
        // Taken only after `note` has released the same mutex. The callback is stored, not called,
        // so the requester is left without an answer until another thread acts.
        const std::lock_guard lock(mutex_);
        pending_ = std::move(done);
        changed_.notify_all();
    }

    // Waits until a picker is shown, then answers it from this (another) thread.
    void answer_picker(std::optional<std::string> uri) {
        std::function<void(std::optional<std::string>)> done;
        {
            std::unique_lock lock(mutex_);
            // The predicate makes either order work: a picker already shown ends the wait at once,
            // a later one wakes it. There is no timeout, so with no picker this blocks for good.
            changed_.wait(lock, [this] { return static_cast<bool>(pending_); });
            done = std::move(pending_);
            // A moved-from `std::function` has an unspecified value; clearing it keeps the next
            // wait from taking it for a shown picker.
            pending_ = nullptr;
        }
        // Called with the lock released, so the callback may use this handle again.
        done(std::move(uri));
    }
    // Drops the shown picker unanswered, as a shell whose loop ended does.
    void drop_picker() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return static_cast<bool>(pending_); });
        pending_ = nullptr;
    }

    std::vector<std::string> calls() {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    // Notes the call before checking the label, so a refused request is logged too:
    // `set_focus("altra")` leaves "set_focus altra" and returns "window not found: altra".
    tl::expected<void, std::string> window(const char* what, std::string_view label) {
        note(std::string(what) + " " + std::string(label));
        if (label != "main")
            return tl::unexpected(std::string("window not found: ") + std::string(label));
        return {};
    }
    void note(std::string call) {
        const std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    std::function<void(std::optional<std::string>)> pending_;
    bool defer_ = false;
    std::vector<std::function<void()>> posted_;
};

TEST(ShellDesktop, PassesEachRequestToTheShell) {
    auto handle = std::make_shared<RecordingHandle>();
    ShellDesktop desktop(handle);

    desktop.emit("open-game", R"("nebula-rift")");
    EXPECT_TRUE(desktop.has_window("main"));
    EXPECT_TRUE(desktop.unminimize("main").has_value());
    EXPECT_TRUE(desktop.show("main").has_value());
    EXPECT_EQ(desktop.set_focus("altra").error(), "window not found: altra");
    EXPECT_EQ(desktop.is_fullscreen("main"), true);
    EXPECT_TRUE(desktop.set_fullscreen("main", false).has_value());
    // The flag picks the request: false goes to `open_uri`, true to `open_folder`. The spaces in
    // both targets show that they arrive unescaped.
    EXPECT_EQ(desktop.open_with_desktop("https://example.invalid/a b", false).error(),
              "nessuna applicazione");
    EXPECT_TRUE(desktop.open_with_desktop("/home/ada/Giochi/nebula rift", true).has_value());

    EXPECT_EQ(handle->calls(), (std::vector<std::string>{
                                   R"(emit open-game "nebula-rift")",
                                   "has_window main",
                                   "unminimize main",
                                   "show main",
                                   "set_focus altra",
                                   "is_fullscreen main",
                                   "unfullscreen main",
                                   "open_uri https://example.invalid/a b",
                                   "open_folder /home/ada/Giochi/nebula rift",
                               }));
}

// Overviews 1, 2 and 3 are emitted before the loop runs, so only 3 reaches the shell, and after
// "progress", which did not wait. Overview 4 comes after that run and must be posted afresh, which
// shows that delivery does not leave the adapter believing one is still waiting.
TEST(ShellDesktop, OverviewsWaitingOnTheMainLoopGiveWayToTheLatest) {
    auto handle = std::make_shared<RecordingHandle>();
    ShellDesktop desktop(handle);
    handle->defer_main();

    desktop.emit("overview", R"({"n":1})");
    desktop.emit("overview", R"({"n":2})");
    desktop.emit("progress", R"({"slug":"gioco"})");  // not coalesced: passed on at once
    desktop.emit("overview", R"({"n":3})");
    handle->run_main();
    desktop.emit("overview", R"({"n":4})");
    handle->run_main();
    handle->run_main();  // nothing is left waiting

    EXPECT_EQ(handle->calls(), (std::vector<std::string>{
                                   R"(emit progress {"slug":"gioco"})",
                                   R"(emit overview {"n":3})",
                                   R"(emit overview {"n":4})",
                               }));
}

TEST(ShellDesktop, APickBlocksTheWorkerUntilTheShellAnswers) {
    struct Case {
        const char* name;
        std::optional<std::string> answer;
        // When set, `answer` is never sent and serves only as the expected result.
        bool dropped;
    };
    const Case cases[] = {
        {"a folder", "file:///home/ada/Giochi", false},
        {"cancelled", std::nullopt, false},
        {"dropped unanswered", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = std::make_shared<RecordingHandle>();
        ShellDesktop desktop(handle);  // this thread plays the main thread
        // `std::launch::async` is needed: a deferred call would start only at `get()`, on this
        // thread, while the handle waits for a picker that never shows.
        auto picked = std::async(std::launch::async, [&desktop] { return desktop.pick_folder(); });
        if (c.dropped) {
            handle->drop_picker();
        } else {
            handle->answer_picker(c.answer);
        }
        EXPECT_EQ(picked.get(), c.answer);
        EXPECT_EQ(handle->calls(), std::vector<std::string>{"pick_folder"});
    }
}

TEST(ShellDesktop, APickOnTheMainThreadIsRefusedRatherThanDeadlocked) {
    // In place before the pick, so that the logged error is caught.
    const base::log::Capture capture;
    auto handle = std::make_shared<RecordingHandle>();
    ShellDesktop desktop(handle);
    EXPECT_EQ(desktop.pick_folder(), std::nullopt);
    // The refusal must come before the shell is asked: nobody here would answer a picker.
    EXPECT_TRUE(handle->calls().empty());
    EXPECT_TRUE(capture.contains(base::log::Level::error,
                                 "selettore di cartelle chiesto sul thread principale"));
}

}  // namespace
}  // namespace vestrilo::app
