// The window "main" and its web view, as the configuration describes them.
//
// What is left at WebKit's defaults on purpose: developer tools (off), zoom (WebKitGTK binds no
// zoom keys of its own), the data store (persistent, under the user's data folder). File drops
// are switched off on the view: a dropped file would otherwise be loaded or handed to the page.
//
// The view's document is tracked here: the committed address is what the bridge checks callers
// against, and every new document starts without event listeners.
#include <fmt/format.h>

#include <string>
#include <vector>

#include <vestrilo/base/log.hpp>
#include <vestrilo/base/text.hpp>

#include "gtk/bridge_script.hpp"
#include "gtk/core.hpp"
#include "vestrilo/shell/assets.hpp"

namespace vestrilo::shell::gtk {

namespace {

// A web process that dies leaves a blank window; the view is reloaded, but not forever.
constexpr int kMaxReloadsAfterCrash = 3;

Core& core_of(gpointer data) {
    return *static_cast<Core*>(data);
}

// Every hash any page is served with: the view's own policy applies to every page on top of the
// page's header, so it must admit the scripts of all of them.
std::string view_policy(const AppConfig& config) {
    std::vector<std::string> hashes(config.assets.global_script_hashes.begin(),
                                    config.assets.global_script_hashes.end());
    for (const PageHashes& page : config.assets.page_hashes) {
        hashes.insert(hashes.end(), page.sources.begin(), page.sources.end());
    }
    return content_security_policy(config.csp, hashes);
}

GdkRGBA to_gdk(const Rgba& colour) {
    return GdkRGBA{colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, colour.a / 255.0};
}

void paint_background(GtkWidget* window, const Rgba& colour) {
    gtk_widget_set_name(window, "vestrilo-main");
    const std::string css =
        fmt::format("#vestrilo-main {{ background-color: rgba({}, {}, {}, {:.3f}); }}", colour.r,
                    colour.g, colour.b, colour.a / 255.0);
    const auto provider = Ref<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(provider.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void set_icon(GtkWindow* window, const WindowConfig& config) {
    const auto side = static_cast<std::size_t>(config.icon_size > 0 ? config.icon_size : 0);
    if (config.icon_rgba.empty()) return;
    if (side == 0 || config.icon_rgba.size() != side * side * 4) {
        base::log::warn(kLogTarget, "icona della finestra scartata: dimensioni errate",
                        {base::log::field("bytes", config.icon_rgba.size())});
        return;
    }
    // Copied, so the pixels need not outlive the call.
    GBytes* pixels = g_bytes_new(config.icon_rgba.data(), config.icon_rgba.size());
    const auto icon = Ref<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, config.icon_size,
                                  config.icon_size, config.icon_size * 4));
    g_bytes_unref(pixels);
    gtk_window_set_icon(window, icon.get());
}

gboolean on_window_state(GtkWidget* /*widget*/, GdkEventWindowState* event, gpointer data) {
    core_of(data).window_state = event->new_window_state;
    return FALSE;
}

void on_destroy(GtkWidget* /*widget*/, gpointer data) {
    Core& core = core_of(data);
    core.window = nullptr;
    core.view = nullptr;
    core.committed_uri.clear();
    core.events.forget_listeners();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    Core& core = core_of(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        core.committed_uri = uri != nullptr ? uri : "";
        core.events.forget_listeners();
    } else if (event == WEBKIT_LOAD_FINISHED) {
        bool first = false;
        {
            const std::lock_guard lock(core.load_mutex);
            first = !core.first_load_finished;
            core.first_load_finished = true;
        }
        core.load_changed.notify_all();
        // The moment the user first sees the page: what the start-up benchmark times.
        if (first) base::log::info(kLogTarget, "prima pagina caricata");
    }
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    Core& core = core_of(data);
    core.committed_uri.clear();
    core.events.forget_listeners();
    base::log::warn(kLogTarget, "processo della pagina terminato",
                    {base::log::field("reason", static_cast<int>(reason))});
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API &&
        core.crash_reloads < kMaxReloadsAfterCrash) {
        ++core.crash_reloads;
        webkit_web_view_load_uri(view, core.page_uri.c_str());
    }
}

// A delivery's end; only a failure is of interest.
void on_delivered(GObject* view, GAsyncResult* result, gpointer /*unused*/) {
    GError* raw = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw);
    if (value != nullptr) g_object_unref(value);
    if (raw != nullptr) {
        const ErrorPtr error(raw);
        base::log::debug(kLogTarget, "evento non consegnato",
                         {base::log::field("error", error->message)});
    }
}

WebKitWebView* create_view(Core& core) {
    const auto manager = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    install_bridge(core, manager.get());
    const std::string policy = view_policy(core.config);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", core.context.get(), "user-content-manager",
        manager.get(), "default-content-security-policy", policy.c_str(), nullptr));
    const GdkRGBA background = to_gdk(core.config.window.background);
    webkit_web_view_set_background_color(view, &background);
    gtk_drag_dest_unset(GTK_WIDGET(view));
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), &core);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &core);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &core);
    return view;
}

}  // namespace

void open_main_window(Core& core) {
    const WindowConfig& config = core.config.window;
    if (GtkSettings* settings = gtk_settings_get_default()) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", config.dark ? TRUE : FALSE,
                     nullptr);
    }

    GtkWidget* widget = gtk_application_window_new(core.application.get());
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, TRUE);
    paint_background(widget, config.background);
    set_icon(window, config);
    g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), &core);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), &core);

    WebKitWebView* view = create_view(core);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    core.window = window;
    core.view = view;

    gtk_widget_show_all(widget);
    gtk_window_present(window);
    webkit_web_view_load_uri(view, core.page_uri.c_str());
}

void deliver_to_page(Core& core, std::vector<std::string> details) {
    if (core.view == nullptr || details.empty()) return;
    // The arguments may hold numbers, strings and dictionaries only: the list travels as a
    // dictionary keyed "0", "1", ... (bridge::kDeliveryBody).
    std::size_t bytes = 0;
    GVariantDict texts;
    g_variant_dict_init(&texts, nullptr);
    for (std::size_t i = 0; i < details.size(); ++i) {
        std::string& detail = details[i];
        bytes += detail.size();
        // In ASCII: a text with any character beyond it reaches the page at two bytes a
        // character. Bytes that are not UTF-8 (which a GVariant string may not hold) arrive as
        // replacement characters, and the event is not lost.
        const std::string ascii = base::text::json_ascii(detail);
        std::string().swap(detail);
        g_variant_dict_insert_value(&texts, std::to_string(i).c_str(),
                                    g_variant_new_string(ascii.c_str()));
    }
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "details", g_variant_dict_end(&texts));
    // WebKit copies the arguments during the call but never drops a floating reference it is
    // handed: held here and dropped after it, or every delivery would stay in memory for good
    // (a 1 MiB argument left about 1.4 MiB behind per call).
    const auto held = Ref<GVariant>::adopt(g_variant_ref_sink(g_variant_dict_end(&arguments)));
    webkit_web_view_call_async_javascript_function(core.view, bridge::kDeliveryBody, -1, held.get(),
                                                   bridge::kWorld, nullptr, nullptr, on_delivered,
                                                   nullptr);
    trim_heaps_soon(bytes);
}

GtkWindow* window_for(const Core& core, std::string_view label) {
    return label == core.config.window.label ? core.window : nullptr;
}

}  // namespace vestrilo::shell::gtk
