// The default window icon: the program's own icon resource 32512 at the large-icon size, as RGBA.
#include "platform/windows/windows_ports.h"

#include <windows.h>

namespace chimewell::platform::windows {

namespace {

// The bitmap's pixels as 32-bit top-down BGRA rows.
std::optional<std::vector<uint8_t>> bitmap_pixels(HBITMAP bitmap, int width, int height)
{
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    HDC screen = GetDC(nullptr);
    int const rows = GetDIBits(screen, bitmap, 0, UINT(height), pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (rows != height)
        return std::nullopt;
    return pixels;
}

}

Result<RgbaImage> icon_pixels(HICON icon)
{
    ICONINFO parts {};
    if (!GetIconInfo(icon, &parts))
        return make_error("the icon cannot be read");
    struct Release {
        ICONINFO& parts;
        ~Release()
        {
            if (parts.hbmColor)
                DeleteObject(parts.hbmColor);
            if (parts.hbmMask)
                DeleteObject(parts.hbmMask);
        }
    } release { parts };
    if (!parts.hbmColor)
        return make_error("monochrome icons are not supported");
    BITMAP color {};
    if (!GetObjectW(parts.hbmColor, sizeof color, &color) || color.bmWidth <= 0 || color.bmHeight <= 0)
        return make_error("the icon cannot be read");
    int const width = color.bmWidth;
    int const height = color.bmHeight;
    auto pixels = bitmap_pixels(parts.hbmColor, width, height);
    if (!pixels)
        return make_error("the icon cannot be read");
    bool any_alpha = false;
    for (size_t i = 3; i < pixels->size(); i += 4)
        any_alpha = any_alpha || (*pixels)[i] != 0;
    if (!any_alpha) {
        // No alpha at all: the mask says what is transparent.
        auto mask = parts.hbmMask ? bitmap_pixels(parts.hbmMask, width, height) : std::nullopt;
        if (!mask)
            return make_error("the icon cannot be read");
        for (size_t i = 0; i < pixels->size(); i += 4)
            (*pixels)[i + 3] = (*mask)[i] == 0 ? 255 : 0;
    }
    for (size_t i = 0; i < pixels->size(); i += 4)
        std::swap((*pixels)[i], (*pixels)[i + 2]);
    return RgbaImage { uint32_t(width), uint32_t(height), std::move(*pixels) };
}

std::optional<RgbaImage> load_default_window_icon()
{
    int width = GetSystemMetrics(SM_CXICON);
    int height = GetSystemMetrics(SM_CYICON);
    if (width <= 0)
        width = 32;
    if (height <= 0)
        height = 32;
    HMODULE module = GetModuleHandleW(nullptr);
    if (!module)
        return std::nullopt;
    auto icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(32512), IMAGE_ICON, width, height, 0));
    if (!icon)
        return std::nullopt;
    auto pixels = icon_pixels(icon);
    DestroyIcon(icon);
    if (!pixels)
        return std::nullopt;
    return std::move(pixels.value());
}

}
