#include "awake/awake_holds.h"
#include "timers/timers_fixture.h"

#include <gtest/gtest.h>
#include <thread>

namespace chimewell {
namespace {

using namespace std::chrono_literals;

class KeepAwakeTest : public ::testing::Test {
protected:
    KeepAwakeTest()
    {
        fake.app.manage(std::make_shared<AwakeHolds>());
        execution.journal = [this](std::string const& call) { journal.add("exec: " + call); };
    }
    int64_t now() { return clock.now_unix_ms(); }
    // One second later, the next pass of the loop.
    void next_pass()
    {
        clock.advance(1s);
        loop.pass();
    }

    testing::FakeClock clock;
    testing::FakeExecutionState execution;
    testing::Journal journal;
    testing::FakeApp fake;
    KeepAwake loop { fake.app, clock, execution };
};

std::vector<std::string> const TURNED_ON { "exec: keep_awake on", "out: ☀️ Keep awake on (overlay open)" };
std::vector<std::string> const TURNED_OFF { "exec: keep_awake off", "out: ☀️ Keep awake off" };

TEST_F(KeepAwakeTest, OnWhenTheFirstHoldArrivesOffWhenItIsReleased)
{
    loop.pass();
    EXPECT_TRUE(journal.entries().empty()); // off at start: nothing to switch

    // An overlay for an event that began two minutes ago still holds until its deadline.
    take_keep_awake(fake.app, "overlay-1", now() + 60'000);
    next_pass();
    EXPECT_EQ(journal.entries(), TURNED_ON);
    for (int i = 0; i < 5; ++i)
        next_pass();
    EXPECT_EQ(journal.entries(), TURNED_ON); // only transitions

    journal.clear();
    release_keep_awake(fake.app, "overlay-1");
    next_pass();
    EXPECT_EQ(journal.entries(), TURNED_OFF);
    next_pass();
    EXPECT_EQ(journal.entries(), TURNED_OFF);
    EXPECT_FALSE(loop.active());
}

TEST_F(KeepAwakeTest, AHoldExpiresWhileItsWindowStays)
{
    take_keep_awake(fake.app, "overlay-1", now() + 2'000);
    loop.pass();
    EXPECT_TRUE(loop.active());
    journal.clear();
    next_pass(); // deadline one second ahead: still held
    EXPECT_TRUE(journal.entries().empty());
    next_pass(); // deadline reached: a deadline at `now` has passed
    EXPECT_EQ(journal.entries(), TURNED_OFF);
    EXPECT_TRUE(fake.app.state<AwakeHolds>().holds().empty());
}

TEST_F(KeepAwakeTest, TwoHoldsAndOneReleaseStayOn)
{
    take_keep_awake(fake.app, "overlay-1", now() + 60'000);
    take_keep_awake(fake.app, "overlay-2", now() + 60'000);
    next_pass();
    journal.clear();
    release_keep_awake(fake.app, "overlay-1");
    next_pass();
    EXPECT_TRUE(journal.entries().empty());
    release_keep_awake(fake.app, "overlay-2");
    next_pass();
    EXPECT_EQ(journal.entries(), TURNED_OFF);
}

TEST_F(KeepAwakeTest, HoldTakenAndReleasedBetweenPassesIsNeverSeen)
{
    loop.pass();
    take_keep_awake(fake.app, "overlay-1", now() + 60'000);
    release_keep_awake(fake.app, "overlay-1");
    release_keep_awake(fake.app, "overlay-never-held");
    next_pass();
    EXPECT_TRUE(journal.entries().empty());
    EXPECT_TRUE(execution.calls().empty());
}

TEST_F(KeepAwakeTest, TakingAgainReplacesTheWindowsDeadline)
{
    take_keep_awake(fake.app, "overlay-1", now() + 1'000);
    take_keep_awake(fake.app, "overlay-1", now() + 10'000);
    EXPECT_EQ(
        fake.app.state<AwakeHolds>().holds(), (std::map<std::string, int64_t> { { "overlay-1", now() + 10'000 } }));
    loop.pass();
    for (int i = 0; i < 5; ++i)
        next_pass();
    EXPECT_EQ(journal.entries(), TURNED_ON);
}

TEST_F(KeepAwakeTest, LoopPassesAtOnceAndRunsUntilStopped)
{
    take_keep_awake(fake.app, "overlay-1", now() + 30'000);
    std::jthread thread([&](std::stop_token stop) { keep_awake_loop(fake.app, clock, execution, stop); });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (journal.entries().size() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    thread.request_stop();
    thread.join();
    std::vector<std::string> want = TURNED_ON;
    want.insert(want.end(), TURNED_OFF.begin(), TURNED_OFF.end());
    EXPECT_EQ(journal.entries(), want);
}

// On this fake clock a loop that kept sleeping while idle would race the clock ahead at once; the
// idle loop must instead wait for the next hold, whose deadline is then still ahead of the clock.
TEST_F(KeepAwakeTest, IdleLoopWaitsForTheNextHoldInsteadOfPassingEverySecond)
{
    auto wait_for_entries = [this](size_t count) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (journal.entries().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    };
    std::jthread thread([&](std::stop_token stop) { keep_awake_loop(fake.app, clock, execution, stop); });
    take_keep_awake(fake.app, "overlay-1", now() + 3'000);
    wait_for_entries(4);
    // The loop has switched off and waits; the clock stands where the last pass left it.
    auto switched_off_at = now();
    take_keep_awake(fake.app, "overlay-2", switched_off_at + 3'000);
    wait_for_entries(8);
    // Three passes a second apart saw the second hold (on, held, expired), and then nothing ran.
    EXPECT_EQ(now(), switched_off_at + 3'000);
    thread.request_stop();
    thread.join();
    std::vector<std::string> want;
    for (int i = 0; i < 2; ++i) {
        want.insert(want.end(), TURNED_ON.begin(), TURNED_ON.end());
        want.insert(want.end(), TURNED_OFF.begin(), TURNED_OFF.end());
    }
    EXPECT_EQ(journal.entries(), want);
}

}
}
