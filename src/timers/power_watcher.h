#pragma once
// The power watcher: reports the system's resume and clock-change notices as "resume" and
// "time-change" through system_state_changed, sharing the tick's debounce.

#include "desktop/app.h"
#include "platform/power_events.h"

#include <mutex>
#include <optional>

namespace chimewell {

// A once-only cell for the application handle. The set-up step fills the process-wide one; the power
// watcher reaches the application only through it.
class AppSlot {
public:
    // Stores the handle when the slot is empty and answers true; a filled slot keeps its first value
    // and answers false.
    bool fill(App const& app);
    std::optional<App> get() const;

private:
    mutable std::mutex m_mutex;
    std::optional<App> m_app;
};

// The process-wide application-handle slot. The set-up step starts the watcher only when its own
// store filled the slot.
AppSlot& application_slot();

// The body of the power-watcher thread: watches the system's notices until the source ends.
// "🔌 Power watcher running" when at least one watch is up; a warning on standard error for each
// watch that could not be set up. Notices that come while the slot is empty are ignored.
void run_power_watcher(AppSlot const& slot, PowerEvents& source);

}
