#pragma once
// Port: the desktop's light/dark setting for applications.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace chimewell {

class Theme {
public:
    virtual ~Theme() = default;
    // True for a light theme, false for a dark one, none when the desktop gives no answer.
    virtual std::optional<bool> light_theme() = 0;
};

// The freedesktop appearance portal's "color-scheme": 0 no preference, 1 dark, 2 light.
std::optional<bool> light_theme_from_portal(uint32_t color_scheme);
// GSettings org.gnome.desktop.interface "color-scheme": "default", "prefer-dark" or "prefer-light".
std::optional<bool> light_theme_from_color_scheme(std::string_view color_scheme);
// The GTK theme's name (GSettings org.gnome.desktop.interface "gtk-theme"): a dark variant, named so
// by the themes' convention with a "-dark" part ("Adwaita-dark", "Arc-Dark", "Mint-Y-Dark-Aqua"), is
// dark; any other named theme is light; no name is no answer.
std::optional<bool> light_theme_from_gtk_theme(std::string_view name);
// The desktop named by XDG_CURRENT_DESKTOP (a colon-separated list): GNOME Shell draws its top bar, where
// the tray icons sit, dark whatever the GTK theme; other desktops give no answer here.
std::optional<bool> light_theme_from_desktop(std::string_view current_desktop);

std::shared_ptr<Theme> make_theme();

}
