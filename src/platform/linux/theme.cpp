// The desktop's colour scheme: the freedesktop appearance portal first, then GNOME's setting, then
// GNOME Shell's dark top bar, then the GTK theme's name.
#include "platform/theme.h"

#include "platform/linux/glib_ptr.h"

#include <gio/gio.h>

namespace chimewell {

std::optional<bool> light_theme_from_portal(uint32_t color_scheme)
{
    switch (color_scheme) {
    case 1:
        return false;
    case 2:
        return true;
    default:
        // "No preference" is no answer; the next source may know more.
        return std::nullopt;
    }
}

std::optional<bool> light_theme_from_color_scheme(std::string_view color_scheme)
{
    if (color_scheme == "prefer-light")
        return true;
    if (color_scheme == "prefer-dark")
        return false;
    return std::nullopt;
}

std::optional<bool> light_theme_from_gtk_theme(std::string_view name)
{
    if (name.empty())
        return std::nullopt;
    // Each "-"-separated part after the first: "dark" in any letter case marks the dark variant.
    for (size_t dash = name.find('-'); dash != std::string_view::npos; dash = name.find('-', dash + 1)) {
        auto part = name.substr(dash + 1);
        part = part.substr(0, part.find('-'));
        if (part.size() == 4 && g_ascii_strncasecmp(part.data(), "dark", 4) == 0)
            return false;
    }
    return true;
}

std::optional<bool> light_theme_from_desktop(std::string_view current_desktop)
{
    while (!current_desktop.empty()) {
        auto const colon = current_desktop.find(':');
        if (current_desktop.substr(0, colon) == "GNOME")
            return false;
        if (colon == std::string_view::npos)
            break;
        current_desktop.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

namespace {

// Errors that say the appearance portal is not there (no portal service, or one without the setting):
// asking again would only repeat a blocking call every few seconds.
bool portal_is_missing(GError const* error)
{
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT))
        return true;
    GCharPtr remote(g_dbus_error_get_remote_error(error));
    return remote && g_str_equal(remote.get(), "org.freedesktop.portal.Error.NotFound");
}

class DesktopTheme final : public Theme {
public:
    std::optional<bool> light_theme() override
    {
        // A desktop that states no colour scheme ("no preference", "default") still has a theme: the
        // GTK theme's name tells whether its panels and trays are drawn light or dark.
        if (auto light = read_portal())
            return light;
        if (auto light = read_color_scheme())
            return light;
        // GNOME's default ("no preference" with a light theme) still has a dark top bar.
        char const* desktop = g_getenv("XDG_CURRENT_DESKTOP");
        if (auto light = light_theme_from_desktop(desktop ? desktop : ""))
            return light;
        return read_gtk_theme();
    }

private:
    std::optional<bool> read_portal()
    {
        if (m_portal_missing)
            return std::nullopt;
        if (!m_bus)
            m_bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!m_bus)
            return std::nullopt;
        // Not dbus_call: whether the portal is there at all is told by the error's kind, not its text.
        GErrorPtr error;
        GVariantPtr reply(g_dbus_connection_call_sync(m_bus.get(), "org.freedesktop.portal.Desktop",
            "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "Read",
            g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, error.out()));
        if (!reply) {
            m_portal_missing = portal_is_missing(error.get());
            return std::nullopt;
        }
        // The portal's Read wraps the value in a second variant.
        GVariantPtr value;
        g_variant_get(reply.get(), "(v)", value.out());
        while (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT))
            value.reset(g_variant_get_variant(value.get()));
        std::optional<bool> light;
        if (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32))
            light = light_theme_from_portal(g_variant_get_uint32(value.get()));
        return light;
    }

    std::optional<bool> read_color_scheme()
    {
        if (!m_settings && !m_no_settings)
            open_settings();
        if (!m_settings || !m_has_color_scheme)
            return std::nullopt;
        GCharPtr scheme(g_settings_get_string(m_settings.get(), "color-scheme"));
        return light_theme_from_color_scheme(scheme ? scheme.get() : "");
    }

    std::optional<bool> read_gtk_theme()
    {
        if (!m_settings || !m_has_gtk_theme)
            return std::nullopt;
        GCharPtr name(g_settings_get_string(m_settings.get(), "gtk-theme"));
        return light_theme_from_gtk_theme(name ? name.get() : "");
    }

    // One settings object for the reader's life: creating one per check starts the settings backend's
    // machinery each time.
    void open_settings()
    {
        // Looking the schema up first avoids GSettings' abort on a missing schema or key.
        m_no_settings = true;
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        if (!source)
            return;
        GSettingsSchemaPtr schema(g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", true));
        if (!schema)
            return;
        // Older schemas have the theme's name but no colour scheme.
        m_has_color_scheme = g_settings_schema_has_key(schema.get(), "color-scheme");
        m_has_gtk_theme = g_settings_schema_has_key(schema.get(), "gtk-theme");
        if (m_has_color_scheme || m_has_gtk_theme) {
            m_settings.reset(g_settings_new_full(schema.get(), nullptr, nullptr));
            m_no_settings = false;
        }
    }

    GObjectPtr<GDBusConnection> m_bus;
    bool m_portal_missing = false;
    GObjectPtr<GSettings> m_settings;
    bool m_no_settings = false;
    bool m_has_color_scheme = false;
    bool m_has_gtk_theme = false;
};

}

std::shared_ptr<Theme> make_theme() { return std::make_shared<DesktopTheme>(); }

}
