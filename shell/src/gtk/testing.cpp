/*
 * Lets a caller on any thread drive and inspect the running shell: wait for the page, evaluate
 * script, take a snapshot, read or change the window, answer a folder dialog and close. Work on
 * GTK and WebKit is sent to the main thread through the core's queue. Operations that complete
 * later go through `await_main`, which hands them a callback and waits until it is called or time
 * runs out. On the main thread itself the waits keep the event loop turning, because the awaited
 * callbacks run there.
 */
#include "vestrilo/shell/testing.hpp"

#include <cairo.h>

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "gtk/core.hpp"

namespace vestrilo::shell::testing {

namespace {

using gtk::Core;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kForeign = "not a handle of this shell";
// Also the answer after the window is destroyed, since `on_destroy` clears both the window and the
// view pointer.
constexpr std::string_view kNoView = "no window \"main\"";
constexpr std::string_view kTimedOut = "timed out";

// One answer that a main-thread operation gives later, and the wait for it.
template <class T>
struct Waiter {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<tl::expected<T, std::string>> result;  // guarded by mutex

    // Stores the answer under the lock, then wakes the waiter once the lock is released, so that
    // it does not wake only to block on the mutex.
    void finish(tl::expected<T, std::string> value) {
        {
            const std::lock_guard lock(mutex);
            // The first answer wins; a later one is dropped.
            if (!result) result = std::move(value);
        }
        ready.notify_all();
    }
};

// The callback that an operation keeps and calls with either its value or an error text.
template <class T>
using Finish = std::function<void(tl::expected<T, std::string>)>;

// Starts `start` on the main thread and waits for the answer it gives through its callback.
template <class T>
tl::expected<T, std::string> await_main(Core& core, std::function<void(Finish<T>)> start,
                                        std::chrono::milliseconds timeout) {
    // Shared with the callback rather than kept on the stack: after a timeout this function has
    // returned, yet the operation may still finish and write its answer here.
    auto waiter = std::make_shared<Waiter<T>>();
    Finish<T> finish = [waiter](tl::expected<T, std::string> value) {
        waiter->finish(std::move(value));
    };
    // Taken before the post, so time spent waiting in the queue counts against the timeout.
    const auto deadline = Clock::now() + timeout;
    // On the main thread a blocking wait would stop the very loop that delivers the answer, so the
    // loop is run from here instead.
    if (core.queue->on_main_thread()) {
        start(finish);
        bool timed_out = false;
        // Does two jobs: it records that time is up, and it wakes the blocking iteration below,
        // which could otherwise sleep on with no event to handle.
        const guint timer = g_timeout_add(
            static_cast<guint>(timeout.count()),
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &timed_out);
        for (;;) {
            {
                // Held only for the check. `finish` runs inside the iteration on this same thread
                // and takes this mutex, so keeping it locked there would deadlock.
                const std::lock_guard lock(waiter->mutex);
                if (waiter->result) break;
            }
            // Looked at after the result, so an answer that arrives in the same iteration as the
            // timer still counts.
            if (timed_out) return tl::unexpected(std::string(kTimedOut));
            g_main_context_iteration(nullptr, TRUE);
        }
        // The timer points at a flag on this stack frame, so it must be gone before returning.
        // Once fired it has removed itself, and its id may not be removed again.
        if (!timed_out) g_source_remove(timer);
    } else {
        if (!core.queue->post([start, finish] { start(finish); })) {
            return tl::unexpected(std::string("the shell is not running"));
        }
        std::unique_lock lock(waiter->mutex);
        // The predicate covers an answer given before the wait began as well as spurious wake-ups.
        if (!waiter->ready.wait_until(lock, deadline, [&] { return waiter->result.has_value(); })) {
            return tl::unexpected(std::string(kTimedOut));
        }
    }
    const std::lock_guard lock(waiter->mutex);
    // The optional stays engaged after the move, so a late second answer is still ignored by
    // `finish`.
    return std::move(*waiter->result);
}

// Carries the callback through WebKit's untyped user data: allocated when the call starts, owned
// and freed by the completion function.
template <class T>
struct Pending {
    Finish<T> finish;
};

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Pending<std::string>> pending(static_cast<Pending<std::string>*>(data));
    GError* raw = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw);
    // A null value means the script threw or could not run; the error, when set, is owned here and
    // its message becomes the answer.
    if (value == nullptr) {
        const gtk::ErrorPtr error(raw);
        return pending->finish(
            tl::unexpected(std::string(error ? error->message : "evaluation failed")));
    }
    const auto owned = gtk::Ref<JSCValue>::adopt(value);
    const gtk::CharPtr json(jsc_value_to_json(value, 0));
    // A result with no JSON form, such as undefined, is reported as the text null.
    pending->finish(std::string(json ? json.get() : "null"));
}

// Cairo hands over the PNG in pieces, in order; each is appended to the vector behind `out`.
cairo_status_t append_png(void* out, const unsigned char* data, unsigned int length) {
    auto& bytes = *static_cast<std::vector<std::uint8_t>*>(out);
    bytes.insert(bytes.end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
    using Png = std::vector<std::uint8_t>;
    const std::unique_ptr<Pending<Png>> pending(static_cast<Pending<Png>*>(data));
    GError* raw = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &raw);
    if (surface == nullptr) {
        const gtk::ErrorPtr error(raw);
        return pending->finish(
            tl::unexpected(std::string(error ? error->message : "snapshot failed")));
    }
    Png png;
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface, append_png, &png);
    // Released before the status is checked, so the failure path frees it too.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        return pending->finish(tl::unexpected(std::string(cairo_status_to_string(status))));
    }
    pending->finish(std::move(png));
}

// Must run on the main thread with the window still open; callers check that or are called by the
// live window.
WindowFacts facts_of(const Core& core) {
    WindowFacts facts;
    GtkWindow* window = core.window;
    const char* title = gtk_window_get_title(window);
    facts.title = title != nullptr ? title : "";
    gtk_window_get_size(window, &facts.width, &facts.height);
    facts.resizable = gtk_window_get_resizable(window) != FALSE;
    // Mapped, not merely marked visible: the window has really been put on screen.
    facts.visible = gtk_widget_get_mapped(GTK_WIDGET(window)) != FALSE;
    facts.has_icon = gtk_window_get_icon(window) != nullptr;
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    facts.prefer_dark = dark != FALSE;
    GdkRGBA colour{};
    webkit_web_view_get_background_color(core.view, &colour);
    // Maps a channel from 0..1 to 0..255 by rounding: 0.5 gives 127.5, stored as 128.
    const auto byte = [](double channel) {
        return static_cast<std::uint8_t>(std::lround(channel * 255));
    };
    facts.view_background =
        Rgba{byte(colour.red), byte(colour.green), byte(colour.blue), byte(colour.alpha)};
    // Empty until a document is committed, and again after the web process ends.
    facts.uri = core.committed_uri;
    // Two texts, each ended by a NUL.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    GdkAtom type = nullptr;
    gint format = 0;
    gint length = 0;
    guchar* data = nullptr;
    // A window not yet realized has no surface, and other display backends may lack the property;
    // both names then stay empty.
    if (surface != nullptr && gdk_property_get(surface, gdk_atom_intern_static_string("WM_CLASS"),
                                               gdk_atom_intern_static_string("STRING"), 0, 1024,
                                               FALSE, &type, &format, &length, &data) != FALSE) {
        // Built with an explicit length, because the NUL between the two texts would end a C
        // string early.
        const std::string both(reinterpret_cast<const char*>(data),
                               static_cast<std::size_t>(length > 0 ? length : 0));
        g_free(data);
        // For "app\0App\0" the first NUL is at 3, so the instance is "app"; the rest starts at 4
        // and is cut at its own NUL, giving "App".
        facts.wm_instance = both.substr(0, both.find('\0'));
        if (facts.wm_instance.size() < both.size()) {
            const std::string rest = both.substr(facts.wm_instance.size() + 1);
            facts.wm_class = rest.substr(0, rest.find('\0'));
        }
    }
    return facts;
}

// State of one resize in progress, freed by `on_configure` when the size changes.
struct Resize {
    Core* core;
    int width_before, height_before;
    gulong handler = 0;
    Finish<WindowFacts> finish;
};

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* resize = static_cast<Resize*>(data);
    // Configure events also come for moves, so one that repeats the old size is not the answer.
    if (event->width == resize->width_before && event->height == resize->height_before) {
        return FALSE;
    }
    // Disconnected first, so that no later event reaches the handler with the freed `resize`.
    g_signal_handler_disconnect(widget, resize->handler);
    // The size GTK reports catches up after this handler; the event already has it.
    WindowFacts facts = facts_of(*resize->core);
    facts.width = event->width;
    facts.height = event->height;
    // Moved out because the object holding it is deleted before the call.
    const Finish<WindowFacts> finish = std::move(resize->finish);
    delete resize;
    finish(std::move(facts));
    return FALSE;
}

}  // namespace

// Returns at once if the first load is already over. `on_load_changed` sets the flag on the main
// thread and notifies, which serves waiters on other threads.
bool wait_for_first_load(Handle& handle, std::chrono::milliseconds timeout) {
    const std::shared_ptr<Core> core = gtk::core_of(handle);
    if (!core) return false;
    const auto loaded = [&core] {
        const std::lock_guard lock(core->load_mutex);
        return core->first_load_finished;
    };
    if (core->queue->on_main_thread()) {
        const auto deadline = Clock::now() + timeout;
        while (!loaded()) {
            if (Clock::now() >= deadline) return false;
            // Polls rather than blocks, so the deadline is seen without a timer of its own.
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
        }
        return true;
    }
    std::unique_lock lock(core->load_mutex);
    return core->load_changed.wait_for(lock, timeout, [&] { return core->first_load_finished; });
}

tl::expected<std::string, std::string> evaluate(Handle& handle, std::string_view expression,
                                                std::chrono::milliseconds timeout) {
    const std::shared_ptr<Core> core = gtk::core_of(handle);
    if (!core) return tl::unexpected(std::string(kForeign));
    // The newline keeps a trailing line comment in the expression from swallowing the closing
    // bracket. As the body of an async function, it may also return a promise, whose settled value
    // is the answer.
    const std::string body = "return (" + std::string(expression) + "\n);";
    return await_main<std::string>(
        *core,
        [core, body](Finish<std::string> finish) {
            // Checked on the main thread, not before posting, since the window may be destroyed in
            // between.
            if (core->view == nullptr) return finish(tl::unexpected(std::string(kNoView)));
            webkit_web_view_call_async_javascript_function(
                core->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr,
                nullptr, nullptr, on_evaluated, new Pending<std::string>{std::move(finish)});
        },
        timeout);
}

tl::expected<std::vector<std::uint8_t>, std::string> snapshot_png(
    Handle& handle, std::chrono::milliseconds timeout) {
    using Png = std::vector<std::uint8_t>;
    const std::shared_ptr<Core> core = gtk::core_of(handle);
    if (!core) return tl::unexpected(std::string(kForeign));
    return await_main<Png>(
        *core,
        [core](Finish<Png> finish) {
            if (core->view == nullptr) return finish(tl::unexpected(std::string(kNoView)));
            // Captures only the part of the page on view, not the whole document.
            webkit_web_view_get_snapshot(core->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                         WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot,
                                         new Pending<Png>{std::move(finish)});
        },
        timeout);
}

tl::expected<WindowFacts, std::string> window_facts(Handle& handle) {
    const std::shared_ptr<Core> core = gtk::core_of(handle);
    if (!core) return tl::unexpected(std::string(kForeign));
    // The facts can be read at once, so a plain call on the main thread is enough and no callback
    // or timeout is needed.
    return core->queue->call<tl::expected<WindowFacts, std::string>>(
        [core]() -> tl::expected<WindowFacts, std::string> {
            if (core->window == nullptr) return tl::unexpected(std::string(kNoView));
            return facts_of(*core);
        },
        tl::unexpected(std::string("the shell is not running")));
}

tl::expected<WindowFacts, std::string> resize_window(Handle& handle, int width, int height,
                                                     std::chrono::milliseconds timeout) {
    const std::shared_ptr<Core> core = gtk::core_of(handle);
    if (!core) return tl::unexpected(std::string(kForeign));
    return await_main<WindowFacts>(
        *core,
        [core, width, height](Finish<WindowFacts> finish) {
            if (core->window == nullptr) return finish(tl::unexpected(std::string(kNoView)));
            auto* resize = new Resize{core.get(), 0, 0, 0, std::move(finish)};
            gtk_window_get_size(core->window, &resize->width_before, &resize->height_before);
            // Connected before the resize is requested, so its event cannot be missed; the id is
            // kept for the handler to disconnect itself.
            resize->handler =
                g_signal_connect(core->window, "configure-event", G_CALLBACK(on_configure), resize);
            gtk_window_resize(core->window, width, height);
        },
        timeout);
}

bool answer_folder_chooser(Handle& handle, const std::optional<std::filesystem::path>& folder,
                           std::chrono::milliseconds timeout) {
    const std::shared_ptr<Core> core = gtk::core_of(handle);
    if (!core) return false;
    // Without a desktop portal the native chooser is a GTK dialog of the process: find it among
    // the toplevels and answer it as the user would.
    // The chooser selects asynchronously (it loads the folder's parent first), so the answer is
    // given only once the selection shows the folder.
    bool selecting = false;
    // One attempt, repeated until it returns true: false means there is no dialog on screen yet or
    // its selection has not caught up.
    const auto answer = [&folder, &selecting]() -> bool {
        GList* toplevels = gtk_window_list_toplevels();
        GtkWidget* dialog = nullptr;
        for (GList* item = toplevels; item != nullptr; item = item->next) {
            if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) &&
                gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
                dialog = GTK_WIDGET(item->data);
            }
        }
        // Frees the list only; the windows in it belong to GTK.
        g_list_free(toplevels);
        if (dialog == nullptr) return false;
        if (!folder) {
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
            return true;
        }
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        // Selects on the first attempt that finds the dialog; later attempts only compare, so the
        // pending selection is not restarted.
        if (!std::exchange(selecting, true))
            gtk_file_chooser_select_filename(chooser, folder->c_str());
        const gtk::CharPtr selected(gtk_file_chooser_get_filename(chooser));
        // Compared as text, so the folder must be spelt exactly as GTK reports it.
        if (!selected || folder->string() != selected.get()) return false;
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        return true;
    };
    const auto deadline = Clock::now() + timeout;
    while (!core->queue->call<bool>(answer, false)) {
        // Checked after an attempt, so even a zero timeout tries once.
        if (Clock::now() >= deadline) return false;
        if (core->queue->on_main_thread()) {
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
        } else {
            g_usleep(5000);
        }
    }
    return true;
}

// Returns without waiting for the windows to go. Destroying runs `on_destroy`, which clears the
// pointer, so a repeated call finds nothing to do.
void close_windows(Handle& handle) {
    const std::shared_ptr<Core> core = gtk::core_of(handle);
    if (!core) return;
    core->queue->post([core] {
        if (core->window != nullptr) gtk_widget_destroy(GTK_WIDGET(core->window));
    });
}

}  // namespace vestrilo::shell::testing
