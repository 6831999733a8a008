// Whether the user may be interrupted, from what a Linux desktop tells: a locked screen (logind's
// LockedHint, the screen savers' GetActive), a full-screen active window (EWMH on X11) and
// do-not-disturb (GNOME's show-banners, the notification server's Inhibited property).
#include "platform/notification_state.h"

#include "platform/linux/glib_ptr.h"
#include "platform/linux/x11_display.h"

#include <gio/gio.h>
// Xlib after GLib: its macros (None, Success, Bool) must not reach GLib's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>
#include <vector>

namespace chimewell {

std::optional<int> shell_state_from_signals(DesktopSignals const& signals)
{
    if (signals.screen_locked.value_or(false))
        return int(ShellNotificationState::NotPresent);
    if (signals.active_window_fullscreen.value_or(false))
        return int(ShellNotificationState::Busy);
    if (signals.do_not_disturb.value_or(false))
        return int(ShellNotificationState::QuietTime);
    // Without a view of the active window a full-screen program cannot be ruled out.
    if (!signals.active_window_fullscreen)
        return std::nullopt;
    return int(ShellNotificationState::AcceptsNotifications);
}

namespace {

constexpr int DBUS_TIMEOUT_MS = 500;

// A quick question that never starts a service: one that is not running has no answer.
Result<GVariantPtr> call(GBusType bus_type, char const* name, char const* path, char const* interface,
    char const* method, GVariant* args, GVariantType const* reply_type)
{
    return dbus_call(bus_type,
        { name, path, interface, method, args, reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START, DBUS_TIMEOUT_MS });
}

std::optional<bool> boolean_property(
    GBusType bus_type, char const* name, char const* path, char const* interface, char const* property)
{
    auto reply = call(bus_type, name, path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"));
    if (!reply)
        return std::nullopt;
    GVariantPtr value;
    g_variant_get(reply->get(), "(v)", value.out());
    std::optional<bool> result;
    if (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN))
        result = g_variant_get_boolean(value.get());
    return result;
}

std::optional<bool> boolean_method(char const* name, char const* path, char const* interface, char const* method)
{
    auto reply = call(G_BUS_TYPE_SESSION, name, path, interface, method, nullptr, G_VARIANT_TYPE("(b)"));
    if (!reply)
        return std::nullopt;
    gboolean value = false;
    g_variant_get(reply->get(), "(b)", &value);
    return bool(value);
}

// Any source that answers "locked" wins; none answering means we cannot tell.
std::optional<bool> screen_locked()
{
    std::optional<bool> answers[] = {
        boolean_property(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
            "org.freedesktop.login1.Session", "LockedHint"),
        boolean_method("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "GetActive"),
        boolean_method(
            "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "GetActive"),
    };
    std::optional<bool> locked;
    for (auto const& answer : answers) {
        if (answer)
            locked = locked.value_or(false) || *answer;
    }
    return locked;
}

std::optional<bool> do_not_disturb()
{
    std::optional<bool> dnd;
    if (auto inhibited = boolean_property(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications",
            "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Inhibited"))
        dnd = *inhibited;

    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchemaPtr schema(
        source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.notifications", true) : nullptr);
    if (schema && g_settings_schema_has_key(schema.get(), "show-banners")) {
        GObjectPtr<GSettings> settings(g_settings_new_full(schema.get(), nullptr, nullptr));
        bool const banners = g_settings_get_boolean(settings.get(), "show-banners");
        dnd = dnd.value_or(false) || !banners;
    }
    return dnd;
}

// What the X server tells about the active window. A missing _NET_ACTIVE_WINDOW (no EWMH window
// manager) or a Wayland session leaves both unknown.
struct ActiveWindow {
    std::optional<bool> fullscreen;
    std::optional<uint32_t> pid;
};

bool read_property(Display* display, ::Window window, Atom property, Atom type, unsigned long max_items,
    std::vector<unsigned long>& out)
{
    Atom actual_type = None;
    int actual_format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display, window, property, 0, long(max_items), False, type, &actual_type,
        &actual_format, &count, &remaining, &data);
    if (status != Success || actual_type != type || actual_format != 32) {
        if (data)
            XFree(data);
        return false;
    }
    // Xlib hands 32-bit items back as longs.
    auto* items = reinterpret_cast<unsigned long*>(data);
    out.assign(items, items + count);
    XFree(data);
    return true;
}

ActiveWindow active_window_on(Display* display)
{
    ActiveWindow result;
    ::Window root = DefaultRootWindow(display);
    std::vector<unsigned long> items;
    if (!read_property(display, root, XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 1, items))
        return result;
    ::Window active = items.empty() ? None : ::Window(items[0]);
    if (active == None) {
        result.fullscreen = false;
        return result;
    }
    Atom const fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    std::vector<unsigned long> states;
    bool const has_state
        = read_property(display, active, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 64, states);
    bool is_fullscreen = false;
    for (auto state : states)
        is_fullscreen = is_fullscreen || Atom(state) == fullscreen;
    // A window without the property is simply not full screen.
    result.fullscreen = has_state ? is_fullscreen : false;
    std::vector<unsigned long> pid;
    if (read_property(display, active, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 1, pid) && !pid.empty())
        result.pid = uint32_t(pid[0]);
    return result;
}

// The requests run where the display lives, inside its error trap (x11_display.h); without an X
// display (Wayland) both stay unknown.
ActiveWindow active_window()
{
    ActiveWindow result;
    run_x11_requests([&result](Display* display) { result = active_window_on(display); });
    return result;
}

class DesktopNotificationState final : public NotificationState {
public:
    std::optional<int> query_state() override
    {
        DesktopSignals signals;
        signals.screen_locked = screen_locked();
        auto const active = active_window();
        signals.active_window_fullscreen = active.fullscreen;
        signals.do_not_disturb = do_not_disturb();
        return shell_state_from_signals(signals);
    }
    std::optional<uint32_t> foreground_process_id() override { return active_window().pid; }
    uint32_t current_process_id() override { return uint32_t(getpid()); }
};

}

std::shared_ptr<NotificationState> make_notification_state() { return std::make_shared<DesktopNotificationState>(); }

}
