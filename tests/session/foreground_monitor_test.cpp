#include "platform/foreground_monitor.h"
#include "platform/notification_state.h"
#include "session/gdk_x11_runner.h"

// gtest first: Xlib defines None and Bool as macros.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

namespace chimewell {
namespace {

// Under the session's window manager, a newly mapped window becomes the active one; the port then
// names the screen's only monitor. Without an active window it names none.
TEST(ForegroundMonitorSession, NamesTheMonitorOfTheActiveWindow)
{
    ASSERT_TRUE(testing::gdk_runs_x11_requests());
    auto port = make_foreground_monitor();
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

int process_handler(Display*, XErrorEvent*) { return 0; }

// Xlib has one error handler for the whole process. The overlay's foreground query runs on worker
// threads, two at a time here, while the main thread reads the notification state; afterwards the
// process's own handler must still be the one installed.
TEST(ForegroundMonitorSession, QueriesFromSeveralThreadsLeaveTheProcessErrorHandlerAlone)
{
    ASSERT_TRUE(testing::gdk_runs_x11_requests());
    auto foreground = make_foreground_monitor();
    auto notification = make_notification_state();
    auto const before = XSetErrorHandler(process_handler);
    for (int round = 0; round < 50; ++round) {
        std::latch start(2);
        std::atomic<int> finished { 0 };
        std::vector<std::thread> workers;
        for (int i = 0; i < 2; ++i) {
            workers.emplace_back([&] {
                start.arrive_and_wait();
                (void)foreground->foreground_monitor_rect();
                ++finished;
            });
        }
        // The main thread answers the workers' requests, and asks its own meanwhile.
        auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (finished.load() < 2 && std::chrono::steady_clock::now() < limit) {
            (void)notification->foreground_process_id();
            while (g_main_context_iteration(nullptr, FALSE)) { }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (auto& worker : workers)
            worker.join();
        ASSERT_EQ(XSetErrorHandler(process_handler), &process_handler) << "lost in round " << round;
    }
    XSetErrorHandler(before);
}

}
}
