/*
 * Carries the app's desktop requests to the shell handle, mostly by passing them straight on. Two
 * paths do more. Overview events are merged through a shared, locked slot, so that a burst reaches
 * the page as its latest payload, and pick_folder turns the shell's callback into a blocking
 * answer. The object must be built on the main thread, because the constructor's thread is the one
 * pick_folder refuses to block.
 */
#include "vestrilo/app/shell_desktop.hpp"

#include <filesystem>
#include <future>
#include <mutex>
#include <utility>

#include <vestrilo/base/log.hpp>

namespace vestrilo::app {

namespace {
constexpr std::string_view kLogTarget = "vestrilo_launcher_lib::shell_desktop";
constexpr std::string_view kOverviewEvent = "overview";
}  // namespace

ShellDesktop::ShellDesktop(std::shared_ptr<shell::Handle> handle)
    : handle_(std::move(handle)),
      main_thread_(std::this_thread::get_id()),
      pending_overview_(std::make_shared<PendingOverview>()) {}

// Other events go out at once. For overviews, if A, B and C arrive before the main thread runs the
// callback, A posts it, B and C replace the payload, and only C is emitted.
void ShellDesktop::emit(std::string_view event, std::string_view payload) {
    if (event != kOverviewEvent) {
        handle_->emit(event, std::string(payload));
        return;
    }
    {
        const std::lock_guard hold(pending_overview_->lock);
        // A filled slot means that a callback is already posted and has yet to take the payload.
        const bool posted = pending_overview_->payload.has_value();
        pending_overview_->payload = std::string(payload);
        if (posted) return;
    }
    // Captures the shared slot and handle instead of `this`, so the callback does not depend on
    // this object still existing.
    handle_->post_to_main([pending = pending_overview_, handle = handle_] {
        std::string latest;
        {
            const std::lock_guard hold(pending->lock);
            latest = std::move(*pending->payload);
            // Moving the string out leaves the optional engaged; without the reset, `posted` would
            // stay true and no later overview would be posted.
            pending->payload.reset();
        }
        // Emitted after the lock is released, so an overview arriving meanwhile can fill the slot
        // and post its own callback.
        handle->emit(kOverviewEvent, std::move(latest));
    });
}

bool ShellDesktop::has_window(std::string_view label) {
    return handle_->has_window(label);
}

tl::expected<void, std::string> ShellDesktop::unminimize(std::string_view label) {
    return handle_->unminimize(label);
}

tl::expected<void, std::string> ShellDesktop::show(std::string_view label) {
    return handle_->show(label);
}

tl::expected<void, std::string> ShellDesktop::set_focus(std::string_view label) {
    return handle_->set_focus(label);
}

tl::expected<bool, std::string> ShellDesktop::is_fullscreen(std::string_view label) {
    return handle_->is_fullscreen(label);
}

tl::expected<void, std::string> ShellDesktop::set_fullscreen(std::string_view label,
                                                             bool fullscreen) {
    return handle_->set_fullscreen(label, fullscreen);
}

tl::expected<bool, std::string> ShellDesktop::is_visible(std::string_view label) {
    return handle_->is_visible(label);
}

tl::expected<bool, std::string> ShellDesktop::is_minimized(std::string_view label) {
    return handle_->is_minimized(label);
}

tl::expected<bool, std::string> ShellDesktop::is_focused(std::string_view label) {
    return handle_->is_focused(label);
}

tl::expected<void, std::string> ShellDesktop::open_with_desktop(std::string_view target,
                                                                bool folder) {
    if (folder) return handle_->open_folder(std::filesystem::path(target));
    return handle_->open_uri(target);
}

void ShellDesktop::restart_into(const std::filesystem::path& program) {
    handle_->restart(program);
}

std::optional<std::string> ShellDesktop::pick_folder() {
    // The wait below would block the main thread, so a call from there is refused with the same
    // empty answer as no choice.
    if (std::this_thread::get_id() == main_thread_) {
        base::log::error(kLogTarget, "selettore di cartelle chiesto sul thread principale");
        return std::nullopt;
    }
    // The callback alone owns the promise, so a request the shell drops unanswered breaks it
    // and ends the wait below instead of leaving it for ever.
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    // Taken before the callback is built, since the move into it leaves `answer` null here.
    auto chosen = answer->get_future();
    handle_->pick_folder([answer = std::move(answer)](std::optional<std::string> uri) {
        try {
            answer->set_value(std::move(uri));
        } catch (const std::future_error&) {
            // A second answer for the same request; the first one stands.
        }
    });
    try {
        return chosen.get();
    } catch (const std::future_error&) {
        // The shell dropped the request unanswered (its loop ended): nothing was chosen.
        return std::nullopt;
    }
}

}  // namespace vestrilo::app
