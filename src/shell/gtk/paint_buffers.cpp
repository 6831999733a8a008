// cairo uploads the pictures that GTK draws on an X server (a non-composited web view's whole page on
// every frame) through MIT-SHM pools of its own, 64 MiB for a full-screen window, and keeps a pool
// while anything is allocated from it. Nothing empties a pool that has become idle until cairo next
// allocates and frees an upload buffer, so after a full-screen overlay closes its pool stayed, with
// every page the overlay's frames had touched still resident (8 MiB more after some overlays, shared
// with the X server). Allocating and freeing a small buffer once the window has gone lets cairo find
// its pools idle and drop them.
#include "shell/gtk/paint_buffers.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace chimewell::gtk {

namespace {

constexpr guint AFTER_DRAWING_MS = 500;

// Main thread only: the pending release after drawing, or 0.
guint pending_after_drawing = 0;

// Large enough for cairo to take it from a shared-memory pool (it keeps tiny ones in ordinary memory).
constexpr int PROBE_SIDE = 64;

gboolean release_now(gpointer)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return G_SOURCE_REMOVE;
    // Once the server has answered, cairo knows that it has finished with every earlier upload.
    gdk_display_sync(display);
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    cairo_surface_t* probe
        = gdk_window_create_similar_image_surface(root, CAIRO_FORMAT_ARGB32, PROBE_SIDE, PROBE_SIDE, 1);
    cairo_surface_destroy(probe);
    return G_SOURCE_REMOVE;
}

}

void release_paint_buffers_after_drawing()
{
    if (pending_after_drawing != 0)
        return;
    pending_after_drawing = g_timeout_add(
        AFTER_DRAWING_MS,
        [](gpointer) -> gboolean {
            pending_after_drawing = 0;
            return release_now(nullptr);
        },
        nullptr);
}

void release_idle_paint_buffers()
{
    // After the window's view has let go of its last picture, which happens as the window's widgets
    // are torn down after its "destroy" signal.
    g_idle_add_full(G_PRIORITY_LOW, release_now, nullptr, nullptr);
}

}
