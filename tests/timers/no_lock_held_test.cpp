// Lines and events leave the timers while none of their locks is held: every line written and every
// event sent here starts a probe on another thread that needs each lock in turn, and the probe must
// finish while the writer or sender is still waiting for it.

#include "awake/awake_holds.h"
#include "timers/power_watcher.h"
#include "timers/timers_fixture.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>

namespace chimewell {
namespace {

using namespace std::chrono_literals;

class ProbingShell : public testing::FakeShell {
public:
    std::function<void()> on_emit;
    Result<void> emit_to(std::string_view target, std::string_view event, Json const& payload) override
    {
        auto result = FakeShell::emit_to(target, event, payload);
        if (on_emit)
            on_emit();
        return result;
    }
};

thread_local bool t_probing = false;

class NoLockHeld : public ::testing::Test {
protected:
    NoLockHeld()
    {
        app.manage(std::make_shared<Timers>(wake, clock));
        app.manage(std::make_shared<AwakeHolds>());
        shell->on_emit = [this] { probe("emit"); };
        m_previous_sink = log::set_sink([this](log::Stream, std::string_view text) { probe(std::string(text)); });
    }
    ~NoLockHeld() override { log::set_sink(m_previous_sink); }

    // Needs every lock of Timers and AwakeHolds from another thread, within a bounded time.
    void probe(std::string const& what)
    {
        // A probe's own lines (a wake-timer warning) start no further probes.
        if (t_probing)
            return;
        ++probes;
        auto done = std::async(std::launch::async, [this] {
            t_probing = true;
            auto& timers = app.state<Timers>();
            timers.schedule("probe", clock.now_unix_ms() + 3'600'000); // fire_times, then wake
            timers.cancel("probe");
            (void)timers.accept_state_change(); // last_change
            app.state<AwakeHolds>().release("probe");
        });
        if (done.wait_for(5s) != std::future_status::ready) {
            stalled.push_back(what);
            // The probe finishes once the caller lets go of its lock; keep it until then.
            m_pending.push_back(std::move(done));
        }
    }

    testing::FakeClock clock;
    std::shared_ptr<testing::FakeWakeTimer> wake = std::make_shared<testing::FakeWakeTimer>();
    testing::FakeExecutionState execution;
    std::shared_ptr<ProbingShell> shell = std::make_shared<ProbingShell>();
    std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
    App app { shell, runtime };
    std::atomic<int> probes { 0 };
    std::vector<std::string> stalled;

private:
    log::Sink m_previous_sink;
    std::vector<std::future<void>> m_pending;
};

TEST_F(NoLockHeld, WhileWritingOrSending)
{
    auto& timers = app.state<Timers>();
    timers.set_wake_timers_enabled(true); // "⏰ Wake timers on"
    wake->fail_create = true;
    timers.schedule("warned", clock.now_unix_ms() + 600'000); // a warning line
    timers.set_wake_timers_enabled(true); // a warning and the line
    wake->fail_create = false;
    timers.schedule("due", clock.now_unix_ms());
    timers.schedule("soon", clock.now_unix_ms() + 20'000);

    Tick tick(
        app, clock, execution, [this](DueTimer const&) { probe("due soon"); },
        [this](int64_t) { probe("after tick"); });
    clock.advance(10'000ms);
    tick.run_once(); // a tick-gap report, a fired line and event, "soon" told as due soon

    KeepAwake keep_awake(app, clock, execution);
    take_keep_awake(app, "overlay-1", clock.now_unix_ms() + 60'000);
    keep_awake.pass(); // "☀️ Keep awake on (overlay open)"
    release_keep_awake(app, "overlay-1");
    keep_awake.pass(); // "☀️ Keep awake off"

    testing::FakePowerEvents source;
    source.script = { PowerEvent::TimeChange };
    source.before_each = [this] { clock.advance(5'000ms); };
    AppSlot slot;
    ASSERT_TRUE(slot.fill(app));
    run_power_watcher(slot, source); // a time-change report

    EXPECT_GE(probes.load(), 13);
    EXPECT_TRUE(stalled.empty()) << "a lock was held while writing or sending: " << stalled.front();
}

}
}
