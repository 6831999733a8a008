/*
 * Finds the monitor that holds the foreground window on X11. It reads the root window's
 * active-window property, takes that window's size and its origin in root coordinates, lists the
 * monitors through XRandR, and lets monitor_from_window choose among their rectangles. The X
 * requests run through run_x11_requests, and any step that fails gives no rectangle.
 */
#include "platform/foreground_monitor.h"

#include "platform/linux/window_monitor.h"
#include "platform/linux/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <vector>

namespace chimewell {

namespace {

// Reads _NET_ACTIVE_WINDOW of the root window; None when the window manager does not set it.
::Window active_window(Display* display)
{
    // With only_if_exists set to True, an atom that no client ever interned comes back as None, so
    // no property can exist and none is created.
    Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
    if (property == None)
        return None;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Asks for one 32-bit value at offset 0, typed XA_WINDOW; a reply of any other type, format or
    // count is rejected below.
    int status = XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False, XA_WINDOW, &type,
        &format, &count, &remaining, &data);
    ::Window window = None;
    if (status == Success && data && type == XA_WINDOW && format == 32 && count == 1)
        window = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return window;
}

class X11ForegroundMonitor final : public ForegroundMonitor {
public:
    std::optional<PhysicalRect> foreground_monitor_rect() override
    {
        // Called on worker threads; the requests run on the display's own thread (x11_display.h).
        std::optional<PhysicalRect> result;
        run_x11_requests([&result](Display* display) { result = query(display); });
        return result;
    }

private:
    static std::optional<PhysicalRect> query(Display* display)
    {
        ::Window window = active_window(display);
        if (window == None)
            return std::nullopt;
        XWindowAttributes attributes {};
        if (!XGetWindowAttributes(display, window, &attributes))
            return std::nullopt;
        int root_x = 0;
        int root_y = 0;
        ::Window child = None;
        // Translating the point (0,0) gives the window's top-left corner in root coordinates. The
        // x and y in attributes are relative to the parent window instead.
        if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &root_x, &root_y, &child))
            return std::nullopt;
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
        if (!monitors)
            return std::nullopt;
        std::vector<PhysicalRect> rects;
        for (int i = 0; i < count; ++i) {
            auto const& m = monitors[i];
            // The monitor rectangles are copied into rects, so freeing the XRandR array afterwards
            // leaves nothing that points into it.
            rects.push_back({ { m.x, m.y }, { static_cast<uint32_t>(m.width), static_cast<uint32_t>(m.height) } });
        }
        auto best = platform::linux::monitor_from_window(
            { { root_x, root_y },
                { static_cast<uint32_t>(attributes.width), static_cast<uint32_t>(attributes.height) } },
            rects);
        XRRFreeMonitors(monitors);
        return best;
    }
};

}

std::shared_ptr<ForegroundMonitor> make_foreground_monitor()
{
    // Without an X display (Wayland clients cannot see other applications' windows) the port names
    // no monitor, and the overlay falls back to the primary one.
    return std::make_shared<X11ForegroundMonitor>();
}

}
