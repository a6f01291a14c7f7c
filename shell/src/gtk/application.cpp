// `Application` and its `Handle` over GtkApplication.
//
// Single instance. The GtkApplication is registered on the session bus under the application
// identifier: the first launch becomes the primary instance and opens the window; a later one
// finds the name taken, hands its arguments and working folder to the primary through the
// application action "hand-over" and ends with status 0 once the primary has taken them. The
// primary runs the action on its main thread. Without a session bus GLib registers the
// application as a lone one: every launch then opens its own window, which is logged and is
// not an error.
//
// The arguments are the application's alone. GTK and GApplication each read options of their
// own in a command line they are given ("--class" and "--display" change the window,
// "--gapplication-service" opens none, and all of them are cut out of what a later launch
// would hand over), so neither is given one: GTK is initialised without arguments, GApplication
// runs with none and, having no command line to handle, "activate"s the primary, and the
// hand-over carries the arguments as they came.
//
// Registering can come before `run` (`register_instance`), so that the caller knows which of
// the three it is before doing anything only the primary may do. Registering initialises GTK
// (and a primary emits "startup"); the web context is made later, when "activate" opens the
// window, so that registering touches nothing of WebKit and the schemes may be registered up
// to `run`. Until the loop runs, a later launch's registration waits on the bus.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <vestrilo/base/exec.hpp>
#include <vestrilo/base/log.hpp>
#include <vestrilo/shell/languages.hpp>

#include "gtk/core.hpp"

namespace vestrilo::shell {

namespace gtk {

namespace {

constexpr std::string_view kNotRunning = "the shell is not running";

std::string entry_uri(const std::string& origin, std::string_view page) {
    while (page.starts_with('/'))
        page.remove_prefix(1);
    return origin + "/" + std::string(page);
}

std::string no_window(std::string_view label) {
    return "window not found: " + std::string(label);
}

// The page's navigator.languages: the user's own list from the environment (languages.hpp),
// where WebKit would read the process locale alone. Nothing changes when the environment names
// no language.
void set_preferred_languages(WebKitWebContext* context, const std::vector<std::string>& spoken) {
    const std::vector<std::string> languages = preferred_languages(
        [](std::string_view name) -> std::optional<std::string> {
            const char* value = std::getenv(std::string(name).c_str());
            if (value == nullptr) return std::nullopt;
            return std::string(value);
        },
        spoken);
    if (languages.empty()) return;
    std::vector<const char*> list;
    list.reserve(languages.size() + 1);
    for (const std::string& language : languages)
        list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, list.data());
}

// glibc's allocator raises its thresholds for mapping and for giving memory back each time a
// large mapped block is freed, up to 32 and 64 MiB, and from then on keeps freed memory at the
// top of its heaps. The web process paints on the CPU into large short-lived buffers (tiles,
// decoded pictures), so it kept 10 to 15 MiB it no longer used; with the thresholds fixed at
// glibc's own starting value of 128 KiB it hands them back. And it gives each thread that
// allocates a heap of its own, up to eight per core, each keeping what it freed: two heaps
// shared by all threads (their small blocks come from per-thread caches without a lock) keep
// 2 to 3 MiB less over the two processes. Both measured with the start-up benchmark. Each
// process reads the variables at its start: the web and network processes inherit them, and
// this process is told directly. A value the user set wins.
void keep_heaps_small() {
    constexpr int kTrimThreshold = 128 * 1024;
    constexpr int kArenas = 2;
    if (std::getenv("MALLOC_TRIM_THRESHOLD_") == nullptr) {
        g_setenv("MALLOC_TRIM_THRESHOLD_", std::to_string(kTrimThreshold).c_str(), FALSE);
        mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    }
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) {
        g_setenv("MALLOC_ARENA_MAX", std::to_string(kArenas).c_str(), FALSE);
        mallopt(M_ARENA_MAX, kArenas);
    }
}

unsigned painting_threads() {
    return std::clamp(std::thread::hardware_concurrency() / 2, 1U, 2U);
}

// What the web process reads from its environment at its start, set as early as the shell
// runs: before any web process, the web context and the shell's own threads exist, so that
// this process's heap settings hold for nearly all its threads too. A value the user set wins.
void prepare_environment() {
    // The page is flat UI: the CPU rasterises it as fast as a GPU would, and the GPU road costs
    // the web process two shader-compiling workers and some 150 MiB, and on a software GL
    // (virtual machines, machines without a driver) seconds of a blank window at start and
    // after every resize.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
    // WebKit paints with a thread for every two cores (seven on a machine of fifteen), each
    // with scratch buffers of its own: some 3 MiB more for a page that two threads paint. Where
    // WebKit would take fewer, its own count stands.
    g_setenv("WEBKIT_SKIA_CPU_PAINTING_THREADS", std::to_string(painting_threads()).c_str(), FALSE);
    keep_heaps_small();
}

}  // namespace

void trim_heaps_soon(std::size_t bytes) {
    // A free in the middle of a heap is never handed back by the thresholds alone: after an
    // overview of a large library has been built, copied and sent, some 3 MiB stayed with this
    // process (measured with the start-up benchmark). One trim, a moment after the first large
    // text of a burst, walks the heaps once for the whole burst.
    constexpr std::size_t kLarge = 64 * 1024;
    constexpr guint kDelayMs = 1000;
    static guint pending = 0;
    if (bytes < kLarge || pending != 0) return;
    pending = g_timeout_add(
        kDelayMs,
        [](gpointer) -> gboolean {
            pending = 0;
            malloc_trim(0);
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

namespace {

// The web context of the one view, with the schemes, before the window that uses it.
void make_web_context(Core& core) {
    core.context = Ref<WebKitWebContext>::adopt(webkit_web_context_new());
    // Before any web process exists: the setting only applies to processes started later.
    webkit_web_context_set_sandbox_enabled(core.context.get(), TRUE);
    // One page that never navigates, served from memory: the browser caches would only hold a
    // second copy of what the asset table already has.
    webkit_web_context_set_cache_model(core.context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    set_preferred_languages(core.context.get(), core.config.page_languages);
    register_schemes(core, core.context.get());
}

// The action a later launch hands over through, and its parameter: the arguments and the
// working folder, as byte strings, since neither need be UTF-8.
constexpr const char* kHandOverAction = "hand-over";
constexpr const char* kHandOverType = "(aayay)";

void hand_over(Core& core, GVariant* parameter) {
    char** words = nullptr;
    char* folder = nullptr;
    g_variant_get(parameter, "(^aay^ay)", &words, &folder);
    const StrvPtr given(words);
    const CharPtr cwd(folder);
    std::vector<std::string> arguments;
    for (char** word = given.get(); word != nullptr && *word != nullptr; ++word)
        arguments.emplace_back(*word);
    base::log::debug(kLogTarget, "seconda istanza",
                     {base::log::field("arguments", arguments.size())});
    if (!core.second_instance || core.handle == nullptr) return;
    try {
        core.second_instance(*core.handle, std::move(arguments), cwd ? cwd.get() : "");
    } catch (const std::exception& error) {
        base::log::error(kLogTarget, "seconda istanza: callback fallita",
                         {base::log::field("error", error.what())});
    } catch (...) {
        base::log::error(kLogTarget, "seconda istanza: callback fallita");
    }
}

void start(Core& core) {
    if (core.setup_done) return;
    core.setup_done = true;
    make_web_context(core);
    open_main_window(core);
    if (!core.setup || core.handle == nullptr) return;
    tl::expected<void, std::string> ready;
    try {
        ready = core.setup(*core.handle);
    } catch (const std::exception& error) {
        ready = tl::unexpected(std::string(error.what()));
    } catch (...) {
        ready = tl::unexpected(std::string("setup failed"));
    }
    if (ready) return;
    std::fprintf(stderr, "%s\n", ready.error().c_str());
    std::fflush(stderr);
    core.exit_status = 1;
    if (core.window != nullptr) gtk_widget_destroy(GTK_WIDGET(core.window));
}

void on_activate(GApplication* /*application*/, gpointer data) {
    start(*static_cast<Core*>(data));
}

// A later launch has handed over before `run` got here: GApplication only ends it, with the
// hand-over's status, unregistered as it must be before the application goes away.
gint on_local_options(GApplication* application, GVariantDict* /*options*/, gpointer data) {
    return g_application_get_is_remote(application) ? static_cast<Core*>(data)->exit_status : -1;
}

void on_hand_over(GSimpleAction* /*action*/, GVariant* parameter, gpointer data) {
    hand_over(*static_cast<Core*>(data), parameter);
}

// Adds the hand-over action to the primary's actions, which registering exports on the bus.
void add_hand_over(Core& core) {
    const auto action = Ref<GSimpleAction>::adopt(
        g_simple_action_new(kHandOverAction, G_VARIANT_TYPE(kHandOverType)));
    g_signal_connect(action.get(), "activate", G_CALLBACK(on_hand_over), &core);
    g_action_map_add_action(G_ACTION_MAP(core.application.get()), G_ACTION(action.get()));
}

// A later launch: activates the hand-over on the primary with this launch's arguments and
// working folder, in a call of its own rather than GApplication's, which does not wait for
// the answer; the answer comes once the action has run there. Returns the exit status.
int hand_over_to_primary(Core& core, const std::vector<std::string>& arguments) {
    GApplication* application = G_APPLICATION(core.application.get());
    std::vector<const char*> words;
    words.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        words.push_back(argument.c_str());
    words.push_back(nullptr);
    const CharPtr folder(g_get_current_dir());
    GVariantBuilder parameters;
    g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&parameters, "v", g_variant_new("(^aay^ay)", words.data(), folder.get()));
    // What GApplication sends along with every remote activation: GTK's startup-notification
    // id, so that the primary's window may take the focus.
    GVariantBuilder platform;
    g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
    G_APPLICATION_GET_CLASS(application)->add_platform_data(application, &platform);

    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        g_application_get_dbus_connection(application), core.config.application_id.c_str(),
        g_application_get_dbus_object_path(application), "org.gtk.Actions", "Activate",
        g_variant_new("(sav@a{sv})", kHandOverAction, &parameters,
                      g_variant_builder_end(&platform)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
    if (reply == nullptr) {
        const ErrorPtr error(raw);
        std::fprintf(stderr, "%s\n", error->message);
        std::fflush(stderr);
        return 1;
    }
    g_variant_unref(reply);
    return 0;
}

// Lets go of what the new process must take over (the window, the bus name), then becomes
// it. Main thread, or any thread once the loop has ended.
[[noreturn]] void restart_as(Core& core, const std::filesystem::path& program) {
    if (core.window != nullptr) gtk_widget_destroy(GTK_WIDGET(core.window));
    GApplication* application = core.application ? G_APPLICATION(core.application.get()) : nullptr;
    GDBusConnection* bus =
        application != nullptr ? g_application_get_dbus_connection(application) : nullptr;
    if (bus != nullptr) {
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", g_variant_new("(s)", core.config.application_id.c_str()),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw);
        const ErrorPtr error(raw);
        if (reply != nullptr) g_variant_unref(reply);
        if (error) {
            base::log::warn(kLogTarget, "nome sul bus non rilasciato",
                            {base::log::field("error", error->message)});
        }
        (void)g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    std::vector<std::string> arguments = core.arguments;
    if (arguments.empty()) arguments.emplace_back();
    arguments.front() = program.string();
    const int error = base::replace_process(program, arguments);
    base::log::error(kLogTarget, "riavvio non riuscito",
                     {base::log::field("error", std::string(std::strerror(error)))});
    std::_Exit(1);
}

class GtkHandle final : public Handle {
  public:
    explicit GtkHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    [[nodiscard]] std::shared_ptr<Core> core() const { return core_; }

    void emit(std::string_view event, std::string payload) override {
        // Always through the queue, so that events keep the order of their emission.
        core_->queue->post([core = core_, name = std::string(event), payload = std::move(payload)] {
            core->events.emit(name, payload);
        });
    }

    void post_to_main(std::function<void()> work) override { core_->queue->post(std::move(work)); }

    bool has_window(std::string_view label) override {
        return core_->queue->call<bool>(
            [this, label] { return window_for(*core_, label) != nullptr; }, false);
    }

    tl::expected<void, std::string> unminimize(std::string_view label) override {
        return with_window(label, [](GtkWindow* window) { gtk_window_deiconify(window); });
    }
    tl::expected<void, std::string> show(std::string_view label) override {
        return with_window(label, [](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); });
    }
    tl::expected<void, std::string> set_focus(std::string_view label) override {
        return with_window(label, [](GtkWindow* window) { gtk_window_present(window); });
    }
    tl::expected<void, std::string> set_fullscreen(std::string_view label,
                                                   bool fullscreen) override {
        return with_window(label, [fullscreen](GtkWindow* window) {
            if (fullscreen) {
                gtk_window_fullscreen(window);
            } else {
                gtk_window_unfullscreen(window);
            }
        });
    }

    tl::expected<bool, std::string> is_fullscreen(std::string_view label) override {
        return window_state(label, GDK_WINDOW_STATE_FULLSCREEN);
    }
    tl::expected<bool, std::string> is_minimized(std::string_view label) override {
        return window_state(label, GDK_WINDOW_STATE_ICONIFIED);
    }
    tl::expected<bool, std::string> is_visible(std::string_view label) override {
        return ask_window(label, [](GtkWindow* window) {
            return gtk_widget_get_mapped(GTK_WIDGET(window)) != FALSE;
        });
    }
    tl::expected<bool, std::string> is_focused(std::string_view label) override {
        return ask_window(label,
                          [](GtkWindow* window) { return gtk_window_is_active(window) != FALSE; });
    }

    tl::expected<void, std::string> open_uri(std::string_view uri) override {
        return core_->queue->call<tl::expected<void, std::string>>(
            [uri] { return open_uri_with_desktop(uri); }, tl::unexpected(std::string(kNotRunning)));
    }
    tl::expected<void, std::string> open_folder(const std::filesystem::path& folder) override {
        return core_->queue->call<tl::expected<void, std::string>>(
            [&folder] { return open_folder_with_desktop(folder); },
            tl::unexpected(std::string(kNotRunning)));
    }

    void pick_folder(std::function<void(std::optional<std::string>)> done) override {
        auto shared =
            std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
        const bool queued = core_->queue->post(
            [core = core_, shared] { choose_folder(*core, std::move(*shared)); });
        // No loop will ever show the chooser: answer "not shown" rather than never.
        if (!queued && *shared) (*shared)(std::nullopt);
    }

    void restart(const std::filesystem::path& program) override {
        auto core = core_;
        auto now = [core, program] {
            restart_as(*core, program);
        };
        if (core_->queue->on_main_thread() || !core_->queue->post(now)) now();
        // The main thread execs; nothing here may run on meanwhile.
        for (;;)
            ::pause();
    }

  private:
    template <class Act>
    tl::expected<void, std::string> with_window(std::string_view label, Act act) {
        return core_->queue->call<tl::expected<void, std::string>>(
            [this, label, act]() -> tl::expected<void, std::string> {
                GtkWindow* window = window_for(*core_, label);
                if (window == nullptr) return tl::unexpected(no_window(label));
                act(window);
                return {};
            },
            tl::unexpected(std::string(kNotRunning)));
    }

    template <class Ask>
    tl::expected<bool, std::string> ask_window(std::string_view label, Ask ask) {
        return core_->queue->call<tl::expected<bool, std::string>>(
            [this, label, ask]() -> tl::expected<bool, std::string> {
                GtkWindow* window = window_for(*core_, label);
                if (window == nullptr) return tl::unexpected(no_window(label));
                return ask(window);
            },
            tl::unexpected(std::string(kNotRunning)));
    }

    tl::expected<bool, std::string> window_state(std::string_view label, GdkWindowState flag) {
        return ask_window(label, [this, flag](GtkWindow* /*window*/) {
            return (core_->window_state & flag) != 0;
        });
    }

    std::shared_ptr<Core> core_;
};

}  // namespace

std::shared_ptr<Core> core_of(Handle& handle) {
    auto* ours = dynamic_cast<GtkHandle*>(&handle);
    return ours != nullptr ? ours->core() : nullptr;
}

Core::Core(AppConfig app_config)
    : config(std::move(app_config)),
      origin(config.asset_scheme + "://" + std::string(kAssetHost)),
      page_uri(entry_uri(origin, config.window.page)),
      queue(MainQueue::create(std::this_thread::get_id())),
      events([this](std::vector<std::string> details) {
          deliver_to_page(*this, std::move(details));
      }) {}

}  // namespace gtk

struct Application::Impl {
    std::shared_ptr<gtk::Core> core;
    std::shared_ptr<Handle> handle;
    bool ran = false;
    // The answer of the one registration, once made.
    std::optional<tl::expected<Instance, std::string>> registration;
};

namespace {

constexpr std::string_view kNoDisplay = "cannot open display";

bool has_session_bus() {
    GError* raw = nullptr;
    const auto bus =
        gtk::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    const gtk::ErrorPtr error(raw);
    return bus.get() != nullptr;
}

tl::expected<Instance, std::string> register_on_bus(gtk::Core& core) {
    if (!g_application_id_is_valid(core.config.application_id.c_str())) {
        return tl::unexpected("invalid application identifier: " + core.config.application_id);
    }
    // GLib keeps one application name per process and complains when it is set again.
    static std::once_flag named;
    if (!core.config.product_name.empty()) {
        std::call_once(named, [&] { g_set_application_name(core.config.product_name.c_str()); });
    }

    // GTK is initialised here rather than by GtkApplication's "startup", which ends the process
    // itself (a GTK warning, status 1) when no display opens. A launch without a display can
    // still hand over to the running one, so it registers as a launcher, which never becomes
    // the primary instance and so never runs "startup"; with no bus either, or nobody on it to
    // take the launch, there is nothing it can do.
    const bool display = gtk_init_check(nullptr, nullptr) != FALSE;
    if (!display && !has_session_bus()) return tl::unexpected(std::string(kNoDisplay));
    const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_DEFAULT_FLAGS |
                                                      (display ? 0 : G_APPLICATION_IS_LAUNCHER));

    core.application = gtk::Ref<GtkApplication>::adopt(
        gtk_application_new(core.config.application_id.c_str(), flags));
    GApplication* application = G_APPLICATION(core.application.get());
    g_signal_connect(application, "activate", G_CALLBACK(gtk::on_activate), &core);
    g_signal_connect(application, "handle-local-options", G_CALLBACK(gtk::on_local_options), &core);
    gtk::add_hand_over(core);

    GError* raw = nullptr;
    if (!g_application_register(application, nullptr, &raw)) {
        const gtk::ErrorPtr error(raw);
        base::log::error(gtk::kLogTarget, "registrazione dell'applicazione fallita",
                         {base::log::field("error", error->message)});
        return tl::unexpected(display ? std::string(error->message) : std::string(kNoDisplay));
    }
    if (g_application_get_is_remote(application)) return Instance::remote;
    if (g_application_get_dbus_connection(application) == nullptr) {
        base::log::warn(gtk::kLogTarget, "nessun bus di sessione: ogni avvio resta a se'");
        return Instance::alone;
    }
    return Instance::primary;
}

}  // namespace

Application::Application(AppConfig config) : impl_(std::make_unique<Impl>()) {
    gtk::prepare_environment();
    impl_->core = std::make_shared<gtk::Core>(std::move(config));
    impl_->handle = std::make_shared<gtk::GtkHandle>(impl_->core);
    impl_->core->handle = impl_->handle.get();
}

Application::~Application() {
    gtk::Core& core = *impl_->core;
    core.handle = nullptr;
    if (core.window != nullptr) gtk_widget_destroy(GTK_WIDGET(core.window));
    core.application.reset();
    core.context.reset();
}

void Application::register_scheme(std::string scheme, SchemeHandler handler) {
    gtk::Core& core = *impl_->core;
    if (impl_->ran || scheme.empty() || !handler ||
        g_ascii_strcasecmp(scheme.c_str(), core.config.asset_scheme.c_str()) == 0) {
        base::log::error(gtk::kLogTarget, "schema non registrato",
                         {base::log::field("scheme", scheme)});
        return;
    }
    core.schemes.emplace_back(std::move(scheme), std::move(handler));
}

void Application::on_second_instance(
    std::function<void(Handle&, std::vector<std::string>, std::string)> callback) {
    impl_->core->second_instance = std::move(callback);
}

void Application::set_invoke_handler(InvokeHandler handler) {
    impl_->core->invoke = std::move(handler);
}

void Application::set_setup(std::function<tl::expected<void, std::string>(Handle&)> setup) {
    impl_->core->setup = std::move(setup);
}

std::shared_ptr<Handle> Application::handle() const {
    return impl_->handle;
}

tl::expected<Instance, std::string> Application::register_instance() {
    if (!impl_->registration) impl_->registration = register_on_bus(*impl_->core);
    return *impl_->registration;
}

int Application::run(const std::vector<std::string>& arguments) {
    gtk::Core& core = *impl_->core;
    if (std::exchange(impl_->ran, true)) {
        std::fprintf(stderr, "the application has already run\n");
        return 1;
    }
    const auto registered = register_instance();
    if (!registered) {
        std::fprintf(stderr, "%s\n", registered.error().c_str());
        core.queue->close();
        return 1;
    }

    core.arguments = arguments;
    if (*registered == Instance::remote)
        core.exit_status = gtk::hand_over_to_primary(core, arguments);
    // No arguments for GApplication, which would read its options and GTK's in them.
    const int status = g_application_run(G_APPLICATION(core.application.get()), 0, nullptr);

    core.queue->close();
    return core.exit_status != 0 ? core.exit_status : status;
}

}  // namespace vestrilo::shell
