// The tray icon. A StatusNotifierItem of our own when a StatusNotifierWatcher runs on the session
// bus (clicks arrive with the click point); otherwise an XEmbed icon (GtkStatusIcon), whose
// geometry the tray host reports, until a watcher appears.

#include "lib/log.h"
#include "lib/product.h"
#include "platform/linux/glib_ptr.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/sni.h"

#include <gdk/gdkx.h>

#include <mutex>

namespace chimewell::gtk {

namespace {

GObjectPtr<GdkPixbuf> pixbuf_from(RgbaImage const& image)
{
    if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t(image.width) * image.height * 4)
        return {};
    GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
    return GObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(image.width), static_cast<int>(image.height), static_cast<int>(image.width * 4)));
}

struct MenuChoice {
    std::string id;
    std::function<void(std::string const&)> on_choice;
};

void on_menu_activate(GtkMenuItem*, gpointer data)
{
    auto* choice = static_cast<MenuChoice*>(data);
    choice->on_choice(choice->id);
}

void drop_menu_choice(gpointer data, GClosure*) { delete static_cast<MenuChoice*>(data); }

}

GtkWidget* build_tray_menu(std::vector<TrayMenuItem> const& items, std::function<void(std::string const&)> on_choice)
{
    auto* menu = gtk_menu_new();
    for (auto const& item : items) {
        GtkWidget* widget = nullptr;
        if (item.separator) {
            widget = gtk_separator_menu_item_new();
        } else {
            widget = gtk_menu_item_new_with_label(item.text.c_str());
            gtk_widget_set_sensitive(widget, item.enabled);
            g_signal_connect_data(widget, "activate", G_CALLBACK(on_menu_activate),
                new MenuChoice { item.id, on_choice }, drop_menu_choice, GConnectFlags(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        gtk_widget_show(widget);
    }
    return menu;
}

namespace {

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// The XEmbed icon. GtkStatusIcon is deprecated in GTK 3 but is the one XEmbed implementation GTK
// has, and the only way to learn the icon's real geometry.
class StatusIconTray final : public TrayIcon {
public:
    StatusIconTray(GtkShell& shell, TrayIconSettings settings)
        : m_shell(shell)
        , m_settings(std::move(settings))
    {
    }

    Result<void> build()
    {
        auto pixbuf = pixbuf_from(m_settings.image);
        if (!pixbuf)
            return make_error("invalid tray image");
        m_icon = gtk_status_icon_new_from_pixbuf(pixbuf.get());
        gtk_status_icon_set_tooltip_text(m_icon, m_settings.tooltip.c_str());
        gtk_status_icon_set_title(m_icon, m_settings.tooltip.c_str());
        // No gtk_status_icon_set_name: the icon's window exists by now, and naming it makes GTK
        // unrealize and realize it again, which under a compositing manager ends in a Gdk-CRITICAL
        // (gdk_window_thaw_toplevel_updates) when the tray maps it. Its class is the program's name
        // all the same (g_set_prgname).
        auto on_menu = m_settings.on_menu_event;
        m_menu = build_tray_menu(m_settings.menu, [on_menu](std::string const& id) {
            if (on_menu)
                on_menu(TrayMenuEvent { id });
        });
        g_object_ref_sink(m_menu);
        g_signal_connect(m_icon, "button-press-event", G_CALLBACK(on_button), this);
        g_signal_connect(m_icon, "button-release-event", G_CALLBACK(on_button), this);
        g_signal_connect(m_icon, "notify::embedded", G_CALLBACK(on_placed), this);
        g_signal_connect(m_icon, "size-changed", G_CALLBACK(on_resized), this);
        gtk_status_icon_set_visible(m_icon, TRUE);
        return {};
    }

    std::string id() const override { return m_settings.id; }

    // Main thread only. The icon leaves the tray for good, its menu stays with it.
    void hide()
    {
        if (m_settle_source)
            g_source_remove(std::exchange(m_settle_source, 0));
        gtk_status_icon_set_visible(m_icon, FALSE);
    }

    Result<void> set_image(RgbaImage image) override
    {
        return call_on_main<std::monostate>(m_shell,
                   [this, image = std::move(image)]() -> Result<std::monostate> {
                       auto pixbuf = pixbuf_from(image);
                       if (!pixbuf)
                           return make_error("invalid tray image");
                       gtk_status_icon_set_from_pixbuf(m_icon, pixbuf.get());
                       return std::monostate {};
                   })
                   .ok()
            ? Result<void> {}
            : Result<void>(make_error("tray image not replaced"));
    }

    std::optional<PhysicalRect> rect() const override
    {
        auto found = call_on_main<std::optional<PhysicalRect>>(
            m_shell, [this]() -> Result<std::optional<PhysicalRect>> { return geometry(); });
        return found ? *found : std::nullopt;
    }

private:
    std::optional<PhysicalRect> geometry() const
    {
        GdkScreen* screen = nullptr;
        GdkRectangle area {};
        if (!gtk_status_icon_is_embedded(m_icon) || !gtk_status_icon_get_geometry(m_icon, &screen, &area, nullptr))
            return std::nullopt;
        // GDK gives the geometry in its logical pixels (the X server's divided by GDK_SCALE).
        int const scale = screen_scale(screen);
        return PhysicalRect { PhysicalPosition { area.x * scale, area.y * scale },
            PhysicalSize { static_cast<uint32_t>(std::max(area.width, 0) * scale),
                static_cast<uint32_t>(std::max(area.height, 0) * scale) } };
    }

    static int screen_scale(GdkScreen* screen)
    {
        auto* root = gdk_screen_get_root_window(screen ? screen : gdk_screen_get_default());
        return root ? std::max(gdk_window_get_scale_factor(root), 1) : 1;
    }

    // The host embeds the icon and then lays out its own window around it, so the icon's place is
    // read a moment after the last change rather than at once.
    static void on_placed(GtkStatusIcon*, GParamSpec*, gpointer data) { static_cast<StatusIconTray*>(data)->settle(); }
    static gboolean on_resized(GtkStatusIcon*, gint, gpointer data)
    {
        static_cast<StatusIconTray*>(data)->settle();
        return FALSE;
    }

    void settle()
    {
        if (m_settle_source)
            g_source_remove(m_settle_source);
        m_settle_source = g_timeout_add(SETTLE_MS, on_settled, this);
    }

    static gboolean on_settled(gpointer data)
    {
        auto* self = static_cast<StatusIconTray*>(data);
        self->m_settle_source = 0;
        auto rect = self->geometry();
        if (rect && rect != self->m_reported && self->m_settings.on_rect_changed) {
            self->m_reported = rect;
            self->m_settings.on_rect_changed(*rect);
        }
        return G_SOURCE_REMOVE;
    }

    static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data)
    {
        auto* self = static_cast<StatusIconTray*>(data);
        if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE)
            return FALSE;
        TrayIconEvent tray_event;
        tray_event.kind = TrayIconEventKind::Click;
        tray_event.button = event->button == 1 ? TrayMouseButton::Left
            : event->button == 3               ? TrayMouseButton::Right
                                               : TrayMouseButton::Middle;
        tray_event.button_state = event->type == GDK_BUTTON_PRESS ? TrayButtonState::Down : TrayButtonState::Up;
        int const scale = screen_scale(gdk_window_get_screen(event->window));
        tray_event.rect = self->geometry().value_or(PhysicalRect { PhysicalPosition {
            static_cast<int32_t>(event->x_root * scale), static_cast<int32_t>(event->y_root * scale) } });
        if (self->m_settings.on_icon_event)
            self->m_settings.on_icon_event(tray_event);
        bool wants_menu = tray_event.button == TrayMouseButton::Right
            || (tray_event.button == TrayMouseButton::Left && self->m_settings.menu_on_left_click);
        if (wants_menu && event->type == GDK_BUTTON_PRESS)
            gtk_menu_popup_at_pointer(GTK_MENU(self->m_menu), reinterpret_cast<GdkEvent*>(event));
        return TRUE;
    }

    static constexpr guint SETTLE_MS = 200;

    GtkShell& m_shell;
    TrayIconSettings m_settings;
    GtkStatusIcon* m_icon { nullptr };
    GtkWidget* m_menu { nullptr };
    guint m_settle_source { 0 };
    std::optional<PhysicalRect> m_reported;
};

// Whether an XEmbed tray host (a system tray manager) owns the screen's tray selection.
bool xembed_host_present()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return false; // Wayland has no XEmbed
    auto const selection = "_NET_SYSTEM_TRAY_S"
        + std::to_string(gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
    return XGetSelectionOwner(
               GDK_DISPLAY_XDISPLAY(display), gdk_x11_get_xatom_by_name_for_display(display, selection.c_str()))
        != None;
}

G_GNUC_END_IGNORE_DEPRECATIONS

constexpr char const* SNI_WATCHER = "org.kde.StatusNotifierWatcher";

// The icon of a start without a StatusNotifierWatcher: the XEmbed icon, and a watch on the watcher's
// bus name. A watcher that appears later (a panel started after the program, the desktop's
// AppIndicator extension switched on) gets the icon registered with it as a StatusNotifierItem, and
// the XEmbed icon leaves the tray so that a desktop that hosts both shows the icon once.
class HostWatchingTray final : public TrayIcon {
public:
    HostWatchingTray(GtkShell& shell, TrayIconSettings settings, std::shared_ptr<StatusIconTray> xembed)
        : m_shell(shell)
        , m_settings(std::move(settings))
        , m_xembed(std::move(xembed))
        , m_current(m_xembed)
    {
    }
    ~HostWatchingTray() override
    {
        if (m_watch)
            g_bus_unwatch_name(m_watch);
    }
    HostWatchingTray(HostWatchingTray const&) = delete;
    HostWatchingTray& operator=(HostWatchingTray const&) = delete;

    // Main thread. The watch reports the watcher's name at once when it is owned already.
    void watch()
    {
        m_watch = g_bus_watch_name(G_BUS_TYPE_SESSION, SNI_WATCHER, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
            nullptr, this, nullptr);
    }

    std::string id() const override { return m_settings.id; }

    Result<void> set_image(RgbaImage image) override
    {
        TrayIconPtr current;
        {
            // A status notifier item made from here on shows this image too.
            std::lock_guard lock(m_mutex);
            m_settings.image = image;
            current = m_current;
        }
        return current->set_image(std::move(image));
    }

    std::optional<PhysicalRect> rect() const override
    {
        TrayIconPtr current;
        {
            std::lock_guard lock(m_mutex);
            current = m_current;
        }
        return current->rect();
    }

private:
    // Main thread.
    static void on_watcher_appeared(GDBusConnection*, gchar const*, gchar const* owner, gpointer data)
    {
        auto* self = static_cast<HostWatchingTray*>(data);
        if (self->m_registered)
            return; // the status notifier item registers itself with every later watcher
        TrayIconSettings settings;
        {
            std::lock_guard lock(self->m_mutex);
            settings = self->m_settings;
        }
        auto item = make_sni_tray(self->m_shell, std::move(settings));
        if (!item) {
            log::error_line(
                "⚠️ A tray host appeared, but the tray icon was not registered with it: " + item.error_message());
            return;
        }
        self->m_registered = true;
        self->m_xembed->hide();
        {
            std::lock_guard lock(self->m_mutex);
            self->m_current = *item;
        }
        log::line(std::string("🔔 A tray host appeared (") + SNI_WATCHER + " " + owner
            + "): the tray icon is registered with it");
    }

    GtkShell& m_shell;
    mutable std::mutex m_mutex; // guards m_settings.image and m_current
    TrayIconSettings m_settings;
    std::shared_ptr<StatusIconTray> m_xembed;
    TrayIconPtr m_current;
    bool m_registered { false }; // main thread only
    guint m_watch { 0 };
};

}

Result<TrayIconPtr> GtkShell::create_tray_icon(TrayIconSettings settings)
{
    return call_on_main<TrayIconPtr>(*this, [this, settings = std::move(settings)]() mutable -> Result<TrayIconPtr> {
        if (tray_by_id(settings.id))
            return make_error("a tray icon with id " + settings.id + " already exists");
        TrayIconPtr icon;
        if (sni_watcher_present()) {
            icon = TRY(make_sni_tray(*this, settings));
        } else {
            auto xembed = std::make_shared<StatusIconTray>(*this, settings);
            TRY(xembed->build());
            // Stock GNOME hosts neither kind of icon. Said once, with the way to the panel that is
            // left: a second start hands over to this one, which opens the panel.
            if (!xembed_host_present())
                log::error_line(std::string("⚠️ No tray host (no ") + SNI_WATCHER
                    + " on the session bus, no system tray on the screen): the tray icon shows once one appears; start "
                    + std::string(PRODUCT_NAME) + " again to open its panel");
            auto watching = std::make_shared<HostWatchingTray>(*this, std::move(settings), std::move(xembed));
            watching->watch();
            icon = watching;
        }
        std::lock_guard lock(m_trays_mutex);
        m_trays.push_back(icon);
        return icon;
    });
}

TrayIconPtr GtkShell::tray_by_id(std::string_view id)
{
    std::lock_guard lock(m_trays_mutex);
    for (auto const& icon : m_trays) {
        if (icon->id() == id)
            return icon;
    }
    return nullptr;
}

}
