// PNG decoding through the Windows Imaging Component, to straight (not premultiplied) RGBA.
#include "platform/image_decoder.h"

#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <cstdio>
#include <string>

namespace chimewell {

namespace {

template<typename T>
class ComPointer {
public:
    ComPointer() = default;
    ~ComPointer()
    {
        if (m_pointer)
            m_pointer->Release();
    }
    ComPointer(ComPointer const&) = delete;
    ComPointer& operator=(ComPointer const&) = delete;
    T** out() { return &m_pointer; }
    T* operator->() const { return m_pointer; }
    T* get() const { return m_pointer; }

private:
    T* m_pointer { nullptr };
};

class WicImageDecoder final : public ImageDecoder {
public:
    Result<RgbaImage> decode_png(std::span<uint8_t const> png) override
    {
        // Joins the calling thread to the multithreaded apartment when it is in none yet; one already
        // in the single-threaded apartment (the shell's main thread) stays there.
        HRESULT const joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (FAILED(joined) && joined != RPC_E_CHANGED_MODE) {
            char code[16] {};
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(joined));
            return make_error(std::string("COM could not be initialised for the imaging component (") + code + ")");
        }
        auto result = decode(png);
        if (SUCCEEDED(joined))
            CoUninitialize();
        return result;
    }

private:
    static Result<RgbaImage> decode(std::span<uint8_t const> png)
    {
        ComPointer<IWICImagingFactory> factory;
        if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                reinterpret_cast<void**>(factory.out()))))
            return make_error("the imaging component is not available");
        ComPointer<IStream> stream;
        *stream.out() = SHCreateMemStream(png.data(), UINT(png.size()));
        if (!stream.get())
            return make_error("out of memory");
        ComPointer<IWICBitmapDecoder> decoder;
        if (FAILED(
                factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())))
            return make_error("not a PNG image");
        ComPointer<IWICBitmapFrameDecode> frame;
        if (FAILED(decoder->GetFrame(0, frame.out())))
            return make_error("not a PNG image");
        ComPointer<IWICBitmapSource> converted;
        if (FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppRGBA, frame.get(), converted.out())))
            return make_error("the image cannot be converted to RGBA");
        UINT width = 0, height = 0;
        if (FAILED(converted->GetSize(&width, &height)) || width == 0 || height == 0)
            return make_error("the image has no pixels");
        RgbaImage image;
        image.width = width;
        image.height = height;
        image.rgba.resize(size_t(width) * height * 4);
        if (FAILED(converted->CopyPixels(nullptr, width * 4, UINT(image.rgba.size()), image.rgba.data())))
            return make_error("the image's pixels cannot be read");
        return image;
    }
};

}

std::shared_ptr<ImageDecoder> make_image_decoder() { return std::make_shared<WicImageDecoder>(); }

}
