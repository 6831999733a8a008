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

std::optional<bool> read_portal()
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return std::nullopt;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop",
        "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "Read",
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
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
    // Looking the schema up first avoids GSettings' abort on a missing schema or key.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return std::nullopt;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", true);
    if (!schema)
        return std::nullopt;
    std::optional<bool> light;
    if (g_settings_schema_has_key(schema, "color-scheme")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        gchar* scheme = g_settings_get_string(settings, "color-scheme");
        light = light_theme_from_color_scheme(scheme ? scheme : "");
        g_free(scheme);
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return light;
}

class DesktopThemeReader final : public ThemeReader {
public:
    std::optional<bool> light_theme() override
    {
        if (auto light = read_portal())
            return light;
        return read_gsettings();
    }
};

}

std::shared_ptr<ThemeReader> make_theme_reader() { return std::make_shared<DesktopThemeReader>(); }

}
