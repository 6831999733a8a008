#include "shell/gtk/sni.h"

#include "lib/log.h"
#include "platform/linux/glib_ptr.h"

#include <atomic>
#include <unistd.h>

namespace chimewell::gtk {

namespace {

constexpr char const* WATCHER = "org.kde.StatusNotifierWatcher";
constexpr char const* ITEM_PATH = "/StatusNotifierItem";
constexpr char const* MENU_PATH = "/MenuBar";

constexpr char const* INTROSPECTION = R"XML(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewTitle"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/><arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup"><arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/></method>
  <method name="AboutToShow"><arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/></method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
  <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
 </interface>
</node>)XML";

std::atomic<int> g_item_counter { 0 };

class SniTray final : public TrayIcon, public std::enable_shared_from_this<SniTray> {
public:
    SniTray(GtkShell& shell, TrayIconSettings settings)
        : m_shell(shell)
        , m_settings(std::move(settings))
        , m_image(m_settings.image)
    {
    }

    Result<void> build()
    {
        // The tray lives as long as the process: its connection and exported objects stay with it.
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!m_bus)
            return make_error("no session bus for the tray icon");
        GErrorPtr error;
        m_info = g_dbus_node_info_new_for_xml(INTROSPECTION, error.out());
        if (!m_info)
            return make_error(error_text(error, "bad introspection data"));
        static GDBusInterfaceVTable const vtable { on_method, on_property, nullptr, {} };
        m_item_id = g_dbus_connection_register_object(m_bus, ITEM_PATH,
            g_dbus_node_info_lookup_interface(m_info, "org.kde.StatusNotifierItem"), &vtable, this, nullptr,
            error.out());
        if (m_item_id)
            m_menu_id = g_dbus_connection_register_object(m_bus, MENU_PATH,
                g_dbus_node_info_lookup_interface(m_info, "com.canonical.dbusmenu"), &vtable, this, nullptr,
                error.out());
        if (!m_item_id || !m_menu_id)
            return make_error(error_text(error, "cannot export the tray icon"));
        auto on_choice = m_settings.on_menu_event;
        m_menu = build_tray_menu(m_settings.menu, [on_choice](std::string const& id) {
            if (on_choice)
                on_choice(TrayMenuEvent { id });
        });
        g_object_ref_sink(m_menu);
        m_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++g_item_counter);
        g_bus_own_name_on_connection(
            m_bus, m_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
        // Registers now and again whenever a (new) watcher appears.
        g_bus_watch_name_on_connection(
            m_bus, WATCHER, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared, nullptr, this, nullptr);
        return {};
    }

    std::string id() const override { return m_settings.id; }

    Result<void> set_image(RgbaImage image) override
    {
        if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t(image.width) * image.height * 4)
            return make_error("invalid tray image");
        m_shell.run_on_main([this, image = std::move(image)] {
            m_image = image;
            g_dbus_connection_emit_signal(
                m_bus, nullptr, ITEM_PATH, "org.kde.StatusNotifierItem", "NewIcon", nullptr, nullptr);
        });
        return {};
    }

    std::optional<PhysicalRect> rect() const override
    {
        auto found = call_on_main<std::optional<PhysicalRect>>(
            m_shell, [this]() -> Result<std::optional<PhysicalRect>> { return m_last_click; });
        return found ? *found : std::nullopt;
    }

private:
    static void on_watcher_appeared(GDBusConnection* bus, gchar const*, gchar const* owner, gpointer data)
    {
        auto* self = static_cast<SniTray*>(data);
        g_dbus_connection_call(bus, owner, "/StatusNotifierWatcher", WATCHER, "RegisterStatusNotifierItem",
            g_variant_new("(s)", self->m_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr,
            nullptr);
    }

    GVariant* pixmap() const
    {
        // ARGB32 in network byte order, one image.
        std::vector<uint8_t> argb(m_image.rgba.size());
        for (size_t i = 0; i + 3 < m_image.rgba.size(); i += 4) {
            argb[i] = m_image.rgba[i + 3];
            argb[i + 1] = m_image.rgba[i];
            argb[i + 2] = m_image.rgba[i + 1];
            argb[i + 3] = m_image.rgba[i + 2];
        }
        auto* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
        g_variant_builder_add_value(&builder,
            g_variant_new("(ii@ay)", static_cast<gint32>(m_image.width), static_cast<gint32>(m_image.height), bytes));
        return g_variant_builder_end(&builder);
    }

    GVariant* item_properties(int index) const
    {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        if (index == 0) {
            g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
        } else {
            auto const& item = m_settings.menu[static_cast<size_t>(index - 1)];
            if (item.separator) {
                g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
            } else {
                g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.text.c_str()));
                g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(item.enabled));
            }
            g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        return g_variant_builder_end(&props);
    }

    GVariant* layout(int index) const
    {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (index == 0) {
            for (size_t i = 0; i < m_settings.menu.size(); ++i)
                g_variant_builder_add(&children, "v", layout(static_cast<int>(i + 1)));
        }
        return g_variant_new("(i@a{sv}@av)", index, item_properties(index), g_variant_builder_end(&children));
    }

    bool valid_item(int index) const { return index >= 0 && static_cast<size_t>(index) <= m_settings.menu.size(); }

    void click(TrayMouseButton button, int x, int y)
    {
        m_last_click = PhysicalRect { PhysicalPosition { x, y }, PhysicalSize { 0, 0 } };
        for (auto state : { TrayButtonState::Down, TrayButtonState::Up }) {
            TrayIconEvent event;
            event.button = button;
            event.button_state = state;
            event.rect = *m_last_click;
            if (m_settings.on_icon_event)
                m_settings.on_icon_event(event);
        }
    }

    void menu_event(int index, std::string_view kind)
    {
        if (kind != "clicked" || index <= 0 || !valid_item(index))
            return;
        auto const& item = m_settings.menu[static_cast<size_t>(index - 1)];
        if (!item.separator && item.enabled && m_settings.on_menu_event)
            m_settings.on_menu_event(TrayMenuEvent { item.id });
    }

    static void on_method(GDBusConnection*, gchar const*, gchar const*, gchar const* interface, gchar const* method,
        GVariant* params, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<SniTray*>(data);
        std::string_view name = method;
        if (g_strcmp0(interface, "org.kde.StatusNotifierItem") == 0) {
            if (name == "Scroll") {
                g_dbus_method_invocation_return_value(invocation, nullptr);
                return;
            }
            gint32 x = 0, y = 0;
            g_variant_get(params, "(ii)", &x, &y);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (name == "Activate") {
                self->click(TrayMouseButton::Left, x, y);
                if (self->m_settings.menu_on_left_click)
                    gtk_menu_popup_at_pointer(GTK_MENU(self->m_menu), nullptr);
            } else if (name == "SecondaryActivate") {
                self->click(TrayMouseButton::Middle, x, y);
            } else if (name == "ContextMenu") {
                self->click(TrayMouseButton::Right, x, y);
                gtk_menu_popup_at_pointer(GTK_MENU(self->m_menu), nullptr);
            }
            return;
        }
        if (name == "GetLayout") {
            gint32 parent = 0, depth = 0;
            g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
            if (!self->valid_item(parent)) {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.DBus.Error.InvalidArgs", "no such item");
                return;
            }
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u@(ia{sv}av))", self->m_revision, self->layout(parent)));
        } else if (name == "GetGroupProperties") {
            GVariantIterPtr ids;
            g_variant_get(params, "(ai@as)", ids.out(), nullptr);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            gint32 id = 0;
            while (g_variant_iter_next(ids.get(), "i", &id)) {
                if (self->valid_item(id))
                    g_variant_builder_add(&out, "(i@a{sv})", id, self->item_properties(id));
            }
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
        } else if (name == "GetProperty") {
            gint32 id = 0;
            gchar const* property = nullptr;
            g_variant_get(params, "(i&s)", &id, &property);
            GVariantPtr value;
            if (self->valid_item(id)) {
                GVariantPtr props(g_variant_ref_sink(self->item_properties(id)));
                value.reset(g_variant_lookup_value(props.get(), property, nullptr));
            }
            if (!value) {
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.DBus.Error.InvalidArgs", "no such property");
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value.get()));
        } else if (name == "Event") {
            gint32 id = 0;
            gchar const* kind = nullptr;
            g_variant_get(params, "(i&svu)", &id, &kind, nullptr, nullptr);
            std::string event_kind = kind;
            g_dbus_method_invocation_return_value(invocation, nullptr);
            self->menu_event(id, event_kind);
        } else if (name == "EventGroup") {
            GVariantIterPtr events;
            g_variant_get(params, "(a(isvu))", events.out());
            gint32 id = 0;
            gchar const* kind = nullptr;
            std::vector<std::pair<int, std::string>> chosen;
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            while (g_variant_iter_next(events.get(), "(i&svu)", &id, &kind, nullptr, nullptr)) {
                if (self->valid_item(id))
                    chosen.emplace_back(id, kind);
                else
                    g_variant_builder_add(&errors, "i", id);
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
            for (auto const& [index, event_kind] : chosen)
                self->menu_event(index, event_kind);
        } else if (name == "AboutToShow") {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (name == "AboutToShowGroup") {
            g_dbus_method_invocation_return_value(invocation,
                g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                    g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        }
    }

    static GVariant* on_property(GDBusConnection*, gchar const*, gchar const*, gchar const* interface,
        gchar const* property, GError**, gpointer data)
    {
        auto* self = static_cast<SniTray*>(data);
        std::string_view name = property;
        if (g_strcmp0(interface, "com.canonical.dbusmenu") == 0) {
            if (name == "Version")
                return g_variant_new_uint32(3);
            if (name == "TextDirection")
                return g_variant_new_string("ltr");
            if (name == "Status")
                return g_variant_new_string("normal");
            return g_variant_new_strv(nullptr, 0);
        }
        auto const& tooltip = self->m_settings.tooltip;
        if (name == "Category")
            return g_variant_new_string("ApplicationStatus");
        if (name == "Id")
            return g_variant_new_string(self->m_settings.id.c_str());
        if (name == "Title")
            return g_variant_new_string(tooltip.c_str());
        if (name == "Status")
            return g_variant_new_string("Active");
        if (name == "WindowId")
            return g_variant_new_int32(0);
        if (name == "IconName")
            return g_variant_new_string("");
        if (name == "IconPixmap")
            return self->pixmap();
        if (name == "ToolTip")
            return g_variant_new(
                "(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0), tooltip.c_str(), "");
        if (name == "ItemIsMenu")
            return g_variant_new_boolean(FALSE);
        if (name == "Menu")
            return g_variant_new_object_path(MENU_PATH);
        return nullptr;
    }

    GtkShell& m_shell;
    TrayIconSettings m_settings;
    RgbaImage m_image;
    GDBusConnection* m_bus { nullptr };
    GDBusNodeInfo* m_info { nullptr };
    guint m_item_id { 0 };
    guint m_menu_id { 0 };
    GtkWidget* m_menu { nullptr };
    std::string m_name;
    guint32 m_revision { 1 };
    std::optional<PhysicalRect> m_last_click;
};

}

bool sni_watcher_present()
{
    auto answer = dbus_call(G_BUS_TYPE_SESSION,
        { "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", WATCHER), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000 });
    if (!answer)
        return false;
    gboolean owned = FALSE;
    g_variant_get(answer->get(), "(b)", &owned);
    return owned;
}

Result<TrayIconPtr> make_sni_tray(GtkShell& shell, TrayIconSettings settings)
{
    auto tray = std::make_shared<SniTray>(shell, std::move(settings));
    TRY(tray->build());
    return TrayIconPtr(tray);
}

}
