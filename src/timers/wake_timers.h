#pragma once
// Wake timers: one system timer per reminder timer, due shortly before it, that brings the machine out
// of sleep. Every operation here runs with the `wake` lock of `Timers` held by its caller.

#include "platform/wake_timer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace chimewell {

// How early a wake timer goes off before its reminder, and how far ahead it must at least lie.
inline constexpr int64_t WAKE_LEAD_MS = 60'000;
inline constexpr int64_t WAKE_MIN_AHEAD_MS = 5'000;

class WakeTimers {
public:
    explicit WakeTimers(std::shared_ptr<WakeTimer> port);
    // Cancels and closes every handle still held.
    ~WakeTimers();
    WakeTimers(WakeTimers const&) = delete;
    WakeTimers& operator=(WakeTimers const&) = delete;

    // Owns its handles: a handle leaves the map only by being cancelled and closed.
    std::map<std::string, WakeTimerHandle> handles;
    // The reminder due time that each handle of `handles` was armed for.
    std::map<std::string, int64_t> armed_for;
    bool enabled { false };
    // Whether the last wake timer tried could not be made. The system refuses every one for the same
    // reason (a missing capability, say), so its reason is told when that starts, not per reminder,
    // and the recovery is told when it ends.
    bool failing { false };
    WakeTimer& port() { return *m_port; }

private:
    std::shared_ptr<WakeTimer> m_port;
};

// Told once wake timers can be made again after they could not.
inline constexpr char const* WAKE_TIMERS_WORK_AGAIN = "⏰ Wake timers can be set again";

// Lines the operations want written; the caller writes them to standard error once it holds no lock.
using WarningLines = std::vector<std::string>;

// The wake time for a reminder due at `fire_at`, seen at `now`; none when the reminder is less than
// five seconds away.
std::optional<int64_t> wake_due_time(int64_t fire_at, int64_t now);

// Replaces the id's wake timer: the old one is always cancelled first, a new one is armed only when
// wake timers are enabled and the reminder is far enough ahead.
void arm_wake_timer(WakeTimers& wake, std::string const& id, int64_t fire_at, int64_t now, WarningLines& warnings);
void cancel_wake_timer(WakeTimers& wake, std::string const& id);
// Cancels the id's wake timer only when it was armed for a reminder due at `fire_at`: the tick's
// cancel after a timer fired must not take the wake timer of a schedule made meanwhile.
void cancel_wake_timer_armed_for(WakeTimers& wake, std::string const& id, int64_t fire_at);
void cancel_all_wake_timers(WakeTimers& wake);

void write_warning_lines(WarningLines const& warnings);

}
