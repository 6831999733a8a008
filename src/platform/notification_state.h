#pragma once
// Port: whether the user can be interrupted now, in the terms of the Windows shell's
// user-notification states, plus who owns the foreground window.

#include <cstdint>
#include <memory>
#include <optional>

namespace chimewell {

// The Windows shell's numbering, which the core maps to its names.
enum class ShellNotificationState : int {
    NotPresent = 1,
    Busy = 2,
    RunningD3DFullScreen = 3,
    PresentationMode = 4,
    AcceptsNotifications = 5,
    QuietTime = 6,
    App = 7,
};

class NotificationState {
public:
    virtual ~NotificationState() = default;
    // The state as a number (1 to 7 are the known ones); none when it cannot be told.
    virtual std::optional<int> query_state() = 0;
    // The process that owns the foreground window; none (or 0) when there is none or it is unknown.
    virtual std::optional<uint32_t> foreground_process_id() = 0;
    virtual uint32_t current_process_id() = 0;
};

// What the desktop says, each none when it cannot be told.
struct DesktopSignals {
    std::optional<bool> screen_locked;
    std::optional<bool> active_window_fullscreen;
    std::optional<bool> do_not_disturb;
};
// Locked → not present; a full-screen active window → busy; do-not-disturb → quiet time; none of
// them → accepts notifications; none when the desktop could not tell.
std::optional<int> shell_state_from_signals(DesktopSignals const& signals);

std::shared_ptr<NotificationState> make_notification_state();

}
