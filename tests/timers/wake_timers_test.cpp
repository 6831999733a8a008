#include "timers/timers_fixture.h"

#include <gtest/gtest.h>
#include <limits>

namespace chimewell {
namespace {

using testing::TimersFixture;

TEST(WakeTimers, LeadTimeDependsOnHowFarAheadTheReminderIs)
{
    struct Case {
        char const* name;
        int64_t ahead_ms;
        std::optional<int64_t> wake_before_ms; // how long before the reminder the wake is due
    };
    Case const cases[] {
        { "ten minutes", 600'000, 60'000 },
        { "65 s: lead equals now + 5 s", 65'000, 60'000 },
        { "64.999 s", 64'999, 0 },
        { "30 s", 30'000, 0 },
        { "exactly 5 s", 5'000, 0 },
        { "4.999 s", 4'999, std::nullopt },
        { "3 s", 3'000, std::nullopt },
        { "now", 0, std::nullopt },
        { "in the past", -60'000, std::nullopt },
    };
    for (auto const& c : cases) {
        TimersFixture f;
        f.timers().set_wake_timers_enabled(true);
        int64_t fire_at = f.now() + c.ahead_ms;
        f.timers().schedule("evt", fire_at);
        if (c.wake_before_ms) {
            EXPECT_EQ(f.wake->ops(),
                (std::vector<std::string> { "create 1", "set 1 " + std::to_string(fire_at - *c.wake_before_ms) }))
                << c.name;
            EXPECT_EQ(f.timers().wake_handles().size(), 1u) << c.name;
        } else {
            EXPECT_TRUE(f.wake->ops().empty()) << c.name;
            EXPECT_TRUE(f.timers().wake_handles().empty()) << c.name;
        }
        EXPECT_EQ(wake_due_time(fire_at, f.now()),
            c.wake_before_ms ? std::optional<int64_t>(fire_at - *c.wake_before_ms) : std::nullopt)
            << c.name;
    }
}

TEST(WakeTimers, ExtremeDueTimesAreHandledWithoutOverflow)
{
    int64_t now = 1'700'000'000'000;
    EXPECT_EQ(wake_due_time(std::numeric_limits<int64_t>::min(), now), std::nullopt);
    EXPECT_EQ(wake_due_time(std::numeric_limits<int64_t>::min() + 59'999, now), std::nullopt);
    EXPECT_EQ(wake_due_time(std::numeric_limits<int64_t>::max(), now), std::numeric_limits<int64_t>::max() - 60'000);
}

TEST(WakeTimers, ReschedulingClosesTheOldHandleBeforeCreatingTheNext)
{
    TimersFixture f;
    f.timers().set_wake_timers_enabled(true);
    int64_t now = f.now();
    f.timers().schedule("evt", now + 600'000);
    f.timers().schedule("evt", now + 1'200'000);
    EXPECT_EQ(f.wake->ops(),
        (std::vector<std::string> { "create 1", "set 1 " + std::to_string(now + 540'000), "cancel 1", "close 1",
            "create 2", "set 2 " + std::to_string(now + 1'140'000) }));
    EXPECT_EQ(f.timers().wake_handles(), (std::map<std::string, WakeTimerHandle> { { "evt", 2 } }));
    // Rescheduling into the last five seconds leaves the id without a wake timer.
    f.timers().schedule("evt", now + 1'000);
    EXPECT_TRUE(f.timers().wake_handles().empty());
    EXPECT_EQ(f.wake->open_count(), 0u);
}

// The page schedules the id again between the tick's taking of the due timer and its cancelling of
// that timer's wake timer (here from the idle reset, which comes in between): the new schedule keeps
// the wake timer it armed, and the old one is still released.
TEST(WakeTimers, ARescheduleWhileTheTimerFiresKeepsItsWakeTimer)
{
    TimersFixture f;
    f.timers().set_wake_timers_enabled(true);
    int64_t const first = f.now() + 600'000;
    f.timers().schedule("evt", first);
    f.clock.advance(std::chrono::milliseconds(599'500));
    int64_t const snoozed = first + 600'000;
    f.execution.journal = [&](std::string const& call) {
        if (call == "reset_idle")
            f.timers().schedule("evt", snoozed);
    };
    Tick tick(f.fake.app, f.clock, f.execution);
    tick.run_once();

    ASSERT_EQ(f.events_named(REMINDER_DUE_EVENT).size(), 1u);
    EXPECT_EQ(f.timers().fire_times(), (std::map<std::string, int64_t> { { "evt", snoozed } }));
    EXPECT_EQ(f.timers().wake_handles(), (std::map<std::string, WakeTimerHandle> { { "evt", 2 } }));
    EXPECT_EQ(f.wake->ops(),
        (std::vector<std::string> { "create 1", "set 1 " + std::to_string(first - 60'000), "cancel 1", "close 1",
            "create 2", "set 2 " + std::to_string(snoozed - 60'000) }));
    EXPECT_EQ(f.wake->open_count(), 1u);
}

TEST(WakeTimers, DisabledArmsNothingAndEnablingArmsEveryPendingTimer)
{
    TimersFixture f;
    int64_t now = f.now();
    f.timers().schedule("a", now + 600'000);
    f.timers().schedule("b", now + 30'000);
    f.timers().schedule("soon", now + 1'000);
    EXPECT_TRUE(f.wake->ops().empty());

    for (int round = 0; round < 2; ++round) {
        f.timers().set_wake_timers_enabled(true);
        auto handles = f.timers().wake_handles();
        EXPECT_EQ(handles.size(), 2u) << round;
        EXPECT_EQ(handles.count("a") + handles.count("b"), 2u) << round;
        EXPECT_EQ(f.wake->open_count(), 2u) << round; // one handle per id, also after re-arming
    }
    EXPECT_EQ(f.journal.entries(), (std::vector<std::string> { "out: ⏰ Wake timers on", "out: ⏰ Wake timers on" }));
}

TEST(WakeTimers, DisablingCancelsAndClosesEveryHandleAndAlwaysWritesTheLine)
{
    TimersFixture f;
    f.timers().set_wake_timers_enabled(true);
    f.timers().schedule("a", f.now() + 600'000);
    f.timers().schedule("b", f.now() + 700'000);
    f.wake->clear_ops();
    f.journal.clear();

    f.timers().set_wake_timers_enabled(false);
    f.timers().set_wake_timers_enabled(false);
    EXPECT_EQ(f.wake->ops(), (std::vector<std::string> { "cancel 1", "close 1", "cancel 2", "close 2" }));
    EXPECT_TRUE(f.timers().wake_handles().empty());
    EXPECT_FALSE(f.timers().wake_timers_enabled());
    EXPECT_EQ(f.journal.entries(), (std::vector<std::string> { "out: ⏰ Wake timers off", "out: ⏰ Wake timers off" }));
    // The reminders themselves stay.
    EXPECT_EQ(f.timers().fire_times().size(), 2u);
}

TEST(WakeTimers, CancelAndCancelAllReleaseTheirHandles)
{
    TimersFixture f;
    f.timers().set_wake_timers_enabled(true);
    f.timers().schedule("a", f.now() + 600'000);
    f.timers().schedule("b", f.now() + 700'000);
    f.timers().cancel("a");
    EXPECT_EQ(f.timers().wake_handles(), (std::map<std::string, WakeTimerHandle> { { "b", 2 } }));
    f.timers().cancel_all();
    EXPECT_TRUE(f.timers().wake_handles().empty());
    EXPECT_EQ(f.wake->open_count(), 0u);
}

// The system refuses every wake timer for the same reason (no CAP_WAKE_ALARM, say): the reason is
// told when the refusals start and the recovery when they end, not once per reminder.
TEST(WakeTimers, SystemFailuresWarnOnceWhenTheyStartAndLeaveNoHandle)
{
    struct Case {
        bool fail_create;
        bool fail_set;
        char const* line;
    };
    Case const cases[] {
        { true, false, "err: ⚠️ CreateWaitableTimerExW failed" },
        { false, true, "err: ⚠️ SetWaitableTimer failed" },
    };
    for (auto const& c : cases) {
        TimersFixture f;
        f.timers().set_wake_timers_enabled(true);
        f.journal.clear();
        f.wake->fail_create = c.fail_create;
        f.wake->fail_set = c.fail_set;
        f.timers().schedule("evt", f.now() + 600'000);
        EXPECT_EQ(f.journal.entries(), (std::vector<std::string> { c.line })) << c.line;
        EXPECT_TRUE(f.timers().wake_handles().empty()) << c.line;
        EXPECT_EQ(f.wake->open_count(), 0u) << c.line; // a created handle that could not be set is closed
        EXPECT_EQ(f.timers().fire_times().size(), 1u) << c.line; // the reminder itself stands

        // Still failing: more reminders, and arming them all again, say nothing more.
        f.journal.clear();
        f.timers().schedule("second", f.now() + 700'000);
        f.timers().schedule("third", f.now() + 800'000);
        f.timers().set_wake_timers_enabled(true);
        EXPECT_EQ(f.journal.entries(), (std::vector<std::string> { "out: ⏰ Wake timers on" })) << c.line;
        EXPECT_EQ(f.wake->open_count(), 0u) << c.line;

        // Working again: told once, and every reminder armed after it has its timer.
        f.journal.clear();
        f.wake->fail_create = false;
        f.wake->fail_set = false;
        f.timers().schedule("fourth", f.now() + 900'000);
        f.timers().set_wake_timers_enabled(true);
        EXPECT_EQ(f.journal.entries(),
            (std::vector<std::string> { std::string("err: ") + WAKE_TIMERS_WORK_AGAIN, "out: ⏰ Wake timers on" }))
            << c.line;
        EXPECT_EQ(f.timers().wake_handles().size(), 4u) << c.line;

        // Failing after working is told again.
        f.journal.clear();
        f.wake->fail_create = c.fail_create;
        f.wake->fail_set = c.fail_set;
        f.timers().schedule("fifth", f.now() + 600'000);
        f.timers().schedule("sixth", f.now() + 600'000);
        EXPECT_EQ(f.journal.entries(), (std::vector<std::string> { c.line })) << c.line;
    }
}

TEST(WakeTimers, DestroyingTimersReleasesEveryHandle)
{
    testing::Journal journal;
    auto wake = std::make_shared<testing::FakeWakeTimer>();
    testing::FakeClock clock;
    {
        Timers timers(wake, clock);
        timers.set_wake_timers_enabled(true);
        timers.schedule("a", clock.now_unix_ms() + 600'000);
        timers.schedule("b", clock.now_unix_ms() + 600'000);
        EXPECT_EQ(wake->open_count(), 2u);
    }
    EXPECT_EQ(wake->open_count(), 0u);
}

}
}
