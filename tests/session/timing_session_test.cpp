// Reminder timing against real D-Bus in a private session: the power watcher and the keep-awake
// adapter talk to tools/fake_logind.py, which owns logind's name on the session's private system bus
// (and the screensaver's on the session bus).

#include "awake/awake_holds.h"
#include "platform/execution_state.h"
#include "platform/power_events.h"
#include "support/fake_clock.h"
#include "support/fake_shell.h"
#include "support/fake_timing_ports.h"
#include "support/log_capture.h"
#include "timers/power_watcher.h"
#include "timers/timers.h"

#include <csignal>
#include <ctime>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace chimewell {
namespace {

using namespace std::chrono_literals;

template<typename Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds limit = 10s)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

GDBusConnection* shared_bus(GBusType type)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(type, nullptr, &error);
    g_clear_error(&error);
    return bus;
}

// Calls a method and answers its reply (nullptr on failure); the caller unrefs it.
GVariant* call(GBusType type, char const* name, char const* path, char const* interface, char const* method,
    GVariant* args = nullptr)
{
    GDBusConnection* bus = shared_bus(type);
    if (!bus)
        return nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, name, path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    return reply;
}

// The fake logind as a child process, from start until the fixture ends.
class FakeLogind {
public:
    FakeLogind()
    {
        std::string script = std::string(CHIMEWELL_SOURCE_DIR) + "/tools/fake_logind.py";
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char const* argv[] = { "/usr/bin/python3", script.c_str(), "--screensaver", nullptr };
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        m_out = out[0];
        m_ready = m_pid > 0 && read_until("READY");
    }
    ~FakeLogind()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            close(m_out);
    }
    bool ready() const { return m_ready; }

    void emit_prepare_for_sleep(bool start)
    {
        GVariant* reply = call(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1",
            "org.chimewell.FakeLogind", "EmitPrepareForSleep", g_variant_new("(b)", start));
        ASSERT_NE(reply, nullptr);
        g_variant_unref(reply);
    }

    struct Inhibitor {
        std::string what, who, why, mode;
    };
    std::vector<Inhibitor> inhibitors()
    {
        std::vector<Inhibitor> found;
        GVariant* reply = call(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1",
            "org.chimewell.FakeLogind", "Inhibitors");
        if (!reply)
            return found;
        GVariantIter* iter = nullptr;
        g_variant_get(reply, "(a(ssss))", &iter);
        gchar *what, *who, *why, *mode;
        while (g_variant_iter_loop(iter, "(ssss)", &what, &who, &why, &mode))
            found.push_back({ what, who, why, mode });
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return found;
    }

    // Screensaver inhibits held and activity reports received.
    std::pair<uint32_t, uint32_t> screensaver()
    {
        GVariant* reply = call(G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
            "org.chimewell.FakeScreenSaver", "State");
        if (!reply)
            return { 0, 0 };
        guint32 inhibits = 0, activity = 0;
        g_variant_get(reply, "((uu))", &inhibits, &activity);
        g_variant_unref(reply);
        return { inhibits, activity };
    }

private:
    bool read_until(std::string const& word)
    {
        std::string seen;
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd ready { m_out, POLLIN, 0 };
            if (poll(&ready, 1, 100) <= 0)
                continue;
            char buffer[256];
            ssize_t got = read(m_out, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            seen.append(buffer, size_t(got));
            if (seen.find(word) != std::string::npos)
                return true;
        }
        return false;
    }

    pid_t m_pid { -1 };
    int m_out { -1 };
    bool m_ready { false };
};

// A clock whose monotonic reading moves 10 s each time it is read, so the 3-second debounce never
// hides a report in these tests.
class SteppingClock : public testing::FakeClock {
public:
    MonotonicInstant monotonic_now() override
    {
        step_monotonic(10s);
        return FakeClock::monotonic_now();
    }
};

class TimingSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the private system bus of tools/test-session";
        ASSERT_TRUE(logind.ready()) << "tools/fake_logind.py did not start";
        fake.app.manage(std::make_shared<Timers>(std::make_shared<testing::FakeWakeTimer>(), clock));
        fake.app.manage(std::make_shared<AwakeHolds>());
    }

    std::vector<Json> state_reports()
    {
        std::vector<Json> found;
        for (auto const& event : fake.shell->events()) {
            if (event.event == SYSTEM_STATE_CHANGED_EVENT)
                found.push_back(event.payload);
        }
        return found;
    }

    // Starts the real power watcher and returns once its bus subscription is in force.
    void start_watcher()
    {
        ASSERT_TRUE(slot.fill(fake.app));
        watcher = std::jthread([this] { run_power_watcher(slot, *source); });
        ASSERT_TRUE(wait_until([this] {
            for (auto const& line : log.out()) {
                if (line == "🔌 Power watcher running")
                    return true;
            }
            return false;
        }));
        // The subscription's match rule went out on the shared connection before this call, so the
        // bus has it once the call returns.
        GVariant* id
            = call(G_BUS_TYPE_SYSTEM, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId");
        ASSERT_NE(id, nullptr);
        g_variant_unref(id);
    }

    void TearDown() override
    {
        source->stop();
        if (watcher.joinable())
            watcher.join();
    }

    testing::LogCapture log;
    FakeLogind logind;
    SteppingClock clock;
    testing::FakeApp fake;
    AppSlot slot;
    std::shared_ptr<PowerEvents> source = make_power_events();
    std::jthread watcher;
};

TEST_F(TimingSession, PrepareForSleepFalseIsOneResumeReport)
{
    start_watcher();
    logind.emit_prepare_for_sleep(true);
    logind.emit_prepare_for_sleep(false);
    ASSERT_TRUE(wait_until([this] { return !state_reports().empty(); }));
    EXPECT_EQ(state_reports()[0].dump(), R"({"reason":"resume","driftMs":0})");

    // A PrepareForSleep from a peer that is not logind is not listened to. The real notice sent after
    // it shows that it has been dealt with.
    GError* error = nullptr;
    GDBusConnection* impostor = g_dbus_connection_new_for_address_sync(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"),
        GDBusConnectionFlags(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(impostor, nullptr) << (error ? error->message : "");
    ASSERT_TRUE(g_dbus_connection_emit_signal(impostor, nullptr, "/org/freedesktop/login1",
        "org.freedesktop.login1.Manager", "PrepareForSleep", g_variant_new("(b)", FALSE), nullptr));
    ASSERT_TRUE(g_dbus_connection_flush_sync(impostor, nullptr, nullptr));
    logind.emit_prepare_for_sleep(false);
    ASSERT_TRUE(wait_until([this] { return state_reports().size() >= 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(state_reports().size(), 2u);
    g_object_unref(impostor);
}

// The adapter hears a set wall clock from the kernel (a timerfd cancelled on set), and only a real
// clock_settime cancels it: CLOCK_REALTIME is one for the whole machine (time namespaces offset only
// the monotonic and boot clocks, and libfaketime's clock file never reaches the kernel's timers).
// Setting it, even to the time it shows, makes every program on the machine see a clock change, so
// this case runs only where the machine is the test's alone (a throwaway CI machine says so with
// CHIMEWELL_TEST_OWNS_CLOCK=1). Clock steps as the program sees them are covered under libfaketime
// by the end-to-end clock-step scenario.
TEST_F(TimingSession, ClockSetIsOneTimeChangeReport)
{
    char const* owns_clock = std::getenv("CHIMEWELL_TEST_OWNS_CLOCK");
    if (!owns_clock || std::string_view(owns_clock) != "1")
        GTEST_SKIP() << "sets the machine's clock: only with CHIMEWELL_TEST_OWNS_CLOCK=1 on a machine of its own";
    start_watcher();
    // Setting the clock to the time it already shows changes nothing, yet counts as a clock change.
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    ASSERT_EQ(clock_settime(CLOCK_REALTIME, &now), 0) << "this process may not set the clock (no CAP_SYS_TIME)";
    ASSERT_TRUE(wait_until([this] { return !state_reports().empty(); }));
    EXPECT_EQ(state_reports()[0].dump(), R"({"reason":"time-change","driftMs":0})");
}

TEST_F(TimingSession, InhibitLockFollowsTheFirstAndLastHold)
{
    auto execution_state = make_execution_state();
    KeepAwake loop(fake.app, clock, *execution_state);
    take_keep_awake(fake.app, "overlay-1", clock.now_unix_ms() + 60'000);
    loop.pass();
    auto held = logind.inhibitors();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].what, "sleep:idle");
    EXPECT_EQ(held[0].who, "Chimewell");
    EXPECT_EQ(held[0].mode, "block");
    EXPECT_EQ(logind.screensaver().first, 1u);

    take_keep_awake(fake.app, "overlay-2", clock.now_unix_ms() + 60'000);
    loop.pass();
    release_keep_awake(fake.app, "overlay-1");
    loop.pass();
    EXPECT_EQ(logind.inhibitors().size(), 1u);

    release_keep_awake(fake.app, "overlay-2");
    loop.pass();
    EXPECT_TRUE(wait_until([this] { return logind.inhibitors().empty(); }));
    EXPECT_EQ(logind.screensaver().first, 0u);
    EXPECT_EQ(log.out(), (std::vector<std::string> { "☀️ Keep awake on (overlay open)", "☀️ Keep awake off" }));
}

TEST_F(TimingSession, ResetIdleReportsUserActivity)
{
    auto before = logind.screensaver().second;
    make_execution_state()->reset_idle();
    EXPECT_EQ(logind.screensaver().second, before + 1);
}

}
}
