// The desktop's share of the handle: the opener and the folder chooser.
//
// The opener starts "xdg-open" with an argument list: no shell ever sees the target, so no
// character of it can become a command. The child starts in the home folder with its standard
// streams on /dev/null, only descriptors 0-2 open (GLib closes the rest) and every signal back to
// its default disposition and unblocked; the main loop reaps it when it ends. Whether the desktop
// then finds a handler is its own affair: the failure returned here is the failure to start.
#include <csignal>
#include <string>

#include <vestrilo/base/log.hpp>

#include "gtk/core.hpp"

namespace vestrilo::shell::gtk {

namespace {

// Runs in the child between fork and exec: async-signal-safe calls only.
void reset_signals(gpointer /*unused*/) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
    }
}

tl::expected<void, std::string> start_opener(const std::string& target) {
    const char* argv[] = {"xdg-open", target.c_str(), nullptr};
    const auto flags = static_cast<GSpawnFlags>(
        G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL |
        G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    GPid child = 0;
    GError* raw = nullptr;
    // GLib takes argv as gchar** but does not write to it.
    if (!g_spawn_async(g_get_home_dir(), const_cast<char**>(argv), nullptr, flags, reset_signals,
                       nullptr, &child, &raw)) {
        const ErrorPtr error(raw);
        return tl::unexpected(std::string(error->message));
    }
    g_child_watch_add(
        child, [](GPid pid, gint /*status*/, gpointer) { g_spawn_close_pid(pid); }, nullptr);
    return {};
}

struct FolderChoice {
    std::function<void(std::optional<std::string>)> done;
};

void on_folder_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
    const std::unique_ptr<FolderChoice> choice(static_cast<FolderChoice*>(data));
    std::optional<std::string> uri;
    if (response == GTK_RESPONSE_ACCEPT) {
        const CharPtr chosen(gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog)));
        if (chosen) uri = std::string(chosen.get());
    }
    g_object_unref(dialog);
    if (choice->done) choice->done(std::move(uri));
}

}  // namespace

tl::expected<void, std::string> open_uri_with_desktop(std::string_view uri) {
    const std::string target(uri);
    // Only an address with a scheme: anything else could be read by the opener as an option.
    if (g_uri_peek_scheme(target.c_str()) == nullptr) {
        return tl::unexpected("not an address: " + target);
    }
    return start_opener(target);
}

tl::expected<void, std::string> open_folder_with_desktop(const std::filesystem::path& folder) {
    const auto file = Ref<GFile>::adopt(g_file_new_for_path(folder.c_str()));
    GError* raw = nullptr;
    const auto info = Ref<GFileInfo>::adopt(g_file_query_info(
        file.get(), G_FILE_ATTRIBUTE_STANDARD_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, &raw));
    if (!info) {
        const ErrorPtr error(raw);
        return tl::unexpected(std::string(error->message));
    }
    // An absolute path: it begins with "/", so the opener cannot take it for an option.
    const CharPtr path(g_file_get_path(file.get()));
    if (g_file_info_get_file_type(info.get()) != G_FILE_TYPE_DIRECTORY || !path) {
        return tl::unexpected("not a folder: " + folder.string());
    }
    return start_opener(path.get());
}

void choose_folder(Core& core, std::function<void(std::optional<std::string>)> done) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("Scegli una cartella", core.window,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(chooser, "response", G_CALLBACK(on_folder_chosen),
                     new FolderChoice{std::move(done)});
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace vestrilo::shell::gtk
