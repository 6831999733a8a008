#pragma once
// Reminder timers: one-shot timers by id that the tick fires as "reminder-due", the wake timers that
// go with them, and the debounced report of sleep gaps, clock jumps, resume and clock changes.

#include "desktop/app.h"
#include "lib/clock.h"
#include "lib/json.h"
#include "platform/execution_state.h"
#include "platform/wake_timer.h"
#include "timers/wake_timers.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace chimewell {

// A tick later than this by the wall clock is a gap; 6000 ms itself is not.
inline constexpr int64_t TICK_GAP_MS = 6'000;
// A wall clock that moved this much more or less than the monotonic clock jumped; 5000 ms is not.
inline constexpr int64_t CLOCK_JUMP_MS = 5'000;
inline constexpr int64_t TICK_INTERVAL_MS = 1'000;
// Reminders fall due on whole seconds, so the tick runs this long after each whole second of the wall
// clock: a reminder is seen a few milliseconds after it is due instead of up to a second later.
inline constexpr int64_t TICK_PHASE_MS = 5;

// A pending timer due within this long is due soon: the tick says so once, so that what a reminder will
// need can be started ahead of it.
inline constexpr int64_t DUE_SOON_MS = 30'000;

// How long the tick sleeps when the wall clock reads `wall`: until the next whole second plus the phase,
// never less than half the interval (one tick a second on average, none doubled after a clock change).
int64_t tick_wait_ms(int64_t wall);
// System-state changes within this many whole seconds of the last accepted one are dropped.
inline constexpr int64_t STATE_CHANGE_DEBOUNCE_S = 3;
// The "Timer fired" line shows at most this many characters of the id.
inline constexpr size_t FIRED_LINE_ID_CHARS = 16;

inline constexpr std::string_view REMINDER_DUE_EVENT = "reminder-due";
inline constexpr std::string_view SYSTEM_STATE_CHANGED_EVENT = "system-state-changed";

struct DueTimer {
    std::string id;
    int64_t fire_at;
};

// The shared state object. Its three parts have a lock each. Only set_wake_timers_enabled holds two
// at once, and it takes fire_times before wake; nothing takes them in the other order. No lock is
// held while a line is written or an event is sent.
class Timers {
public:
    explicit Timers(std::shared_ptr<WakeTimer> wake_port, Clock& clock = SystemClock::instance());

    // The bodies of timer_schedule, timer_cancel, timer_cancel_all and set_wake_timers_enabled.
    void schedule(std::string const& id, int64_t fire_at);
    void cancel(std::string const& id);
    void cancel_all();
    void set_wake_timers_enabled(bool enabled);

    // For the tick: removes and returns every timer due at `wall`, collected before any is removed.
    std::vector<DueTimer> take_due(int64_t wall);
    // The pending timer due first (of those due at the same time, the least id), if any.
    std::optional<DueTimer> next_timer() const;
    // Whether the timer `id` is pending with this due time.
    bool is_pending(std::string const& id, int64_t fire_at) const;
    // The fired timer's wake timer, unless the id was scheduled again since it was taken.
    void cancel_wake_timer_of(DueTimer const& fired);

    // For system_state_changed: true when a change is accepted now, and then remembers the instant.
    bool accept_state_change();

    Clock& clock() { return m_clock; }

    // Copies for inspection.
    std::map<std::string, int64_t> fire_times() const;
    std::map<std::string, WakeTimerHandle> wake_handles() const;
    bool wake_timers_enabled() const;

private:
    Clock& m_clock;

    mutable std::mutex m_wake_mutex;
    WakeTimers m_wake;

    mutable std::mutex m_fire_times_mutex;
    std::map<std::string, int64_t> m_fire_times;

    std::mutex m_last_change_mutex;
    std::optional<MonotonicInstant> m_last_change;
};

Json reminder_due_payload(std::string const& id, int64_t fire_at);
Json system_state_payload(std::string_view reason, int64_t drift_ms);

// The first `count` characters (Unicode scalar values of UTF-8 text), never cutting one apart.
std::string_view first_characters(std::string_view text, size_t count);

// Reports a change of the system's state ("tick-gap", "clock-jump", "resume", "time-change") to the
// panel unless another change was accepted less than three seconds ago.
void system_state_changed(App const& app, std::string_view reason, int64_t drift_ms);

// Called on the tick thread, with no lock held, with the earliest pending timer once it is due soon.
// It should only start work elsewhere and return.
using DueSoonHook = std::function<void(DueTimer const& soon)>;
// Called on the tick thread at the end of every tick, with no lock held, with the wall clock the tick read.
using TickHook = std::function<void(int64_t wall)>;

// The tick: once a second, just after the wall clock's whole second, it checks the clocks and fires
// every due timer. Construction takes the first readings; each run_once sleeps about a second
// (tick_wait_ms) and then checks.
class Tick {
public:
    Tick(App app, Clock& clock, ExecutionState& execution_state, DueSoonHook due_soon = {}, TickHook after_tick = {});
    void run_once();

private:
    void tell_due_soon(int64_t wall);

    App m_app;
    Clock& m_clock;
    ExecutionState& m_execution_state;
    DueSoonHook m_due_soon;
    TickHook m_after_tick;
    int64_t m_last_wall;
    MonotonicInstant m_last_mono;
    // The due time last told as due soon, while it stays the earliest one within the window.
    std::optional<int64_t> m_told_due_soon;
};

// The body of the tick thread. Runs until the process ends or `stop` is requested.
void tick_loop(App app, Clock& clock, ExecutionState& execution_state, std::stop_token stop = {},
    DueSoonHook due_soon = {}, TickHook after_tick = {});

}
