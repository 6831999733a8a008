#pragma once
// An image as pixels in memory.

#include <cstdint>
#include <vector>

namespace chimewell {

// Straight (not premultiplied) 8-bit RGBA pixels, row by row, width × height × 4 bytes.
struct RgbaImage {
    uint32_t width { 0 };
    uint32_t height { 0 };
    std::vector<uint8_t> rgba;
    bool operator==(RgbaImage const&) const = default;
};

}
