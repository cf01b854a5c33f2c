// The baseline of the idle-memory benchmark: the smallest WebKitGTK window, showing about:blank with
// the launcher's own web-view settings, so the comparison measures what the launcher adds. It runs
// until SIGTERM or SIGINT, or until its window is closed. Given an address, it shows that page
// instead, its window titled with the address (a page that does one thing of the launcher's alone).
//
//   vtx_bench_blank_window [WIDTH HEIGHT [URI]]   (460 x 720, the sign-in window, by default)
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/web_view_settings.hpp"

namespace {

gboolean on_signal(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("vtx_bench_blank_window: no display\n", stderr);
        return 2;
    }
    int width = 460;
    int height = 720;
    const char* uri = "about:blank";
    if (argc == 3 || argc == 4) {
        width = std::atoi(argv[1]);
        height = std::atoi(argv[2]);
    }
    if (argc == 4)
        uri = argv[3];
    if (argc != 1 && ((argc != 3 && argc != 4) || width <= 0 || height <= 0)) {
        std::fputs("usage: vtx_bench_blank_window [WIDTH HEIGHT [URI]]\n", stderr);
        return 2;
    }
    g_unix_signal_add(SIGTERM, on_signal, nullptr);
    g_unix_signal_add(SIGINT, on_signal, nullptr);

    WebKitWebContext* context = webkit_web_context_new();
    WebKitSettings* settings = webkit_settings_new();
    vtx::platform::apply_web_view_settings(settings);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), uri);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    return 0;
}
