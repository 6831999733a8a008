// PNG decoding through GdkPixbuf, which GTK brings along anyway.
#include "platform/image_decoder.h"

#include "platform/linux/glib_ptr.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

namespace chimewell {
namespace {

class PixbufDecoder final : public ImageDecoder {
public:
    Result<RgbaImage> decode_png(std::span<uint8_t const> png) override
    {
        if (png.empty())
            return make_error("not a PNG image");
        GErrorPtr error;
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", error.out()));
        if (!loader)
            return make_error(error_text(error, "no PNG loader"));
        bool const written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out());
        // The loader must be closed even after a failed write.
        GErrorPtr close_error;
        bool const closed = gdk_pixbuf_loader_close(loader.get(), written ? close_error.out() : nullptr);
        if (!written || !closed)
            return make_error(error_text(error ? error : close_error, "not a PNG image"));
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
        if (!pixbuf)
            return make_error("not a PNG image");
        auto rgba = gdk_pixbuf_get_has_alpha(pixbuf)
            ? share_object(pixbuf)
            : GObjectPtr<GdkPixbuf>(gdk_pixbuf_add_alpha(pixbuf, false, 0, 0, 0));
        loader.reset();
        if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8 || gdk_pixbuf_get_n_channels(rgba.get()) != 4)
            return make_error("unsupported PNG pixel format");

        RgbaImage image;
        image.width = uint32_t(gdk_pixbuf_get_width(rgba.get()));
        image.height = uint32_t(gdk_pixbuf_get_height(rgba.get()));
        image.rgba.resize(size_t(image.width) * image.height * 4);
        auto const stride = size_t(gdk_pixbuf_get_rowstride(rgba.get()));
        guchar const* pixels = gdk_pixbuf_read_pixels(rgba.get());
        for (uint32_t row = 0; row < image.height; ++row)
            std::memcpy(
                image.rgba.data() + size_t(row) * image.width * 4, pixels + row * stride, size_t(image.width) * 4);
        return image;
    }
};

}

std::shared_ptr<ImageDecoder> make_image_decoder() { return std::make_shared<PixbufDecoder>(); }

}
