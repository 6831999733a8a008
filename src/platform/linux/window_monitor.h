#pragma once
// Which monitor a window is on, as the system's own window placement decides it: the monitor that
// holds the largest part of the window, or the nearest one for a window on none.

#include "lib/geometry.h"

#include <optional>
#include <vector>

namespace chimewell::platform::linux {

// `monitors` in the display server's order, which lists the primary monitor first; a tie goes to
// the monitor listed first. Nothing only for an empty list.
std::optional<PhysicalRect> monitor_from_window(PhysicalRect const& window, std::vector<PhysicalRect> const& monitors);

}
