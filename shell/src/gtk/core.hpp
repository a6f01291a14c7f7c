// The state behind one `Application` and its `Handle`, shared by the shell's GTK sources.
//
// Who owns what. `Application` and every `Handle` it gave out hold the `Core` by shared_ptr, so
// a handle kept by a worker stays safe to call after the application has gone (its requests
// then answer "no such window" or nothing). The registrations are written before `run` and
// only read afterwards. Everything under "main thread only" is touched by the main thread
// alone, which is why none of it has a lock; other threads reach it through `queue`. The first
// load flag is the one piece other threads wait on, under `load_mutex`.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtk/event_hub.hpp"
#include "gtk/gobject_ref.hpp"
#include "gtk/main_queue.hpp"
#include "vestrilo/shell/shell.hpp"

namespace vestrilo::shell::gtk {

inline constexpr std::string_view kLogTarget = "vestrilo_launcher_lib::shell";

using SecondInstanceCallback = std::function<void(Handle&, std::vector<std::string>, std::string)>;
using SetupHook = std::function<tl::expected<void, std::string>(Handle&)>;

struct Core {
    explicit Core(AppConfig app_config);

    const AppConfig config;
    const std::string origin;    // "<asset scheme>://app"
    const std::string page_uri;  // origin + "/" + the window's page
    const std::shared_ptr<MainQueue> queue;

    // Registrations: written before `run`, read on the main thread.
    std::vector<std::pair<std::string, SchemeHandler>> schemes;
    InvokeHandler invoke;
    SecondInstanceCallback second_instance;
    SetupHook setup;
    Handle* handle = nullptr;  // the Application's own handle, for the callbacks above

    // The process arguments `run` was given, for a restart into a newer launcher.
    std::vector<std::string> arguments;

    // Main thread only.
    Ref<GtkApplication> application;
    Ref<WebKitWebContext> context;
    GtkWindow* window = nullptr;    // owned by GTK; null before creation and once destroyed
    WebKitWebView* view = nullptr;  // inside `window`; null with it
    std::string committed_uri;      // the address of the document the view shows
    GdkWindowState window_state = static_cast<GdkWindowState>(0);  // as last reported
    bool setup_done = false;
    int exit_status = 0;
    int crash_reloads = 0;  // reloads after the web process died
    EventHub events;        // delivers through deliver_to_page

    // Set once the view first finished loading; waited on by other threads.
    std::mutex load_mutex;
    std::condition_variable load_changed;
    bool first_load_finished = false;  // guarded by load_mutex
};

// application.cpp: the core behind a handle this shell gave out; none for any other handle.
[[nodiscard]] std::shared_ptr<Core> core_of(Handle& handle);

// window.cpp: creates the window "main" with its view and starts loading the page.
void open_main_window(Core& core);
// Hands events' details (bridge::delivery_details) to the page, in order, through the view's
// bridge world; nothing without a view.
void deliver_to_page(Core& core, std::vector<std::string> details);
// application.cpp: after a text of `bytes` has been built and handed to the page, returns the
// heaps' free memory to the system a moment later, once for a whole burst. Main thread.
void trim_heaps_soon(std::size_t bytes);
// The window of `label`, or none.
[[nodiscard]] GtkWindow* window_for(const Core& core, std::string_view label);

// bridge_ipc.cpp: the user scripts and the message handler of a new view's content manager.
void install_bridge(Core& core, WebKitUserContentManager* manager);

// schemes.cpp: the asset scheme and the registered ones, on the view's web context.
void register_schemes(Core& core, WebKitWebContext* context);

// navigation.cpp
[[nodiscard]] bool is_app_origin(const Core& core, std::string_view uri);
gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer core);

// shell_operations.cpp: whether `command` names one of the shell's own operations (its
// namespace, "plugin:..."), and running a granted one.
[[nodiscard]] bool is_shell_operation(std::string_view command);
void run_shell_operation(Core& core, std::string_view command, std::string_view args,
                         const std::shared_ptr<Reply>& reply);

// desktop.cpp: the opener ("xdg-open" with an argument list) and the folder chooser.
[[nodiscard]] tl::expected<void, std::string> open_uri_with_desktop(std::string_view uri);
[[nodiscard]] tl::expected<void, std::string> open_folder_with_desktop(
    const std::filesystem::path& folder);
void choose_folder(Core& core, std::function<void(std::optional<std::string>)> done);

}  // namespace vestrilo::shell::gtk
