#pragma once
// Port: what the machine says about its power: batteries, the kind of standby, the power plan's
// setting for wake timers, and a way to open the desktop's power settings.

#include "lib/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace chimewell {

struct PowerCapabilities {
    bool has_battery { false };
    // Always-on, always-connected standby (suspend-to-idle) is the machine's way of sleeping.
    bool modern_standby { false };
};

// The raw values of the active power plan's "allow wake timers" setting; an empty value could not
// be read.
struct WakeTimerSetting {
    std::optional<uint32_t> ac;
    std::optional<uint32_t> dc;
};

// Whether this process can arm a timer that wakes the machine, found by creating one.
struct WakeAlarmCheck {
    bool armable { false };
    // The system's reason when it cannot, for example "Operation not permitted".
    std::string error;
    // Why it cannot: "permission" (the process lacks the capability) or "unsupported" (no clock
    // that wakes the machine); empty when armable.
    std::string reason;
    // This program's own file, the one a capability would be granted to.
    std::string program;
};

class PowerStatus {
public:
    virtual ~PowerStatus() = default;

    // Empty where a power plan governs waking rather than the process's rights (Windows).
    virtual std::optional<WakeAlarmCheck> wake_alarm_check() { return std::nullopt; }

    virtual Result<PowerCapabilities> capabilities() = 0;
    // Fails when there is no active power plan to read from.
    virtual Result<WakeTimerSetting> wake_timer_setting() = 0;
    // Starts the system's power settings without waiting for them; the error is the system's text.
    virtual Result<void> open_power_settings() = 0;
};

// Where the Linux adapter reads from; the defaults are the machine's own.
struct LinuxPowerStatusOptions {
    std::filesystem::path sysfs_root { "/sys" };
    // Folders searched for a power-settings program, in order; empty means the folders of PATH.
    std::vector<std::filesystem::path> program_dirs;
    // The desktop's names as in XDG_CURRENT_DESKTOP (colon-separated); empty means read the variable.
    std::optional<std::string> current_desktop;
    // Creates and closes a wake alarm timer: 0, or the errno of the failure; empty means the real one.
    std::function<int()> try_wake_alarm;
};

// The adapter of this operating system.
std::shared_ptr<PowerStatus> make_power_status();

// The Linux adapter over a given sysfs tree and program folders (tests point these at fixtures).
std::shared_ptr<PowerStatus> make_power_status(LinuxPowerStatusOptions options);

}
