#include "timers/timers.h"

#include "commands/commands.h"
#include "lib/log.h"
#include "lib/utf8_text.h"

namespace chimewell {

Timers::Timers(std::shared_ptr<WakeTimer> wake_port, Clock& clock)
    : m_clock(clock)
    , m_wake(std::move(wake_port))
{
}

void Timers::schedule(std::string const& id, int64_t fire_at)
{
    {
        std::lock_guard lock(m_fire_times_mutex);
        m_fire_times[id] = fire_at;
    }
    WarningLines warnings;
    {
        std::lock_guard lock(m_wake_mutex);
        arm_wake_timer(m_wake, id, fire_at, m_clock.now_unix_ms(), warnings);
    }
    write_warning_lines(warnings);
}

void Timers::cancel(std::string const& id)
{
    {
        std::lock_guard lock(m_fire_times_mutex);
        m_fire_times.erase(id);
    }
    std::lock_guard lock(m_wake_mutex);
    cancel_wake_timer(m_wake, id);
}

void Timers::cancel_all()
{
    {
        std::lock_guard lock(m_fire_times_mutex);
        m_fire_times.clear();
    }
    std::lock_guard lock(m_wake_mutex);
    cancel_all_wake_timers(m_wake);
}

void Timers::set_wake_timers_enabled(bool enabled)
{
    WarningLines warnings;
    {
        // The only place holding two locks: fire_times first, then wake.
        std::lock_guard fire_times_lock(m_fire_times_mutex);
        std::lock_guard wake_lock(m_wake_mutex);
        int64_t now = m_clock.now_unix_ms();
        m_wake.enabled = enabled;
        if (enabled) {
            for (auto const& [id, fire_at] : m_fire_times)
                arm_wake_timer(m_wake, id, fire_at, now, warnings);
        } else {
            cancel_all_wake_timers(m_wake);
        }
    }
    // Written after both locks are gone, so that a slow or re-entrant log sink cannot stall the tick.
    write_warning_lines(warnings);
    log::line(std::string("⏰ Wake timers ") + (enabled ? "on" : "off"));
}

std::vector<DueTimer> Timers::take_due(int64_t wall)
{
    std::lock_guard lock(m_fire_times_mutex);
    std::vector<DueTimer> due;
    for (auto const& [id, fire_at] : m_fire_times) {
        if (fire_at <= wall)
            due.push_back({ id, fire_at });
    }
    for (auto const& timer : due)
        m_fire_times.erase(timer.id);
    return due;
}

std::optional<DueTimer> Timers::next_timer() const
{
    std::lock_guard lock(m_fire_times_mutex);
    std::optional<DueTimer> next;
    for (auto const& [id, fire_at] : m_fire_times) {
        if (!next || fire_at < next->fire_at)
            next = DueTimer { id, fire_at };
    }
    return next;
}

bool Timers::is_pending(std::string const& id, int64_t fire_at) const
{
    std::lock_guard lock(m_fire_times_mutex);
    auto it = m_fire_times.find(id);
    return it != m_fire_times.end() && it->second == fire_at;
}

void Timers::cancel_wake_timer_of(DueTimer const& fired)
{
    std::lock_guard lock(m_wake_mutex);
    cancel_wake_timer_armed_for(m_wake, fired.id, fired.fire_at);
}

bool Timers::accept_state_change()
{
    // The tick thread and the power watcher both report changes: checking and remembering the instant under
    // one lock lets only one of two reports that arrive together through.
    std::lock_guard lock(m_last_change_mutex);
    auto now = m_clock.monotonic_now();
    if (m_last_change) {
        auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *m_last_change).count();
        if (whole_seconds < STATE_CHANGE_DEBOUNCE_S)
            return false;
    }
    m_last_change = now;
    return true;
}

std::map<std::string, int64_t> Timers::fire_times() const
{
    std::lock_guard lock(m_fire_times_mutex);
    return m_fire_times;
}

std::map<std::string, WakeTimerHandle> Timers::wake_handles() const
{
    std::lock_guard lock(m_wake_mutex);
    return m_wake.handles;
}

bool Timers::wake_timers_enabled() const
{
    std::lock_guard lock(m_wake_mutex);
    return m_wake.enabled;
}

Json reminder_due_payload(std::string const& id, int64_t fire_at)
{
    Json payload = Json::object();
    payload["id"] = id;
    payload["fireAt"] = fire_at;
    return payload;
}

Json system_state_payload(std::string_view reason, int64_t drift_ms)
{
    Json payload = Json::object();
    payload["reason"] = std::string(reason);
    payload["driftMs"] = drift_ms;
    return payload;
}

std::string_view first_characters(std::string_view text, size_t count)
{
    size_t at = 0;
    for (size_t seen = 0; seen < count && at < text.size(); ++seen)
        next_utf8_code_point(text, at);
    return text.substr(0, at);
}

void system_state_changed(App const& app, std::string_view reason, int64_t drift_ms)
{
    if (!app.state<Timers>().accept_state_change())
        return;
    log::line(
        "💤➡️ System state changed (" + std::string(reason) + ", drift " + std::to_string(drift_ms) + " ms)");
    (void)app.emit_to(PANEL_LABEL, SYSTEM_STATE_CHANGED_EVENT, system_state_payload(reason, drift_ms));
}

Tick::Tick(App app, Clock& clock, ExecutionState& execution_state, DueSoonHook due_soon, TickHook after_tick)
    : m_app(std::move(app))
    , m_clock(clock)
    , m_execution_state(execution_state)
    , m_due_soon(std::move(due_soon))
    , m_after_tick(std::move(after_tick))
    , m_last_wall(clock.now_unix_ms())
    , m_last_mono(clock.monotonic_now())
{
}

int64_t tick_wait_ms(int64_t wall)
{
    int64_t into_second = ((wall % TICK_INTERVAL_MS) + TICK_INTERVAL_MS) % TICK_INTERVAL_MS;
    int64_t wait = TICK_PHASE_MS - into_second;
    while (wait < TICK_INTERVAL_MS / 2)
        wait += TICK_INTERVAL_MS;
    return wait;
}

void Tick::run_once()
{
    m_clock.sleep_for(std::chrono::milliseconds(tick_wait_ms(m_clock.now_unix_ms())));
    int64_t wall = m_clock.now_unix_ms();
    auto mono = m_clock.monotonic_now();
    int64_t elapsed = wall - m_last_wall;

    // The gap test comes first, so a forward step of more than five seconds is always a gap.
    if (elapsed > TICK_GAP_MS) {
        system_state_changed(m_app, "tick-gap", elapsed - TICK_INTERVAL_MS);
    } else {
        int64_t mono_ms = mono < m_last_mono
            ? 0
            : std::chrono::duration_cast<std::chrono::milliseconds>(mono - m_last_mono).count();
        int64_t drift = elapsed - mono_ms;
        if (drift > CLOCK_JUMP_MS || drift < -CLOCK_JUMP_MS)
            system_state_changed(m_app, "clock-jump", drift);
    }

    auto& timers = m_app.state<Timers>();
    m_last_wall = wall;
    m_last_mono = mono;
    auto due = timers.take_due(wall);
    if (!due.empty()) {
        m_execution_state.reset_idle();
        for (auto const& timer : due) {
            timers.cancel_wake_timer_of(timer);
            log::line("🔔 Timer fired for " + std::string(first_characters(timer.id, FIRED_LINE_ID_CHARS)));
            (void)m_app.emit_to(PANEL_LABEL, REMINDER_DUE_EVENT, reminder_due_payload(timer.id, timer.fire_at));
        }
    }
    // After the firing: what a reminder due now needs comes first.
    tell_due_soon(wall);
    if (m_after_tick)
        m_after_tick(wall);
}

// Told once per due time. A reminder that fell due in between took what was started for it, so the
// due time after it is told even if it was told before; so is one that came near again after the wall
// clock went back.
void Tick::tell_due_soon(int64_t wall)
{
    if (!m_due_soon)
        return;
    auto next = m_app.state<Timers>().next_timer();
    if (!next || next->fire_at - wall > DUE_SOON_MS) {
        m_told_due_soon.reset();
        return;
    }
    if (m_told_due_soon == next->fire_at)
        return;
    m_told_due_soon = next->fire_at;
    m_due_soon(*next);
}

void tick_loop(App app, Clock& clock, ExecutionState& execution_state, std::stop_token stop, DueSoonHook due_soon,
    TickHook after_tick)
{
    Tick tick(std::move(app), clock, execution_state, std::move(due_soon), std::move(after_tick));
    while (!stop.stop_requested())
        tick.run_once();
}

}
