#include "platform/linux/window_monitor.h"

#include <gtest/gtest.h>

namespace chimewell {
namespace {

PhysicalRect rect(int32_t x, int32_t y, uint32_t w, uint32_t h) { return PhysicalRect { { x, y }, { w, h } }; }

// Two monitors of different sizes side by side, top edges aligned, the primary listed first.
PhysicalRect const LEFT = rect(0, 0, 1920, 1080);
PhysicalRect const RIGHT = rect(1920, 0, 1280, 1024);

TEST(MonitorFromWindowTest, Cases)
{
    struct Case {
        char const* name;
        PhysicalRect window;
        std::vector<PhysicalRect> monitors;
        std::optional<PhysicalRect> monitor;
    };
    Case const cases[] = {
        { "inside the left monitor", rect(100, 100, 800, 600), { LEFT, RIGHT }, LEFT },
        { "inside the right monitor", rect(2000, 100, 800, 600), { LEFT, RIGHT }, RIGHT },
        // 520 × 560 = 291,200 px² on the left, 540 × 504 = 272,160 px² on the right: the left one
        // holds more, although the centre (1930, 800) lies on the right one.
        { "across both, the larger part on the left", rect(1400, 520, 1060, 560), { LEFT, RIGHT }, LEFT },
        { "across both, the larger part on the right", rect(1800, 100, 800, 600), { LEFT, RIGHT }, RIGHT },
        // 100 × 100 on each: the monitor listed first wins, whichever it is.
        { "a tie", rect(1820, 0, 200, 100), { LEFT, RIGHT }, LEFT },
        { "a tie, the right monitor listed first", rect(1820, 0, 200, 100), { RIGHT, LEFT }, RIGHT },
        // Below the shorter monitor, where no monitor shows anything: the nearest one.
        { "under the shorter monitor", rect(2500, 1030, 100, 40), { LEFT, RIGHT }, RIGHT },
        { "off every monitor", rect(-900, 300, 400, 300), { LEFT, RIGHT }, LEFT },
        { "one monitor", rect(5000, 5000, 10, 10), { RIGHT }, RIGHT },
        { "no monitor", rect(0, 0, 10, 10), {}, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::linux::monitor_from_window(c.window, c.monitors), c.monitor);
    }
}

}
}
