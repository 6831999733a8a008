#include "platform/execution_state.h"

#include "platform/linux/glib_ptr.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <utility>

namespace chimewell {

namespace {

constexpr char const* APP_NAME = "Chimewell";
constexpr char const* REASON = "A reminder is on screen";
// A missing service answers at once; a stuck one must not hold the calling loop for long.
constexpr int CALL_TIMEOUT_MS = 5000;

GObjectPtr<GDBusConnection> system_bus()
{
    GObjectPtr<GDBusConnection> connection(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
    // The shared system-bus connection would end the whole process if that bus went away.
    if (connection)
        g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return connection;
}

Result<GVariantPtr> screensaver_call(char const* method, GVariant* args, GVariantType const* reply_type)
{
    return dbus_call(G_BUS_TYPE_SESSION,
        { "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", method, args,
            reply_type, G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS });
}

// Keeping awake is two requests: logind's sleep and idle inhibitor, held as a file descriptor on
// the system bus, and the session's screensaver inhibit, held as a cookie. A desktop without one of
// them simply keeps the other; failures are not reported, as the system call they stand for is not
// checked either.
class LinuxExecutionState final : public ExecutionState {
public:
    void keep_awake(bool on) override
    {
        if (on) {
            int fd = take_sleep_lock();
            auto cookie = inhibit_screensaver();
            std::optional<int> old_fd;
            std::optional<uint32_t> old_cookie;
            {
                std::lock_guard lock(m_mutex);
                old_fd = std::exchange(m_sleep_lock, fd >= 0 ? std::optional<int>(fd) : std::nullopt);
                old_cookie = std::exchange(m_screensaver_cookie, cookie);
            }
            release(old_fd, old_cookie);
        } else {
            std::optional<int> fd;
            std::optional<uint32_t> cookie;
            {
                std::lock_guard lock(m_mutex);
                fd = std::exchange(m_sleep_lock, std::nullopt);
                cookie = std::exchange(m_screensaver_cookie, std::nullopt);
            }
            release(fd, cookie);
        }
    }

    void reset_idle() override
    {
        // GNOME's proxy of the freedesktop screensaver lacks this call; its own shell has it.
        struct Service {
            char const* name;
            char const* path;
        };
        for (auto const& [name, path] : { Service { "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver" },
                 Service { "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver" } }) {
            if (dbus_call(G_BUS_TYPE_SESSION,
                    { name, path, name, "SimulateUserActivity", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                        CALL_TIMEOUT_MS }))
                break;
        }
    }

private:
    static int take_sleep_lock()
    {
        auto system = system_bus();
        if (!system)
            return -1;
        GObjectPtr<GUnixFDList> fds;
        GVariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(system.get(), "org.freedesktop.login1",
            "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
            g_variant_new("(ssss)", "sleep:idle", APP_NAME, REASON, "block"), G_VARIANT_TYPE("(h)"),
            G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, fds.out(), nullptr, nullptr));
        int fd = -1;
        if (reply && fds) {
            gint32 index = -1;
            g_variant_get(reply.get(), "(h)", &index);
            fd = g_unix_fd_list_get(fds.get(), index, nullptr);
        }
        return fd;
    }

    static std::optional<uint32_t> inhibit_screensaver()
    {
        auto reply = screensaver_call("Inhibit", g_variant_new("(ss)", APP_NAME, REASON), G_VARIANT_TYPE("(u)"));
        if (!reply)
            return std::nullopt;
        guint32 cookie = 0;
        g_variant_get(reply->get(), "(u)", &cookie);
        return cookie;
    }

    static void release(std::optional<int> fd, std::optional<uint32_t> cookie)
    {
        // logind ends the inhibitor when its last descriptor is closed.
        if (fd)
            ::close(*fd);
        if (!cookie)
            return;
        (void)screensaver_call("UnInhibit", g_variant_new("(u)", *cookie), nullptr);
    }

    std::mutex m_mutex;
    std::optional<int> m_sleep_lock;
    std::optional<uint32_t> m_screensaver_cookie;
};

}

std::shared_ptr<ExecutionState> make_execution_state() { return std::make_shared<LinuxExecutionState>(); }

}
