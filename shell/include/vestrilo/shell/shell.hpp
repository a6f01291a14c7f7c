// The desktop application shell: one GtkApplication with one WebKitGTK window, "main", showing
// the embedded front end, and the bridge through which that page calls native commands and
// receives events. It knows nothing of games, accounts or the store: the application hands it
// a configuration, a command handler, a setup hook and the facilities' callbacks, and the
// shell runs them.
//
// Threads. The GTK main loop owns the main thread from `Application::run` on. The command
// handler, the setup hook, the second-instance callback and the scheme handlers are called
// on the main thread. Everything on `Handle` and on `Reply` may be called from any thread:
// work that must touch GTK is posted to the main loop, and the calls that return an answer
// wait for it there (or run at once when already on the main thread). The main thread never
// waits for a worker, so those waits cannot deadlock.
//
// Who may call. The bridge takes calls only from the main frame of the window "main" while it
// shows the application's own origin; any other caller is refused before the handler sees
// the call. Shell operations of the page other than the granted ones are refused with
// "Command {} not allowed by ACL"; an unknown command with "Command {} not found". A
// navigation policy keeps the view on the application's origin, and link activations that
// would leave it go to the desktop opener instead.
//
// The page's origin is "<asset_scheme>://app" (`kAssetHost`): the window loads
// "<asset_scheme>://app/<page>", and only that scheme and host count as the application's own.
// How calls, events and schemes work inside is told in docs/shell.md.
//
// No GTK or WebKit type appears here, so the application and its tests build without them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>
#include <variant>
#include <vector>

#include "vestrilo/shell/assets.hpp"

namespace vestrilo::shell {

// The host of the asset scheme's origin. Fixed: the origin is part of what the page's storage
// is keyed by, so it must not change between releases.
inline constexpr std::string_view kAssetHost = "app";

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowConfig {
    std::string label = "main";
    std::string page = "index.html";  // the entry document, relative to the app origin
    std::string title;
    int width = 1280, height = 800;         // inner size at creation, centred
    int min_width = 960, min_height = 600;  // minimum inner size
    Rgba background;                        // also the view's background before the page paints
    bool dark = true;                       // prefer the dark theme variant
    // The window icon: `icon_size` by `icon_size` RGBA pixels, rows top to bottom.
    std::span<const std::uint8_t> icon_rgba;
    int icon_size = 32;
};

struct AppConfig {
    std::string application_id;  // reverse-domain; the single-instance bus name
    std::string product_name;
    std::string version;
    // The custom scheme serving the embedded assets; never "vestrilo" (the deep-link scheme).
    std::string asset_scheme = "vestrilo-app";
    WindowConfig window;
    std::vector<CspDirective> csp;
    // Shell operations the page may call, e.g. "plugin:event|listen"; everything else of the
    // shell's own is refused.
    std::vector<std::string> permissions;
    AssetTable assets;
    // The languages the page speaks (primary subtags, "fr"): the first of the user's that it
    // speaks goes first in the web view's preferred languages (languages.hpp).
    std::vector<std::string> page_languages;
    // The address, ending with "/", from which the page's videos play (a <video> cannot read a
    // custom scheme), given to the page as the bridge's `videoBase`; empty gives it none.
    std::string video_base;
    // The root address of the content network, ending with "/", given to the page as the
    // bridge's `cdnBase`: the page shows only addresses under it, through its own scheme. Empty
    // gives it none.
    std::string cdn_base;
};

// One answer for one call: exactly one of `resolve` and `reject` takes effect, later calls are
// ignored. Callable from any thread; the answer is delivered on the main thread. A call whose
// last `Reply` is dropped unanswered is rejected with "call dropped without an answer", so the
// page's promise always settles.
class Reply {
  public:
    virtual ~Reply() = default;
    // `json`: the JSON text of the result.
    virtual void resolve(std::string json) = 0;
    // `json`: the JSON text of the failure value (a string, or a `CommandError` object).
    virtual void reject(std::string json) = 0;

  protected:
    Reply() = default;
    Reply(const Reply&) = default;
    Reply& operator=(const Reply&) = default;
};

struct JsonPayload {
    std::string text;  // the JSON text of the page's argument value (normally an object)
};
struct BytesPayload {
    std::vector<std::uint8_t> bytes;
};

struct IpcCall {
    std::string command;
    std::variant<JsonPayload, BytesPayload> payload;
    std::string window_label;  // the calling view's window; empty when it is no window
    std::shared_ptr<Reply> reply;
};

// Returns true when it takes the call (it then answers through `call.reply`, now or later);
// false leaves it to the shell, which rejects it with "Command {} not found".
using InvokeHandler = std::function<bool(IpcCall call)>;

// A request of the page for a registered scheme. `respond` answers it once, from any thread;
// a request dropped unanswered is failed so that the page's fetch never hangs.
struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type included
    std::string body;
};
class SchemeResponder {
  public:
    virtual ~SchemeResponder() = default;
    virtual void respond(SchemeResponse response) = 0;
    virtual void fail(std::string message) = 0;

  protected:
    SchemeResponder() = default;
    SchemeResponder(const SchemeResponder&) = default;
    SchemeResponder& operator=(const SchemeResponder&) = default;
};
struct SchemeRequest {
    std::string uri;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;  // as the page sent them
    std::shared_ptr<SchemeResponder> responder;
};
using SchemeHandler = std::function<void(SchemeRequest request)>;

// What the application holds to reach the desktop: events, windows, the opener, the folder
// picker, the main loop. Thread-safe; valid for the whole process.
class Handle {
  public:
    virtual ~Handle() = default;

    // Pushes `event` with the JSON text `payload` to every web view. Events emitted before the
    // page has a listener for them are queued and delivered when it listens.
    virtual void emit(std::string_view event, std::string payload) = 0;

    // Runs `work` on the main thread, later.
    virtual void post_to_main(std::function<void()> work) = 0;

    // Window requests by label. False (or an error text) when no such window exists.
    [[nodiscard]] virtual bool has_window(std::string_view label) = 0;
    virtual tl::expected<void, std::string> unminimize(std::string_view label) = 0;
    virtual tl::expected<void, std::string> show(std::string_view label) = 0;
    virtual tl::expected<void, std::string> set_focus(std::string_view label) = 0;
    virtual tl::expected<bool, std::string> is_fullscreen(std::string_view label) = 0;
    virtual tl::expected<void, std::string> set_fullscreen(std::string_view label,
                                                           bool fullscreen) = 0;
    // Whether the window is shown (mapped), iconified, and holds the keyboard focus, as the
    // desktop last reported it.
    virtual tl::expected<bool, std::string> is_visible(std::string_view label) = 0;
    virtual tl::expected<bool, std::string> is_minimized(std::string_view label) = 0;
    virtual tl::expected<bool, std::string> is_focused(std::string_view label) = 0;

    // The desktop opener: a web address, or a local folder, with the desktop's default
    // handler. The failure text of the desktop when it refuses.
    virtual tl::expected<void, std::string> open_uri(std::string_view uri) = 0;
    virtual tl::expected<void, std::string> open_folder(const std::filesystem::path& folder) = 0;

    // Shows a folder chooser on the main thread and calls `done` there with the chosen folder's
    // URI ("file:///..." for a local folder), or none when cancelled or not shown.
    virtual void pick_folder(std::function<void(std::optional<std::string> uri)> done) = 0;
    // Restarts the application as `program` (a newer launcher put in place of this one): on
    // the main thread the window "main" is closed and the application's name on the session
    // bus released, so that the new process becomes the primary instance, then this process
    // is replaced by `program` with the arguments `Application::run` was given, its program
    // path first (base/exec.hpp). Does not return: the calling thread waits for the exec. When
    // the exec fails, ERROR "riavvio non riuscito" {error} and the process exits with status 1,
    // its window already gone.
    virtual void restart(const std::filesystem::path& program) = 0;

  protected:
    Handle() = default;
    Handle(const Handle&) = default;
    Handle& operator=(const Handle&) = default;
};

// What registering on the session bus made of this launch.
enum class Instance {
    // This process owns the application identifier: it opens the window, and later launches
    // hand their arguments to it.
    primary,
    // Another process owns it: `run` hands this launch's arguments to that one and returns the
    // status it answers; no window opens here.
    remote,
    // There is no session bus: this launch runs on its own, like a primary that nobody can
    // reach.
    alone,
};

// Construct, register and run on the thread that is to be the main thread (the process's
// own, in the launcher); the handle and the replies may then be used from any thread.
class Application {
  public:
    explicit Application(AppConfig config);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Registrations, all before `run`.
    void register_scheme(std::string scheme, SchemeHandler handler);
    // A later launch's arguments (its program path first), every one as it came, and its
    // working folder.
    void on_second_instance(
        std::function<void(Handle&, std::vector<std::string> arguments, std::string working_folder)>
            callback);
    void set_invoke_handler(InvokeHandler handler);
    // Called once on the main thread when the loop starts, after the window "main" exists and
    // before any call of its page is taken. An error ends the process: its text goes to
    // standard error, the window closes and `run` returns 1.
    void set_setup(std::function<tl::expected<void, std::string>(Handle&)> setup);

    [[nodiscard]] std::shared_ptr<Handle> handle() const;

    // Registers with the session bus under `AppConfig::application_id`, ahead of `run`, so that
    // the caller learns whether this launch is the one that opens the window before it does
    // anything that only that one may do (write the application's files, say). From a primary
    // registration on, the identifier is this process's: a later launch finds it taken, and
    // its hand-over waits on the bus until `run` starts the loop. Registering initialises GTK;
    // nothing of the window or of WebKit is made before `run`. Without a session bus the answer
    // is `alone`, with a WARN line; without a display it can only be `remote`. Fails with
    // "invalid application identifier: {id}", "cannot open display" (no display, and no
    // running instance to hand over to) or the bus's text (a refused registration). Later
    // calls give the first answer; `run` uses it instead of registering again, and after a
    // failure writes its text on standard error and returns 1.
    [[nodiscard]] tl::expected<Instance, std::string> register_instance();

    // Registers with the session bus unless `register_instance` did (a later launch hands its
    // arguments over and returns 0 here once the primary has taken them; 1 with the bus's text
    // on standard error when it refuses), creates the window and runs the loop until the last
    // window closes. Returns the process exit status. `arguments` are the process arguments,
    // the program path first; they are the application's, and neither GTK nor GLib reads an
    // option in them. Without a session bus every launch runs on its own (logged, not an
    // error). Call once.
    int run(const std::vector<std::string>& arguments);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vestrilo::shell
