#include "awake/awake_holds.h"

#include "lib/log.h"

#include <chrono>
#include <iterator>

namespace chimewell {

void AwakeHolds::take(std::string const& label, int64_t deadline)
{
    {
        std::lock_guard lock(m_mutex);
        m_holds[label] = deadline;
    }
    m_taken.notify_all();
}

void AwakeHolds::wait_for_a_hold(std::stop_token stop) const
{
    std::unique_lock lock(m_mutex);
    m_taken.wait(lock, stop, [this] { return !m_holds.empty(); });
}

void AwakeHolds::release(std::string const& label)
{
    std::lock_guard lock(m_mutex);
    m_holds.erase(label);
}

bool AwakeHolds::drop_expired(int64_t now)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_holds, [now](auto const& hold) { return hold.second <= now; });
    return !m_holds.empty();
}

std::map<std::string, int64_t> AwakeHolds::holds() const
{
    std::lock_guard lock(m_mutex);
    return m_holds;
}

void take_keep_awake(App const& app, std::string const& label, int64_t deadline_unix_ms)
{
    app.state<AwakeHolds>().take(label, deadline_unix_ms);
}

void release_keep_awake(App const& app, std::string const& label) { app.state<AwakeHolds>().release(label); }

KeepAwake::KeepAwake(App app, Clock& clock, ExecutionState& execution_state)
    : m_app(std::move(app))
    , m_clock(clock)
    , m_execution_state(execution_state)
{
}

void KeepAwake::pass()
{
    bool wanted = m_app.state<AwakeHolds>().drop_expired(m_clock.now_unix_ms());
    if (wanted != m_active)
        switch_to(wanted);
}

void KeepAwake::switch_to(bool on)
{
    m_execution_state.keep_awake(on);
    log::line(std::string("☀️ Keep awake ") + (on ? "on (overlay open)" : "off"));
    m_active = on;
}

void keep_awake_loop(App app, Clock& clock, ExecutionState& execution_state, std::stop_token stop)
{
    KeepAwake keep_awake(app, clock, execution_state);
    while (!stop.stop_requested()) {
        keep_awake.pass();
        // Idle, this thread wakes only for a new hold, not once a second. The pass that sees the
        // hold still comes a full interval after it was taken, so a hold taken and released in
        // between is never seen, as before.
        if (!keep_awake.active()) {
            app.state<AwakeHolds>().wait_for_a_hold(stop);
            if (stop.stop_requested())
                return;
        }
        clock.sleep_for(std::chrono::milliseconds(KEEP_AWAKE_INTERVAL_MS));
    }
}

}
