#pragma once
// Port: decodes the built-in PNG images into RGBA pixels.

#include "lib/result.h"
#include "lib/rgba_image.h"

#include <cstdint>
#include <memory>
#include <span>

namespace chimewell {

class ImageDecoder {
public:
    virtual ~ImageDecoder() = default;
    virtual Result<RgbaImage> decode_png(std::span<uint8_t const> png) = 0;
};

std::shared_ptr<ImageDecoder> make_image_decoder();

}
