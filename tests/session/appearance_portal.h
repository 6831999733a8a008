#pragma once
// A stand-in for the freedesktop appearance portal on the session bus, served by a thread of its own.
// It answers the Settings interface's Read (the value wrapped in a second variant, as the portal
// has always done) and ReadOne (the value itself, newer portals) for org.freedesktop.appearance
// "color-scheme" with the number it was given (0 no preference, 1 dark, 2 light), refuses every other
// setting with the portal's NotFound error, and counts the calls.

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <thread>

namespace chimewell::testing {

class FakeAppearancePortal {
public:
    explicit FakeAppearancePortal(uint32_t color_scheme)
        : m_color_scheme(color_scheme)
    {
        m_thread = std::thread([this] { serve(); });
        m_ready.get_future().wait();
    }
    ~FakeAppearancePortal()
    {
        g_main_loop_quit(m_loop);
        m_thread.join();
    }
    FakeAppearancePortal(FakeAppearancePortal const&) = delete;
    FakeAppearancePortal& operator=(FakeAppearancePortal const&) = delete;

    int reads() const { return m_reads.load(); }

private:
    static void on_call(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer user_data)
    {
        auto* self = static_cast<FakeAppearancePortal*>(user_data);
        ++self->m_reads;
        char const* name_space = nullptr;
        char const* key = nullptr;
        g_variant_get(parameters, "(&s&s)", &name_space, &key);
        if (!g_str_equal(name_space, "org.freedesktop.appearance") || !g_str_equal(key, "color-scheme")) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.portal.Error.NotFound", "Requested setting not found");
            return;
        }
        GVariant* value = g_variant_new_uint32(self->m_color_scheme);
        if (g_str_equal(method, "Read"))
            value = g_variant_new_variant(value);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }

    void serve()
    {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        m_loop = g_main_loop_new(context, false);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(g_getenv("DBUS_SESSION_BUS_ADDRESS"),
            GDBusConnectionFlags(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.portal.Settings'>"
            "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='v' direction='out'/></method>"
            "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='v' direction='out'/></method>"
            "</interface></node>",
            nullptr);
        static GDBusInterfaceVTable const vtable { on_call, nullptr, nullptr, {} };
        g_dbus_connection_register_object(
            bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, this, nullptr, nullptr);
        if (GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u),
                nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr))
            g_variant_unref(owned);
        // Ready once the loop runs: a quit that came before the run would be lost, and the test would hang.
        GSource* started = g_idle_source_new();
        g_source_set_callback(
            started,
            [](gpointer self) -> gboolean {
                static_cast<FakeAppearancePortal*>(self)->m_ready.set_value();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(started, context);
        g_source_unref(started);
        g_main_loop_run(m_loop);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    uint32_t const m_color_scheme;
    std::promise<void> m_ready;
    std::thread m_thread;
    GMainLoop* m_loop = nullptr;
    std::atomic<int> m_reads { 0 };
};

}
