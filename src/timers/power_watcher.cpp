#include "timers/power_watcher.h"

#include "lib/log.h"
#include "timers/timers.h"

namespace chimewell {

bool AppSlot::fill(App const& app)
{
    std::lock_guard lock(m_mutex);
    if (m_app)
        return false;
    m_app = app;
    return true;
}

std::optional<App> AppSlot::get() const
{
    std::lock_guard lock(m_mutex);
    return m_app;
}

AppSlot& application_slot()
{
    static AppSlot slot;
    return slot;
}

void run_power_watcher(AppSlot const& slot, PowerEvents& source)
{
    auto opened = source.open();
    for (auto const& failure : opened.failures)
        log::error_line("⚠️ Power watcher: " + failure);
    if (!opened.watching)
        return;
    log::line("🔌 Power watcher running");
    source.run([&slot](PowerEvent event) {
        auto app = slot.get();
        if (!app)
            return;
        system_state_changed(*app, event == PowerEvent::Resume ? "resume" : "time-change", 0);
    });
}

}
