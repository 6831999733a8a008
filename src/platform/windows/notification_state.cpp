// The shell's user-notification state, and who owns the foreground window.
#include "platform/notification_state.h"

#include <windows.h>
#include <shellapi.h>

namespace chimewell {

namespace {

class Win32NotificationState final : public NotificationState {
public:
    // Returns the shell's state as its plain number, or nullopt when the query fails.
    std::optional<int> query_state() override
    {
        QUERY_USER_NOTIFICATION_STATE state {};
        if (FAILED(SHQueryUserNotificationState(&state)))
            return std::nullopt;
        return int(state);
    }

    // Gives the id of the process that owns the foreground window, or nullopt when there is no
    // foreground window or no owner is found.
    std::optional<uint32_t> foreground_process_id() override
    {
        HWND window = GetForegroundWindow();
        if (!window)
            return std::nullopt;
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == 0)
            return std::nullopt;
        return uint32_t(process);
    }

    uint32_t current_process_id() override { return uint32_t(GetCurrentProcessId()); }
};

}

std::shared_ptr<NotificationState> make_notification_state() { return std::make_shared<Win32NotificationState>(); }

}
