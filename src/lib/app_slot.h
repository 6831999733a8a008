#pragma once
// The process-wide application-handle slot: filled once by set-up, never cleared, and read by the
// power watcher's window procedure, which has no other way to reach the application.

#include "shell/app.h"

#include <mutex>
#include <optional>

namespace chimewell {

class AppHandleSlot {
public:
    // Stores `app` when the slot is empty and answers true; otherwise keeps the first value and
    // answers false.
    bool try_fill(App app)
    {
        std::lock_guard lock(m_mutex);
        if (m_app)
            return false;
        m_app = std::move(app);
        return true;
    }
    std::optional<App> get() const
    {
        std::lock_guard lock(m_mutex);
        return m_app;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<App> m_app;
};

// The one slot of the process.
AppHandleSlot& app_handle_slot();

}
