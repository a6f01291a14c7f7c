// Lanterna, a demo game of the development store, and the one that opens a window: a lantern
// glowing in the dark, until the window is closed, the launcher stops the game (SIGTERM) or
// the user presses Ctrl+C. Without a display it prints and waits like the other demo games.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cmath>
#include <csignal>

#include "demo_game.hpp"

namespace {

gboolean draw(GtkWidget* widget, cairo_t* cr, gpointer) {
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cr, 0.04, 0.08, 0.16);
    cairo_paint(cr);
    const double cx = width / 2;
    const double cy = height / 2;
    const double radius = std::min(width, height) * 0.4;
    cairo_pattern_t* glow = cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius);
    cairo_pattern_add_color_stop_rgba(glow, 0, 0.95, 0.72, 0.29, 1);
    cairo_pattern_add_color_stop_rgba(glow, 1, 0.95, 0.72, 0.29, 0);
    cairo_set_source(cr, glow);
    cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_pattern_destroy(glow);
    cairo_set_source_rgb(cr, 0.98, 0.93, 0.78);
    cairo_arc(cr, cx, cy, radius * 0.15, 0, 2 * M_PI);
    cairo_fill(cr);
    return FALSE;
}

gboolean stop(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    vestrilo::demo::journal("VESTRILO_PROGRESS", R"({"achievement":"FIRST_LIGHT"})");
    const char* const lines[] = {"Lanterna 1.0.0", "   (  )", "    ||   a small light in the dark",
                                 "Close the window or the game from the launcher, or press Ctrl+C.",
                                 nullptr};
    if (!gtk_init_check(&argc, &argv)) return vestrilo::demo::run(lines);

    vestrilo::demo::announce(lines);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Lanterna");
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    g_signal_connect(area, "draw", G_CALLBACK(draw), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_unix_signal_add(SIGTERM, stop, nullptr);
    g_unix_signal_add(SIGINT, stop, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return vestrilo::demo::farewell();
}
