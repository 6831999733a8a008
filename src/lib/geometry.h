#pragma once
// Positions, sizes and rectangles on the screen: physical pixels, or logical ones (physical divided
// by the monitor's scale factor).

#include <cstdint>

namespace chimewell {

struct PhysicalPosition {
    int32_t x { 0 };
    int32_t y { 0 };
    bool operator==(PhysicalPosition const&) const = default;
};

struct PhysicalSize {
    uint32_t width { 0 };
    uint32_t height { 0 };
    bool operator==(PhysicalSize const&) const = default;
};

struct LogicalSize {
    double width { 0 };
    double height { 0 };
    bool operator==(LogicalSize const&) const = default;
};

struct PhysicalRect {
    PhysicalPosition position;
    PhysicalSize size;
    bool operator==(PhysicalRect const&) const = default;
};

}
