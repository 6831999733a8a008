// Waitable timers as wake timers, and the power watcher's window, under Wine.

#include "platform/windows/windows_ports.h"
#include "support/fake_clock.h"
#include "support/fake_shell.h"
#include "timers/power_watcher.h"
#include "timers/timers.h"
#include "timers/timers_fixture.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <thread>

namespace chimewell {
namespace {

using namespace std::chrono_literals;

HANDLE as_handle(WakeTimerHandle handle) { return reinterpret_cast<HANDLE>(handle); }

TEST(WakeTimerTest, WallClockReadsThePreciseSystemTime)
{
    FILETIME before {}, after {};
    GetSystemTimeAsFileTime(&before);
    int64_t const now = now_unix_ms();
    GetSystemTimeAsFileTime(&after);
    auto ms
        = [](FILETIME const& t) { return unix_ms_from_filetime((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime); };
    // The coarse clock may lag the precise one by a tick of up to about 16 ms.
    EXPECT_GE(now, ms(before) - 20);
    EXPECT_LE(now, ms(after) + 20);
}

TEST(WakeTimerTest, GoesOffAtTheAbsoluteTimeUnlessCancelled)
{
    auto port = make_wake_timer();
    struct Case {
        char const* what;
        int64_t due_from_now_ms;
        bool cancel;
        DWORD wait_ms;
        DWORD want;
    };
    Case const cases[] = {
        { "due in 150 ms", 150, false, 5000, WAIT_OBJECT_0 },
        { "due a second ago", -1000, false, 5000, WAIT_OBJECT_0 },
        { "due in 100 ms, cancelled", 100, true, 400, WAIT_TIMEOUT },
        { "due in an hour", 3'600'000, false, 0, WAIT_TIMEOUT },
    };
    for (auto const& c : cases) {
        auto handle = port->create();
        ASSERT_TRUE(handle.ok()) << handle.error_message();
        ASSERT_TRUE(port->set(*handle, now_unix_ms() + c.due_from_now_ms).ok()) << c.what;
        if (c.cancel)
            port->cancel(*handle);
        EXPECT_EQ(WaitForSingleObject(as_handle(*handle), c.wait_ms), c.want) << c.what;
        port->cancel(*handle);
        port->close(*handle);
    }

    // The farthest time a page can ask for is armed without wrapping round into a time that is due.
    auto farthest = port->create();
    ASSERT_TRUE(farthest.ok());
    EXPECT_TRUE(port->set(*farthest, INT64_MAX - 60'000).ok());
    EXPECT_EQ(WaitForSingleObject(as_handle(*farthest), 50), DWORD(WAIT_TIMEOUT));
    port->close(*farthest);
}

TEST(WakeTimerTest, OneLiveHandlePerReminderThroughTheTimers)
{
    testing::FakeClock clock(now_unix_ms()); // the timers are armed at real times
    testing::FakeApp fake;
    fake.app.manage(std::make_shared<Timers>(make_wake_timer(), clock));
    auto& timers = fake.app.state<Timers>();
    timers.set_wake_timers_enabled(true);

    timers.schedule("a", clock.now_unix_ms() + 600'000);
    timers.schedule("b", clock.now_unix_ms() + 900'000);
    auto handles = timers.wake_handles();
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_NE(handles["a"], handles["b"]);
    for (auto const& [id, handle] : handles)
        EXPECT_EQ(WaitForSingleObject(as_handle(handle), 0), DWORD(WAIT_TIMEOUT)) << id; // armed, not yet due

    timers.schedule("a", clock.now_unix_ms() + 700'000); // rescheduled: still one handle for "a"
    EXPECT_EQ(timers.wake_handles().size(), 2u);

    auto const b = timers.wake_handles().at("b");
    timers.cancel("b");
    EXPECT_EQ(timers.wake_handles().size(), 1u);
    EXPECT_EQ(WaitForSingleObject(as_handle(b), 0), DWORD(WAIT_FAILED)); // closed
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    timers.cancel_all();
    EXPECT_TRUE(timers.wake_handles().empty());
}

TEST(PowerWatcherWindowTest, ItsWindowReceivesTimeChangeAndResume)
{
    testing::TimersFixture f;
    AppSlot slot;
    ASSERT_TRUE(slot.fill(f.fake.app));
    auto source = make_power_events();
    std::thread watcher([&] { run_power_watcher(slot, *source); });

    HWND window = nullptr;
    for (int i = 0; i < 500 && !window; ++i) {
        window = FindWindowW(platform::windows::POWER_WATCHER_CLASS, L"Chimewell power watcher");
        if (!window)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW);
    EXPECT_EQ(GetWindowLongW(window, GWL_STYLE) & WS_POPUP, LONG(WS_POPUP));

    auto reports = [&] { return f.events_named(SYSTEM_STATE_CHANGED_EVENT); };
    auto wait_for_reports = [&](size_t count) {
        for (int i = 0; i < 500 && reports().size() < count; ++i)
            std::this_thread::sleep_for(10ms);
        return reports().size();
    };

    // A suspend notice and a power-source change are answered TRUE and reported as nothing.
    EXPECT_EQ(SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0), TRUE);
    EXPECT_EQ(SendMessageW(window, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0), TRUE);
    ASSERT_TRUE(PostMessageW(window, WM_TIMECHANGE, 0, 0));
    ASSERT_EQ(wait_for_reports(1), 1u);
    EXPECT_EQ(reports()[0].payload.dump(), R"({"reason":"time-change","driftMs":0})");

    f.clock.advance(5s); // beyond the debounce of reports close together
    EXPECT_EQ(SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0), TRUE);
    ASSERT_EQ(wait_for_reports(2), 2u);
    EXPECT_EQ(reports()[1].payload.dump(), R"({"reason":"resume","driftMs":0})");
    EXPECT_EQ(SendMessageW(window, WM_TIMECHANGE, 0, 0), 0);

    source->stop();
    watcher.join();
    EXPECT_EQ(f.journal.entries().front(), "out: 🔌 Power watcher running");
}

TEST(PowerWatcherWindowTest, StopBeforeRunEndsAtOnce)
{
    auto source = make_power_events();
    source->stop();
    bool watching = false;
    std::thread watcher([&] {
        watching = source->open().watching;
        source->run([](PowerEvent) {});
    });
    watcher.join();
    EXPECT_TRUE(watching);
}

}
}
