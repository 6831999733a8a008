#include "timers/power_watcher.h"
#include "timers/timers_fixture.h"

#include <gtest/gtest.h>

namespace chimewell {
namespace {

using namespace std::chrono_literals;

TEST(PowerWatcher, ReportsResumeAndTimeChangeWithDriftZero)
{
    testing::TimersFixture f;
    AppSlot slot;
    ASSERT_TRUE(slot.fill(f.fake.app));
    testing::FakePowerEvents source;
    source.script = { PowerEvent::Resume, PowerEvent::TimeChange };
    source.before_each = [&] { f.clock.advance(5s); };
    run_power_watcher(slot, source);

    auto reports = f.events_named(SYSTEM_STATE_CHANGED_EVENT);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].payload.dump(), R"({"reason":"resume","driftMs":0})");
    EXPECT_EQ(reports[1].payload.dump(), R"({"reason":"time-change","driftMs":0})");
    EXPECT_EQ(f.journal.entries(),
        (std::vector<std::string> { "out: 🔌 Power watcher running",
            "out: 💤➡️ System state changed (resume, drift 0 ms)",
            "out: 💤➡️ System state changed (time-change, drift 0 ms)" }));
}

TEST(PowerWatcher, TwoResumeNoticesWithinThreeSecondsAreOneReport)
{
    testing::TimersFixture f;
    AppSlot slot;
    ASSERT_TRUE(slot.fill(f.fake.app));
    testing::FakePowerEvents source;
    source.script = { PowerEvent::Resume, PowerEvent::Resume };
    source.before_each = [&] { f.clock.advance(1s); };
    run_power_watcher(slot, source);
    EXPECT_EQ(f.events_named(SYSTEM_STATE_CHANGED_EVENT).size(), 1u);
}

TEST(PowerWatcher, ReportsNothingWhileTheSlotIsEmpty)
{
    testing::TimersFixture f;
    AppSlot slot;
    testing::FakePowerEvents source;
    source.script = { PowerEvent::Resume, PowerEvent::TimeChange };
    run_power_watcher(slot, source);
    EXPECT_TRUE(source.ran);
    EXPECT_TRUE(f.events().empty());
}

TEST(PowerWatcher, WatchesThatCannotBeSetUpAreWarnedAbout)
{
    struct Case {
        PowerEvents::Watches opened;
        std::vector<std::string> lines;
        bool runs;
    };
    Case const cases[] {
        { { false, { "timerfd_create failed", "g_bus_get_sync failed" } },
            { "err: ⚠️ Power watcher: timerfd_create failed", "err: ⚠️ Power watcher: g_bus_get_sync failed" },
            false },
        { { true, { "g_bus_get_sync failed" } },
            { "err: ⚠️ Power watcher: g_bus_get_sync failed", "out: 🔌 Power watcher running" }, true },
    };
    for (auto const& c : cases) {
        testing::TimersFixture f;
        AppSlot slot;
        ASSERT_TRUE(slot.fill(f.fake.app));
        testing::FakePowerEvents source;
        source.watches = c.opened;
        run_power_watcher(slot, source);
        EXPECT_EQ(f.journal.entries(), c.lines);
        EXPECT_EQ(source.ran, c.runs);
    }
}

TEST(PowerWatcher, TheSlotIsFilledOnceAndKeepsItsFirstHandle)
{
    testing::FakeApp first;
    testing::FakeApp second;
    first.app.manage(std::make_shared<int>(1));
    second.app.manage(std::make_shared<int>(2));
    AppSlot slot;
    EXPECT_FALSE(slot.get().has_value());
    EXPECT_TRUE(slot.fill(first.app));
    EXPECT_FALSE(slot.fill(second.app));
    ASSERT_TRUE(slot.get().has_value());
    EXPECT_EQ(slot.get()->state<int>(), 1);
}

}
}
