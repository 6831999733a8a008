// PNG decoding through GdkPixbuf, which GTK brings along anyway.
#include "platform/image_decoder.h"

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
        GError* error = nullptr;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
        if (!loader)
            return take_error(error, "no PNG loader");
        bool const written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
        // The loader must be closed even after a failed write.
        GError* close_error = nullptr;
        bool const closed = gdk_pixbuf_loader_close(loader, written ? &close_error : nullptr);
        if (!written || !closed) {
            g_object_unref(loader);
            return take_error(error ? error : close_error, "not a PNG image");
        }
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (!pixbuf) {
            g_object_unref(loader);
            return make_error("not a PNG image");
        }
        GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                           : gdk_pixbuf_add_alpha(pixbuf, false, 0, 0, 0);
        g_object_unref(loader);
        if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba) != 8 || gdk_pixbuf_get_n_channels(rgba) != 4) {
            if (rgba)
                g_object_unref(rgba);
            return make_error("unsupported PNG pixel format");
        }

        RgbaImage image;
        image.width = uint32_t(gdk_pixbuf_get_width(rgba));
        image.height = uint32_t(gdk_pixbuf_get_height(rgba));
        image.rgba.resize(size_t(image.width) * image.height * 4);
        auto const stride = size_t(gdk_pixbuf_get_rowstride(rgba));
        guchar const* pixels = gdk_pixbuf_read_pixels(rgba);
        for (uint32_t row = 0; row < image.height; ++row)
            std::memcpy(image.rgba.data() + size_t(row) * image.width * 4, pixels + row * stride, size_t(image.width) * 4);
        g_object_unref(rgba);
        return image;
    }

private:
    static Error take_error(GError* error, char const* fallback)
    {
        std::string text = error ? error->message : fallback;
        if (error)
            g_error_free(error);
        return make_error(std::move(text));
    }
};

}

std::shared_ptr<ImageDecoder> make_image_decoder() { return std::make_shared<PixbufDecoder>(); }

}
