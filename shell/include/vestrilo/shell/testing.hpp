// Looking into a running shell, for the desktop and end-to-end tests only (never the launcher).
//
// Each function takes the `Handle` of a running `Application` and may be called from any
// thread: off the main thread it posts its work to the main loop and waits; on the main thread
// it iterates the main loop itself until the answer is there. Every wait ends after `timeout`
// with a failure text, so a broken page fails a test instead of hanging it. A handle this shell
// did not make fails every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "vestrilo/shell/shell.hpp"

namespace vestrilo::shell::testing {

inline constexpr std::chrono::milliseconds kDefaultWait{60'000};

// Waits until the view of the window "main" has finished its first load (failed loads count).
[[nodiscard]] bool wait_for_first_load(Handle& handle,
                                       std::chrono::milliseconds timeout = kDefaultWait);

// The JSON text of the value of `expression`, a JavaScript expression evaluated in the page's
// own world of the window "main"; a promise is awaited. "null" for undefined. The failure text
// when it throws or rejects, when there is no view, or when `timeout` passes.
[[nodiscard]] tl::expected<std::string, std::string> evaluate(
    Handle& handle, std::string_view expression, std::chrono::milliseconds timeout = kDefaultWait);

// A PNG image of the visible part of the view of the window "main".
[[nodiscard]] tl::expected<std::vector<std::uint8_t>, std::string> snapshot_png(
    Handle& handle, std::chrono::milliseconds timeout = kDefaultWait);

struct WindowFacts {
    std::string title;
    int width = 0, height = 0;  // the current inner size
    bool resizable = false;
    bool visible = false;  // mapped
    bool has_icon = false;
    bool prefer_dark = false;  // the dark theme preference of the desktop settings
    Rgba view_background;
    std::string uri;  // the committed address of the view's document
    // The window's WM_CLASS on X, by which desktops match a window to its launcher: the
    // instance name, then the class. Both empty on other window systems.
    std::string wm_instance;
    std::string wm_class;
};

// The window "main" as it is now.
[[nodiscard]] tl::expected<WindowFacts, std::string> window_facts(Handle& handle);

// Asks for a new inner size and returns the facts once the desktop has answered with a size
// other than the one before (the minimum size applies). A request that changes nothing times
// out.
[[nodiscard]] tl::expected<WindowFacts, std::string> resize_window(
    Handle& handle, int width, int height, std::chrono::milliseconds timeout = kDefaultWait);

// Answers the folder chooser that `Handle::pick_folder` shows, once it is up: with `folder`
// chosen, or cancelled when none. False when no chooser appears within `timeout`.
[[nodiscard]] bool answer_folder_chooser(Handle& handle,
                                         const std::optional<std::filesystem::path>& folder,
                                         std::chrono::milliseconds timeout = kDefaultWait);

// Closes the window "main", which ends the loop.
void close_windows(Handle& handle);

}  // namespace vestrilo::shell::testing
