// The desktop-facing adapters under Wine: PNG decoding through the imaging component, the icon
// conversion, the notification-state probe, the power readings and the startup-task activation.

#include "platform/image_decoder.h"
#include "platform/notification_state.h"
#include "platform/power_status.h"
#include "platform/startup_activation.h"
#include "platform/windows/windows_ports.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace chimewell {
namespace {

TEST(DesktopPortsTest, DecodesPngToStraightRgba)
{
    // 2×1 pixels: red at half opacity, opaque green.
    static uint8_t const png[] = { 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0xf4, 0x22, 0x7f,
        0x8a, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xd0, 0xc0, 0xf0,
        0x9f, 0xe1, 0x3f, 0x00, 0x0e, 0x7d, 0x03, 0x7e, 0xea, 0xf6, 0x93, 0xc0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
        0x4e, 0x44, 0xae, 0x42, 0x60, 0x82 };
    auto decoder = make_image_decoder();
    auto image = decoder->decode_png(png);
    ASSERT_TRUE(image.ok()) << image.error_message();
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 1u);
    EXPECT_EQ(image->rgba, (std::vector<uint8_t> { 255, 0, 0, 128, 0, 255, 0, 255 }));

    uint8_t const not_png[] = { 'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e' };
    EXPECT_FALSE(decoder->decode_png(not_png).ok());
}

TEST(DesktopPortsTest, IconWithoutAlphaTakesItsTransparencyFromTheMask)
{
    // 2×1 icon: colour pixels blue and red (BGRA, alpha 0), mask opaque then transparent.
    uint32_t const color_bits[] = { 0x000000FF, 0x00FF0000 };
    HBITMAP color = CreateBitmap(2, 1, 1, 32, color_bits);
    // The mask is 1 bit per pixel, rows padded to 16 bits: pixel 0 → 0 (opaque), pixel 1 → 1.
    uint16_t const mask_bits[] = { 0x0040 };
    HBITMAP mask = CreateBitmap(2, 1, 1, 1, mask_bits);
    ICONINFO info { TRUE, 0, 0, mask, color };
    HICON icon = CreateIconIndirect(&info);
    ASSERT_NE(icon, nullptr);
    auto pixels = platform::windows::icon_pixels(icon);
    DestroyIcon(icon);
    DeleteObject(color);
    DeleteObject(mask);
    ASSERT_TRUE(pixels.ok()) << pixels.error_message();
    EXPECT_EQ(pixels->width, 2u);
    EXPECT_EQ(pixels->rgba, (std::vector<uint8_t> { 0, 0, 255, 255, 255, 0, 0, 0 }));

    // This test program carries no icon resource: no default icon, and no failure.
    EXPECT_FALSE(platform::windows::load_default_window_icon().has_value());
}

TEST(DesktopPortsTest, NotificationStateAndPowerReadingsAnswer)
{
    auto probe = make_notification_state();
    auto state = probe->query_state();
    if (state) {
        EXPECT_GE(*state, 1);
        EXPECT_LE(*state, 7);
    }
    EXPECT_EQ(probe->current_process_id(), uint32_t(GetCurrentProcessId()));

    auto power = make_power_status();
    auto capabilities = power->capabilities();
    EXPECT_TRUE(capabilities.ok()) << capabilities.error_message();
    auto setting = power->wake_timer_setting();
    if (!setting.ok()) {
        EXPECT_EQ(setting.error_message(), "PowerGetActiveScheme failed");
    }
}

TEST(DesktopPortsTest, ProgramWithoutPackageIsNotStartedByItsStartupTask)
{
    // A process without package identity has no activation arguments: the answer is no, on a
    // thread that has not set up the Windows Runtime as well as after the adapter has joined the
    // multithreaded apartment on it.
    auto activation = make_startup_activation();
    EXPECT_FALSE(activation->activated_by_startup_task());
    EXPECT_FALSE(activation->activated_by_startup_task());
}

}
}
