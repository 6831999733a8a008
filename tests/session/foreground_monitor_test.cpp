#include "platform/foreground_monitor.h"

// gtest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace chimewell {
namespace {

// Under the session's window manager, a newly mapped window becomes the active one; the port then
// names the screen's only monitor. Without an active window it names none.
TEST(ForegroundMonitorSession, NamesTheMonitorOfTheActiveWindow)
{
    auto port = make_system_foreground_monitor_port();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int screen = DefaultScreen(display);
    auto width = static_cast<uint32_t>(DisplayWidth(display, screen));
    auto height = static_cast<uint32_t>(DisplayHeight(display, screen));

    ::Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 100, 100, 300, 200, 0, 0, 0);
    XMapRaised(display, window);
    XSync(display, False);

    std::optional<PhysicalRect> rect;
    for (int i = 0; i < 100 && !rect; ++i) {
        rect = port->foreground_monitor_rect();
        if (!rect)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(rect.has_value());
    EXPECT_EQ(rect->position, (PhysicalPosition { 0, 0 }));
    EXPECT_EQ(rect->size, (PhysicalSize { width, height }));

    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

}
}
