#include "shell/gtk/blur_behind.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <string>

namespace chimewell::gtk {

namespace {

constexpr char const* BLUR_BEHIND_ATOM = "_KDE_NET_WM_BLUR_BEHIND_REGION";

// KWin's blur effect announces itself with a property of that name on the root window (and some
// window managers list the atom in _NET_SUPPORTED). Only then does a blur-behind request mean anything.
bool blur_behind_offered(GdkDisplay* display)
{
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    Atom atom = XInternAtom(xdisplay, BLUR_BEHIND_ATOM, True);
    if (atom == None)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(display);
    int status = XGetWindowProperty(xdisplay, DefaultRootWindow(xdisplay), atom, 0, 1, False, AnyPropertyType, &type,
        &format, &count, &remaining, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (data)
        XFree(data);
    if (status == Success && type != None)
        return true;
    return gdk_x11_screen_supports_net_wm_hint(
        gdk_display_get_default_screen(display), gdk_atom_intern_static_string(BLUR_BEHIND_ATOM));
}

}

// An empty region means the whole window.
Result<void> request_blur_behind(GtkWidget* window)
{
    if (!gtk_widget_get_realized(window))
        gtk_widget_realize(window);
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window))
        return make_error("blur-behind is not available on this desktop");
    GdkDisplay* display = gdk_window_get_display(gdk_window);
    if (!blur_behind_offered(display))
        return make_error("blur-behind is not available on this desktop");
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    Atom atom = XInternAtom(xdisplay, BLUR_BEHIND_ATOM, False);
    gdk_x11_display_error_trap_push(display);
    XChangeProperty(xdisplay, GDK_WINDOW_XID(gdk_window), atom, XA_CARDINAL, 32, PropModeReplace, nullptr, 0);
    if (int code = gdk_x11_display_error_trap_pop(display))
        return make_error("blur-behind request failed (X error " + std::to_string(code) + ")");
    return {};
}

}
