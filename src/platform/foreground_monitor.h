#pragma once
// Which monitor the user is working on: the full rectangle (physical pixels, taskbar or panels
// included) of the monitor that holds the system's foreground window.

#include "lib/geometry.h"

#include <memory>
#include <optional>

namespace chimewell {

class ForegroundMonitor {
public:
    virtual ~ForegroundMonitor() = default;
    // Nothing when there is no foreground window or it cannot be read (for example on Wayland).
    virtual std::optional<PhysicalRect> foreground_monitor_rect() = 0;
};

std::shared_ptr<ForegroundMonitor> make_foreground_monitor();

}
