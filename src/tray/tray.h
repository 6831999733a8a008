#pragma once
// The tray icon, its context menu and the theme watcher that swaps the icon's image when the
// desktop switches between its light and dark theme.

#include "desktop/app.h"
#include "desktop/tray_icon.h"
#include "lib/clock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace chimewell {

class ImageDecoder;
class Theme;

inline constexpr std::chrono::seconds THEME_POLL_INTERVAL { 5 };

// One per process.
struct TrayState {
    explicit TrayState(bool light)
        : light_theme(light)
    {
    }
    // Written only by the theme watcher; read wherever the tray image is built.
    std::atomic<bool> light_theme;
};

// The menu's items in order: "Open", "Check for Updates…" only with an update key, a separator,
// "Quit Chimewell".
std::vector<TrayMenuItem> tray_menu_items(bool has_update_key);

void on_tray_menu_event(App const& app, TrayMenuEvent const& event);

// The desktop's theme now; no answer counts as the dark theme.
bool system_uses_light_theme(Theme& reader);

// The built-in PNG for a theme: the near-white bell for the dark theme, the black one for the light.
std::span<uint8_t const> tray_icon_png(bool light_theme);
// The decoded image for the theme held in `state`. A built-in image that does not decode is a
// fatal stop.
RgbaImage tray_icon_image(TrayState const& state, ImageDecoder& decoder);

// Sets the tray icon's image to the one for the current theme; failures are ignored.
void refresh_tray_icon(App const& app, ImageDecoder& decoder);

// One check of the theme watcher: read the theme, store it, and refresh the icon on a change.
void check_theme(App const& app, Theme& reader, ImageDecoder& decoder);

// The theme watcher, riding on a thread that wakes every second anyway (the timer tick): each call
// checks the theme once 5 seconds have passed since the last check (or since it was made), so that
// watching the theme wakes no thread of its own.
class ThemeWatch {
public:
    ThemeWatch(App app, Clock& clock, std::shared_ptr<Theme> reader, std::shared_ptr<ImageDecoder> decoder);
    void on_tick();

private:
    App m_app;
    Clock& m_clock;
    std::shared_ptr<Theme> m_reader;
    std::shared_ptr<ImageDecoder> m_decoder;
    MonotonicInstant m_last_check;
};

}
