#include "timers/wake_timers.h"

#include "lib/log.h"

#include <optional>
#include <utility>

namespace chimewell {

WakeTimers::WakeTimers(std::shared_ptr<WakeTimer> port)
    : m_port(std::move(port))
{
}

WakeTimers::~WakeTimers() { cancel_all_wake_timers(*this); }

std::optional<int64_t> wake_due_time(int64_t fire_at, int64_t now)
{
    // The page may send any 64-bit due time; one too early to have a lead simply gets none.
    int64_t lead = 0;
    bool has_lead = !__builtin_sub_overflow(fire_at, WAKE_LEAD_MS, &lead);
    int64_t earliest = now + WAKE_MIN_AHEAD_MS;
    if (has_lead && lead >= earliest)
        return lead;
    if (fire_at >= earliest)
        return fire_at;
    return std::nullopt;
}

namespace {

// A failure is told only when it follows a wake timer that worked (or none tried yet).
void note_failure(WakeTimers& wake, std::string const& text, WarningLines& warnings)
{
    if (!std::exchange(wake.failing, true))
        warnings.push_back("⚠️ " + text);
}

}

void arm_wake_timer(WakeTimers& wake, std::string const& id, int64_t fire_at, int64_t now, WarningLines& warnings)
{
    cancel_wake_timer(wake, id);
    if (!wake.enabled)
        return;
    auto due = wake_due_time(fire_at, now);
    if (!due)
        return;
    auto handle = wake.port().create();
    if (!handle) {
        note_failure(wake, handle.error_message(), warnings);
        return;
    }
    auto set = wake.port().set(*handle, *due);
    if (!set) {
        note_failure(wake, set.error_message(), warnings);
        wake.port().close(*handle);
        return;
    }
    if (std::exchange(wake.failing, false))
        warnings.push_back(WAKE_TIMERS_WORK_AGAIN);
    wake.handles[id] = *handle;
    wake.armed_for[id] = fire_at;
}

void cancel_wake_timer(WakeTimers& wake, std::string const& id)
{
    auto it = wake.handles.find(id);
    if (it == wake.handles.end())
        return;
    auto handle = it->second;
    wake.handles.erase(it);
    wake.armed_for.erase(id);
    wake.port().cancel(handle);
    wake.port().close(handle);
}

void cancel_wake_timer_armed_for(WakeTimers& wake, std::string const& id, int64_t fire_at)
{
    auto armed = wake.armed_for.find(id);
    if (armed != wake.armed_for.end() && armed->second == fire_at)
        cancel_wake_timer(wake, id);
}

void cancel_all_wake_timers(WakeTimers& wake)
{
    auto handles = std::move(wake.handles);
    wake.handles.clear();
    wake.armed_for.clear();
    for (auto const& [id, handle] : handles) {
        wake.port().cancel(handle);
        wake.port().close(handle);
    }
}

void write_warning_lines(WarningLines const& warnings)
{
    for (auto const& text : warnings)
        log::error_line(text);
}

}
