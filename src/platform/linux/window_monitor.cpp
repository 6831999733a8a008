#include "platform/linux/window_monitor.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace chimewell::platform::linux {

namespace {

struct Span {
    int64_t begin, end;
};

int64_t overlap(Span a, Span b) { return std::max<int64_t>(0, std::min(a.end, b.end) - std::max(a.begin, b.begin)); }

Span horizontal(PhysicalRect const& r) { return { r.position.x, int64_t(r.position.x) + r.size.width }; }
Span vertical(PhysicalRect const& r) { return { r.position.y, int64_t(r.position.y) + r.size.height }; }

// How far a point lies outside a span (0 inside it).
int64_t outside(int64_t point, Span span)
{
    if (point < span.begin)
        return span.begin - point;
    if (point >= span.end)
        return point - (span.end - 1);
    return 0;
}

}

std::optional<PhysicalRect> monitor_from_window(PhysicalRect const& window, std::vector<PhysicalRect> const& monitors)
{
    std::optional<PhysicalRect> best;
    int64_t best_area = 0;
    for (auto const& monitor : monitors) {
        int64_t area = overlap(horizontal(window), horizontal(monitor)) * overlap(vertical(window), vertical(monitor));
        if (area > best_area) {
            best_area = area;
            best = monitor;
        }
    }
    if (best)
        return best;

    // On no monitor at all: the one nearest to the window's centre.
    int64_t const cx = window.position.x + int64_t(window.size.width) / 2;
    int64_t const cy = window.position.y + int64_t(window.size.height) / 2;
    int64_t best_distance = std::numeric_limits<int64_t>::max();
    for (auto const& monitor : monitors) {
        int64_t dx = outside(cx, horizontal(monitor));
        int64_t dy = outside(cy, vertical(monitor));
        if (dx * dx + dy * dy < best_distance) {
            best_distance = dx * dx + dy * dy;
            best = monitor;
        }
    }
    return best;
}

}
