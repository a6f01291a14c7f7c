// `Desktop` (links.hpp) over the shell's handle: what commands and tasks are given as the
// application handle in the running program.
//
// Every call passes straight to `shell::Handle`, which is safe from any thread and moves the
// GTK work to the main loop itself (shell.hpp), except the "overview" event: only its latest
// value matters, and each one is a whole library's worth of JSON for the main loop to hand to
// the page, so overviews are coalesced. One waits on the main loop at a time; an overview
// emitted while one waits takes its place, and the page gets the latest when the loop comes to
// it, after the events emitted before that one was posted. The one call with a wait of its own is
// `pick_folder`: the shell shows its chooser on the main thread and answers through a callback
// there, while the caller, a worker running a command future, blocks on a promise until that
// answer comes. Blocking the main thread that way would wait for the loop it stops, so a call
// made on the thread that built the desktop (start-up builds it on the main thread) shows no
// chooser, answers none and logs ERROR "selettore di cartelle chiesto sul thread principale"
// (target `vestrilo_launcher_lib::shell_desktop`). A shell whose loop has ended answers none at
// once.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <vestrilo/shell/shell.hpp>

#include "vestrilo/app/links.hpp"

namespace vestrilo::app {

class ShellDesktop final : public Desktop {
  public:
    // Build it on the main thread: that is the thread `pick_folder` refuses.
    explicit ShellDesktop(std::shared_ptr<shell::Handle> handle);

    void emit(std::string_view event, std::string_view payload) override;
    [[nodiscard]] bool has_window(std::string_view label) override;
    tl::expected<void, std::string> unminimize(std::string_view label) override;
    tl::expected<void, std::string> show(std::string_view label) override;
    tl::expected<void, std::string> set_focus(std::string_view label) override;
    tl::expected<bool, std::string> is_fullscreen(std::string_view label) override;
    tl::expected<void, std::string> set_fullscreen(std::string_view label,
                                                   bool fullscreen) override;
    tl::expected<bool, std::string> is_visible(std::string_view label) override;
    tl::expected<bool, std::string> is_minimized(std::string_view label) override;
    tl::expected<bool, std::string> is_focused(std::string_view label) override;
    tl::expected<void, std::string> open_with_desktop(std::string_view target,
                                                      bool folder) override;
    [[nodiscard]] std::optional<std::string> pick_folder() override;
    void restart_into(const std::filesystem::path& program) override;

    [[nodiscard]] shell::Handle& handle() noexcept { return *handle_; }

  private:
    struct PendingOverview {
        std::mutex lock;
        std::optional<std::string> payload;  // the overview waiting on the main loop
    };

    std::shared_ptr<shell::Handle> handle_;
    std::thread::id main_thread_;
    std::shared_ptr<PendingOverview> pending_overview_;
};

}  // namespace vestrilo::app
