/* The bare reference for Chimewell's whole-program figures: one GTK 3 window with one WebKitGTK 4.1
 * view showing one small local page, and nothing else. It prints a line once the page has finished
 * loading, so that tools/bench/measure-program can time its start the way it times Chimewell's, and
 * it runs until it gets SIGTERM or SIGINT or its window is closed.
 * Usage: chimewell_reference_window [PAGE.html]  (default: the page next to this source) */

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

#ifndef REFERENCE_PAGE
#define REFERENCE_PAGE "page.html"
#endif

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    (void)view;
    (void)data;
    if (event == WEBKIT_LOAD_FINISHED) {
        printf("reference-window: page loaded\n");
        fflush(stdout);
    }
}

static gboolean on_quit_signal(gpointer data)
{
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    const char* path = argc > 1 ? argv[1] : REFERENCE_PAGE;
    GFile* file = g_file_new_for_commandline_arg(path);
    char* uri = g_file_get_uri(file);
    g_object_unref(file);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Reference window");
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 640);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_widget_show_all(window);

    g_unix_signal_add(SIGTERM, on_quit_signal, NULL);
    g_unix_signal_add(SIGINT, on_quit_signal, NULL);
    gtk_main();
    return 0;
}
