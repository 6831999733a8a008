// The desktop's colour scheme: the freedesktop appearance portal first, then GNOME's setting.
#include "platform/theme.h"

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
    gchar* remote = g_dbus_error_get_remote_error(error);
    bool const not_found = remote && g_str_equal(remote, "org.freedesktop.portal.Error.NotFound");
    g_free(remote);
    return not_found;
}

class DesktopThemeReader final : public ThemeReader {
public:
    ~DesktopThemeReader() override
    {
        if (m_settings)
            g_object_unref(m_settings);
        if (m_bus)
            g_object_unref(m_bus);
    }

    std::optional<bool> light_theme() override
    {
        if (auto light = read_portal())
            return light;
        return read_gsettings();
    }

private:
    std::optional<bool> read_portal()
    {
        if (m_portal_missing)
            return std::nullopt;
        if (!m_bus)
            m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!m_bus)
            return std::nullopt;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.portal.Desktop",
            "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "Read",
            g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
        if (!reply) {
            m_portal_missing = portal_is_missing(error);
            g_clear_error(&error);
            return std::nullopt;
        }
        // The portal's Read wraps the value in a second variant.
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
            GVariant* inner = g_variant_get_variant(value);
            g_variant_unref(value);
            value = inner;
        }
        std::optional<bool> light;
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
            light = light_theme_from_portal(g_variant_get_uint32(value));
        if (value)
            g_variant_unref(value);
        g_variant_unref(reply);
        return light;
    }

    std::optional<bool> read_gsettings()
    {
        if (!m_settings && !m_no_settings)
            open_settings();
        if (!m_settings)
            return std::nullopt;
        gchar* scheme = g_settings_get_string(m_settings, "color-scheme");
        std::optional<bool> light = light_theme_from_color_scheme(scheme ? scheme : "");
        g_free(scheme);
        return light;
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
        GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", true);
        if (!schema)
            return;
        if (g_settings_schema_has_key(schema, "color-scheme")) {
            m_settings = g_settings_new_full(schema, nullptr, nullptr);
            m_no_settings = false;
        }
        g_settings_schema_unref(schema);
    }

    GDBusConnection* m_bus = nullptr;
    bool m_portal_missing = false;
    GSettings* m_settings = nullptr;
    bool m_no_settings = false;
};

}

std::shared_ptr<ThemeReader> make_theme() { return std::make_shared<DesktopThemeReader>(); }

}
