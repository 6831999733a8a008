#include "timers/timers_fixture.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace chimewell {
namespace {

using namespace std::chrono_literals;
using testing::TimersFixture;

TEST(ReminderTimers, DueTimesFireAtTheFirstTickAtOrAfterThem)
{
    struct Case {
        char const* name;
        int64_t offset_ms; // from the moment of scheduling
        int ticks_until_fired;
    };
    Case const cases[] {
        { "far in the past", -86'400'000, 1 },
        { "just past", -1, 1 },
        { "now", 0, 1 },
        { "at the first tick", 1'000, 1 },
        { "a millisecond after the first tick", 1'001, 2 },
        { "ten seconds ahead", 10'000, 10 },
    };
    for (auto const& c : cases) {
        TimersFixture f;
        Tick tick(f.fake.app, f.clock, f.execution);
        int64_t fire_at = f.now() + c.offset_ms;
        f.timers().schedule("evt", fire_at);
        int ticks = 0;
        while (f.events_named(REMINDER_DUE_EVENT).empty() && ticks < 20) {
            tick.run_once();
            ++ticks;
        }
        EXPECT_EQ(ticks, c.ticks_until_fired) << c.name;
        auto due = f.events_named(REMINDER_DUE_EVENT);
        ASSERT_EQ(due.size(), 1u) << c.name;
        EXPECT_EQ(due[0].target, "panel");
        EXPECT_EQ(due[0].payload.dump(), reminder_due_payload("evt", fire_at).dump()) << c.name;
        EXPECT_TRUE(f.timers().fire_times().empty()) << c.name;
    }
}

TEST(ReminderTimers, PayloadsKeepTheirKeyOrder)
{
    EXPECT_EQ(reminder_due_payload("a", -5).dump(), R"({"id":"a","fireAt":-5})");
    EXPECT_EQ(system_state_payload("clock-jump", -10000).dump(), R"({"reason":"clock-jump","driftMs":-10000})");
}

TEST(ReminderTimers, RescheduleReplacesTheDueTimeAndFiresOnce)
{
    TimersFixture f;
    Tick tick(f.fake.app, f.clock, f.execution);
    int64_t first = f.now() + 2'000;
    int64_t second = f.now() + 5'000;
    f.timers().schedule("evt", first);
    f.timers().schedule("evt", second);
    EXPECT_EQ(f.timers().fire_times(), (std::map<std::string, int64_t> { { "evt", second } }));
    for (int i = 0; i < 10; ++i)
        tick.run_once();
    auto due = f.events_named(REMINDER_DUE_EVENT);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].payload["fireAt"], second);
}

TEST(ReminderTimers, CancellingWhatIsNotThereDoesNothing)
{
    TimersFixture f;
    f.timers().schedule("kept", f.now() + 60'000);
    f.timers().cancel("unknown");
    EXPECT_EQ(f.timers().fire_times().size(), 1u);
    f.timers().cancel("kept");
    f.timers().cancel_all();
    EXPECT_TRUE(f.timers().fire_times().empty());
    EXPECT_TRUE(f.events().empty());
    EXPECT_TRUE(f.journal.entries().empty());
    EXPECT_TRUE(f.wake->ops().empty());
}

TEST(ReminderTimers, TimersDueInOneTickShareOneIdleResetBeforeTheirLines)
{
    TimersFixture f;
    Tick tick(f.fake.app, f.clock, f.execution);
    f.timers().schedule("a", f.now() + 300);
    f.timers().schedule("b", f.now() + 900);
    f.timers().schedule("later", f.now() + 1'500);
    tick.run_once();
    EXPECT_EQ(f.journal.entries(),
        (std::vector<std::string> { "exec: reset_idle", "out: 🔔 Timer fired for a", "out: 🔔 Timer fired for b" }));
    EXPECT_EQ(f.events_named(REMINDER_DUE_EVENT).size(), 2u);
    EXPECT_EQ(f.timers().fire_times().count("later"), 1u);

    f.journal.clear();
    tick.run_once();
    EXPECT_EQ(f.journal.entries(), (std::vector<std::string> { "exec: reset_idle", "out: 🔔 Timer fired for later" }));
    // Quiet ticks ask nothing of the system.
    f.journal.clear();
    tick.run_once();
    EXPECT_TRUE(f.journal.entries().empty());
}

TEST(ReminderTimers, FiredLineShowsSixteenCharactersNeverCuttingOne)
{
    struct Case {
        std::string id;
        std::string shown;
    };
    Case const cases[] {
        { "0123456789abcdefghijklmnopqrstuvwxyzABCD", "0123456789abcdef" }, // 40 characters
        { "0123456789abcdef", "0123456789abcdef" },
        { "short", "short" },
        { "", "" },
        { "Überraschungsparty-im-Büro", "Überraschungspar" },
        { "会議会議会議会議会議会議会議会議会議", "会議会議会議会議会議会議会議会議" },
        { "🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉", "🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉" },
        { "ééééééééééééééé€x", "ééééééééééééééé€" },
    };
    for (auto const& c : cases) {
        TimersFixture f;
        Tick tick(f.fake.app, f.clock, f.execution);
        f.timers().schedule(c.id, f.now());
        tick.run_once();
        EXPECT_EQ(f.journal.entries().back(), "out: 🔔 Timer fired for " + c.shown) << c.id;
        auto due = f.events_named(REMINDER_DUE_EVENT);
        ASSERT_EQ(due.size(), 1u);
        EXPECT_EQ(due[0].payload["id"], c.id);
    }
}

// Each case moves the clocks between two ticks and names the one report it expects, if any.
TEST(ReminderTimers, GapTestComesBeforeJumpTestAtTheirExactBoundaries)
{
    struct Case {
        char const* name;
        std::chrono::milliseconds late; // extra time on both clocks before the tick
        std::chrono::milliseconds wall_step; // the wall clock set forward or back
        std::chrono::milliseconds mono_step; // a monotonic reading that went wrong
        char const* reason; // nullptr: nothing reported
        int64_t drift;
    };
    Case const cases[] {
        { "on time", 0ms, 0ms, 0ms, nullptr, 0 },
        { "6000 ms on both clocks is no gap", 5'000ms, 0ms, 0ms, nullptr, 0 },
        { "6001 ms on both clocks is a gap", 5'001ms, 0ms, 0ms, "tick-gap", 5'001 },
        { "an hour late", 3'600'000ms, 0ms, 0ms, "tick-gap", 3'600'000 },
        { "wall set forward 10 s", 0ms, 10'000ms, 0ms, "tick-gap", 10'000 },
        { "wall set forward 5 s: elapsed 6000, drift 5000", 0ms, 5'000ms, 0ms, nullptr, 0 },
        { "wall set forward 5.001 s is a gap, not a jump", 0ms, 5'001ms, 0ms, "tick-gap", 5'001 },
        { "wall set back 10 s", 0ms, -10'000ms, 0ms, "clock-jump", -10'000 },
        { "wall set back 5 s is no jump", 0ms, -5'000ms, 0ms, nullptr, 0 },
        { "wall set back 5.001 s", 0ms, -5'001ms, 0ms, "clock-jump", -5'001 },
        { "monotonic 6 s ahead of the wall", 0ms, 0ms, 6'000ms, "clock-jump", -6'000 },
        { "monotonic reading earlier counts as no time", 0ms, 0ms, -10'000ms, nullptr, 0 },
        { "monotonic earlier while the wall went back 4.5 s", 0ms, -4'500ms, -10'000ms, nullptr, 0 },
    };
    for (auto const& c : cases) {
        TimersFixture f;
        Tick tick(f.fake.app, f.clock, f.execution);
        // Late wake-ups and clock changes happen while the tick sleeps.
        f.clock.during_next_sleep = [&] {
            f.clock.advance(c.late);
            f.clock.step_wall(c.wall_step);
            f.clock.step_monotonic(c.mono_step);
        };
        tick.run_once();
        auto reports = f.events_named(SYSTEM_STATE_CHANGED_EVENT);
        if (!c.reason) {
            EXPECT_TRUE(reports.empty()) << c.name << ": " << (reports.empty() ? "" : reports[0].payload.dump());
            continue;
        }
        ASSERT_EQ(reports.size(), 1u) << c.name;
        EXPECT_EQ(reports[0].payload.dump(), system_state_payload(c.reason, c.drift).dump()) << c.name;
        EXPECT_EQ(f.journal.entries().back(),
            "out: 💤➡️ System state changed (" + std::string(c.reason) + ", drift " + std::to_string(c.drift)
                + " ms)")
            << c.name;
    }
}

TEST(ReminderTimers, DebounceDropsChangesWithinThreeWholeSeconds)
{
    struct Case {
        std::chrono::milliseconds apart;
        size_t reported;
    };
    Case const cases[] { { 0ms, 1 }, { 2'900ms, 1 }, { 2'999ms, 1 }, { 3'000ms, 2 }, { 3'100ms, 2 } };
    for (auto const& c : cases) {
        TimersFixture f;
        system_state_changed(f.fake.app, "resume", 0);
        f.clock.advance(c.apart);
        system_state_changed(f.fake.app, "time-change", 0);
        EXPECT_EQ(f.events_named(SYSTEM_STATE_CHANGED_EVENT).size(), c.reported) << c.apart.count();
        EXPECT_EQ(f.journal.entries().size(), c.reported) << c.apart.count();
    }
}

TEST(ReminderTimers, DebounceMeasuresFromTheLastAcceptedChangeOnly)
{
    TimersFixture f;
    system_state_changed(f.fake.app, "resume", 0); // accepted at t=0
    f.clock.advance(2'000ms);
    system_state_changed(f.fake.app, "resume", 0); // dropped; does not restart the window
    f.clock.advance(1'000ms);
    system_state_changed(f.fake.app, "time-change", 0); // 3 s after the accepted one
    auto reports = f.events_named(SYSTEM_STATE_CHANGED_EVENT);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].payload["reason"], "time-change");
}

// The PC sleeps for an hour: the monotonic clock stands still while the wall clock moves on.
TEST(ReminderTimers, AnHourOfSleepIsOneReportAndTheMissedTimersFireUnchanged)
{
    for (bool resume_first : { false, true }) {
        TimersFixture f;
        Tick tick(f.fake.app, f.clock, f.execution);
        int64_t start = f.now();
        f.timers().schedule("during-sleep-1", start + 600'000);
        f.timers().schedule("during-sleep-2", start + 3'000'000);
        f.timers().schedule("after-sleep", start + 4'000'000);
        tick.run_once();
        f.clock.step_wall(3'600'000ms);
        if (resume_first)
            system_state_changed(f.fake.app, "resume", 0);
        tick.run_once();
        f.clock.advance(1'500ms);
        if (!resume_first)
            system_state_changed(f.fake.app, "resume", 0);

        auto reports = f.events_named(SYSTEM_STATE_CHANGED_EVENT);
        ASSERT_EQ(reports.size(), 1u) << resume_first;
        EXPECT_EQ(reports[0].payload,
            resume_first ? system_state_payload("resume", 0) : system_state_payload("tick-gap", 3'600'000));
        auto due = f.events_named(REMINDER_DUE_EVENT);
        ASSERT_EQ(due.size(), 2u);
        EXPECT_EQ(due[0].payload, reminder_due_payload("during-sleep-1", start + 600'000));
        EXPECT_EQ(due[1].payload, reminder_due_payload("during-sleep-2", start + 3'000'000));
        EXPECT_EQ(f.timers().fire_times().count("after-sleep"), 1u);
    }
}

TEST(ReminderTimers, HoursOfTicksFireEveryTimerOnceAtItsSecond)
{
    TimersFixture f;
    Tick tick(f.fake.app, f.clock, f.execution);
    int64_t start = f.now();
    std::map<std::string, int64_t> planned;
    for (int i = 1; i <= 50; ++i)
        planned["evt-" + std::to_string(i)] = start + int64_t(i) * 3 * 60'000 + i * 7;
    for (auto const& [id, fire_at] : planned)
        f.timers().schedule(id, fire_at);

    std::map<std::string, int64_t> fired_at_wall;
    for (int second = 0; second < 3 * 3600; ++second) {
        size_t before = f.events_named(REMINDER_DUE_EVENT).size();
        tick.run_once();
        auto due = f.events_named(REMINDER_DUE_EVENT);
        for (size_t i = before; i < due.size(); ++i)
            fired_at_wall[due[i].payload["id"]] = f.now();
    }
    ASSERT_EQ(fired_at_wall.size(), planned.size());
    for (auto const& [id, fire_at] : planned) {
        EXPECT_GE(fired_at_wall[id], fire_at) << id;
        EXPECT_LT(fired_at_wall[id], fire_at + 1'000) << id;
    }
    EXPECT_TRUE(f.events_named(SYSTEM_STATE_CHANGED_EVENT).empty());
}

// The tick runs just after each whole second of the wall clock, whatever moment it started at and
// whatever moved the wall clock in between, and still about once a second.
TEST(ReminderTimers, TickRunsJustAfterEachWholeSecond)
{
    struct Case {
        char const* name;
        int64_t start_into_second; // milliseconds past a whole second when the tick starts
        std::chrono::milliseconds wall_step; // the wall clock moved during the third sleep
        std::chrono::milliseconds late; // both clocks moved during the third sleep (a late wake-up)
    };
    Case const cases[] {
        { "started on the phase", TICK_PHASE_MS, 0ms, 0ms },
        { "started on a whole second", 0, 0ms, 0ms },
        { "started just after the phase", TICK_PHASE_MS + 1, 0ms, 0ms },
        { "started mid-second", 500, 0ms, 0ms },
        { "started at the end of a second", 999, 0ms, 0ms },
        { "wall set back 300 ms", 250, -300ms, 0ms },
        { "wall set forward 700 ms", 250, 700ms, 0ms },
        { "woke 370 ms late", 0, 0ms, 370ms },
        { "woke 2.6 s late", 0, 0ms, 2'600ms },
    };
    for (auto const& c : cases) {
        testing::FakeClock clock(1'700'000'000'000 + c.start_into_second);
        TimersFixture f;
        Tick tick(f.fake.app, clock, f.execution);
        for (int i = 0; i < 6; ++i) {
            if (i == 2) {
                clock.during_next_sleep = [&] {
                    clock.step_wall(c.wall_step);
                    clock.advance(c.late);
                };
            }
            tick.run_once();
            int64_t wait = clock.slept().back().count();
            EXPECT_GE(wait, TICK_INTERVAL_MS / 2) << c.name << ", tick " << i;
            EXPECT_LT(wait, TICK_INTERVAL_MS * 3 / 2) << c.name << ", tick " << i;
            if (i != 2) { // the clocks moved during this one
                EXPECT_EQ(clock.now_unix_ms() % 1'000, TICK_PHASE_MS) << c.name << ", tick " << i;
            }
        }
        // Once in phase, every wait is exactly the interval.
        for (size_t i = 4; i < clock.slept().size(); ++i)
            EXPECT_EQ(clock.slept()[i].count(), TICK_INTERVAL_MS) << c.name;
        EXPECT_TRUE(f.events_named(SYSTEM_STATE_CHANGED_EVENT).empty()) << c.name;
    }
}

TEST(ReminderTimers, ReminderDueOnAWholeSecondFiresWithinThePhase)
{
    for (int64_t start_into_second : { int64_t(0), int64_t(3), int64_t(420), int64_t(998) }) {
        testing::FakeClock clock(1'700'000'000'000 + start_into_second);
        TimersFixture f;
        Tick tick(f.fake.app, clock, f.execution);
        int64_t fire_at = 1'700'000'000'000 + 7'000;
        f.timers().schedule("evt", fire_at);
        while (f.events_named(REMINDER_DUE_EVENT).empty() && clock.now_unix_ms() < fire_at + 5'000)
            tick.run_once();
        ASSERT_EQ(f.events_named(REMINDER_DUE_EVENT).size(), 1u) << start_into_second;
        EXPECT_EQ(clock.now_unix_ms() - fire_at, TICK_PHASE_MS) << start_into_second;
    }
}

// The tick tells when the earliest pending timer is due within half a minute, once per due time, so
// that what the reminder will need is started ahead of it. Each case schedules, cancels or moves the
// wall clock before the given tick and names the (tick, due time) pairs told; times count from the start.
TEST(ReminderTimers, DueSoonIsToldOncePerDueTimeWithinHalfAMinute)
{
    struct Step {
        int before_tick;
        char const* id; // nullptr: the wall clock is set by `ms`
        int64_t ms; // the due time; for a cancel, -1
    };
    using Told = std::pair<int, int64_t>; // the tick, the due time
    struct Case {
        char const* name;
        std::vector<Step> steps;
        int ticks;
        std::vector<Told> told;
    };
    Case const cases[] {
        { "nothing pending", {}, 40, {} },
        { "far away", { { 1, "evt", 600'000 } }, 120, {} },
        { "when it comes within the window, not again", { { 1, "evt", 45'000 } }, 60, { { 15, 45'000 } } },
        { "scheduled inside the window: at the next tick", { { 1, "evt", 10'000 } }, 30, { { 1, 10'000 } } },
        { "two at the same time: once", { { 1, "a", 20'000 }, { 1, "b", 20'000 } }, 30, { { 1, 20'000 } } },
        { "the next reminder once the first fell due", { { 1, "a", 40'000 }, { 1, "b", 50'000 } }, 60,
            { { 10, 40'000 }, { 40, 50'000 } } },
        { "cancelled after it was told", { { 1, "evt", 20'000 }, { 5, "evt", -1 } }, 30, { { 1, 20'000 } } },
        { "snoozed after it was told: its new time", { { 1, "evt", 20'000 }, { 5, "evt", 90'000 } }, 100,
            { { 1, 20'000 }, { 60, 90'000 } } },
        // The earlier reminder takes what was started; the later one needs it again.
        { "an earlier one comes in", { { 1, "late", 25'000 }, { 4, "early", 10'000 } }, 30,
            { { 1, 25'000 }, { 4, 10'000 }, { 10, 25'000 } } },
        { "wall set back an hour after it was told", { { 1, "evt", 20'000 }, { 5, nullptr, -3'600'000 } }, 3'600,
            { { 1, 20'000 }, { 3'590, 20'000 } } },
    };
    for (auto const& c : cases) {
        TimersFixture f;
        int64_t start = f.now();
        int tick_number = 0;
        std::vector<Told> told;
        Tick tick(f.fake.app, f.clock, f.execution, [&](DueTimer const& soon) {
            told.push_back({ tick_number, soon.fire_at - start });
        });
        for (tick_number = 1; tick_number <= c.ticks; ++tick_number) {
            for (auto const& step : c.steps) {
                if (step.before_tick != tick_number)
                    continue;
                if (!step.id)
                    f.clock.step_wall(std::chrono::milliseconds(step.ms));
                else if (step.ms < 0)
                    f.timers().cancel(step.id);
                else
                    f.timers().schedule(step.id, start + step.ms);
            }
            tick.run_once();
        }
        EXPECT_EQ(told, c.told) << c.name;
    }
}

TEST(ReminderTimers, TickLoopRunsUntilStopped)
{
    TimersFixture f;
    int64_t fire_at = f.now() + 2 * 3'600'000;
    f.timers().schedule("in-two-hours", fire_at);
    std::jthread loop([&](std::stop_token stop) { tick_loop(f.fake.app, f.clock, f.execution, stop); });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (f.events_named(REMINDER_DUE_EVENT).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    loop.request_stop();
    loop.join();
    auto due = f.events_named(REMINDER_DUE_EVENT);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].payload, reminder_due_payload("in-two-hours", fire_at));
}

TEST(ReminderTimers, FiringCancelsTheWakeTimer)
{
    TimersFixture f;
    Tick tick(f.fake.app, f.clock, f.execution);
    f.timers().set_wake_timers_enabled(true);
    f.timers().schedule("evt", f.now() + 10'000);
    f.wake->clear_ops();
    for (int i = 0; i < 10; ++i)
        tick.run_once();
    EXPECT_EQ(f.wake->ops(), (std::vector<std::string> { "cancel 1", "close 1" }));
    EXPECT_TRUE(f.timers().wake_handles().empty());
}

TEST(ReminderTimers, FiringWithWakeTimersOffTouchesNoWakeTimer)
{
    TimersFixture f;
    Tick tick(f.fake.app, f.clock, f.execution);
    f.timers().schedule("evt", f.now());
    tick.run_once();
    EXPECT_TRUE(f.wake->ops().empty());
    EXPECT_EQ(f.journal.entries(), (std::vector<std::string> { "exec: reset_idle", "out: 🔔 Timer fired for evt" }));
}

}
}
