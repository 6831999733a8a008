#include "platform/power_events.h"

#include "platform/linux/glib_ptr.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <gio/gio.h>
#include <glib-unix.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace chimewell {

namespace {

// Resume comes from logind's PrepareForSleep(false) on the system bus; a set wall clock from a
// CLOCK_REALTIME timerfd armed with TFD_TIMER_CANCEL_ON_SET, whose read fails with ECANCELED after
// every clock_settime. Both are dispatched on a main context of the watcher's own.
class LinuxPowerEvents final : public PowerEvents {
public:
    LinuxPowerEvents()
        : m_context(g_main_context_new())
    {
    }

    ~LinuxPowerEvents() override
    {
        if (m_subscription != 0)
            g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
        m_bus.reset();
        if (m_clock_source) {
            g_source_destroy(m_clock_source);
            g_source_unref(m_clock_source);
        }
        if (m_clock_fd >= 0)
            ::close(m_clock_fd);
        g_main_context_unref(m_context);
    }

    Watches open() override
    {
        Watches result;
        if (auto failure = watch_clock())
            result.failures.push_back(failure);
        if (auto failure = watch_sleep())
            result.failures.push_back(failure);
        result.watching = m_clock_source || m_subscription != 0;
        return result;
    }

    void run(std::function<void(PowerEvent)> deliver) override
    {
        m_deliver = std::move(deliver);
        while (!m_stopped.load())
            g_main_context_iteration(m_context, TRUE);
    }

    void stop() override
    {
        m_stopped.store(true);
        g_main_context_wakeup(m_context);
    }

private:
    char const* watch_clock()
    {
        m_clock_fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_clock_fd < 0)
            return "timerfd_create failed";
        if (!arm_clock()) {
            ::close(m_clock_fd);
            m_clock_fd = -1;
            return "timerfd_settime failed";
        }
        m_clock_source = g_unix_fd_source_new(m_clock_fd, GIOCondition(G_IO_IN | G_IO_ERR | G_IO_HUP));
        g_source_set_callback(m_clock_source, G_SOURCE_FUNC(on_clock_ready), this, nullptr);
        g_source_attach(m_clock_source, m_context);
        return nullptr;
    }

    // The timer itself is set a year ahead; only its cancellation on a clock change matters.
    bool arm_clock()
    {
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        itimerspec expiry {};
        expiry.it_value.tv_sec = now.tv_sec + 365 * 24 * 3600;
        return timerfd_settime(m_clock_fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &expiry, nullptr) == 0;
    }

    static gboolean on_clock_ready(gint, GIOCondition, gpointer data)
    {
        auto* self = static_cast<LinuxPowerEvents*>(data);
        uint64_t expirations = 0;
        ssize_t got = ::read(self->m_clock_fd, &expirations, sizeof expirations);
        bool changed = got < 0 && errno == ECANCELED;
        if (changed || got == sizeof expirations)
            self->arm_clock();
        if (changed && self->m_deliver)
            self->m_deliver(PowerEvent::TimeChange);
        return G_SOURCE_CONTINUE;
    }

    char const* watch_sleep()
    {
        m_bus.reset(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
        if (!m_bus)
            return "g_bus_get_sync failed";
        // The shared connection would end the whole process if the system bus went away.
        g_dbus_connection_set_exit_on_close(m_bus.get(), FALSE);
        // The signal is dispatched on the context that is the thread's default when subscribing. Only
        // the owner of logind's name is listened to.
        g_main_context_push_thread_default(m_context);
        m_subscription = g_dbus_connection_signal_subscribe(m_bus.get(), "org.freedesktop.login1",
            "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1", nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, this, nullptr);
        g_main_context_pop_thread_default(m_context);
        return nullptr;
    }

    static void on_prepare_for_sleep(
        GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant* parameters, gpointer data)
    {
        auto* self = static_cast<LinuxPowerEvents*>(data);
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
            return;
        gboolean going_to_sleep = TRUE;
        g_variant_get(parameters, "(b)", &going_to_sleep);
        if (!going_to_sleep && self->m_deliver)
            self->m_deliver(PowerEvent::Resume);
    }

    GMainContext* m_context;
    std::atomic<bool> m_stopped { false };
    std::function<void(PowerEvent)> m_deliver;
    int m_clock_fd { -1 };
    GSource* m_clock_source { nullptr };
    GObjectPtr<GDBusConnection> m_bus;
    guint m_subscription { 0 };
};

}

std::shared_ptr<PowerEvents> make_power_events() { return std::make_shared<LinuxPowerEvents>(); }

}
