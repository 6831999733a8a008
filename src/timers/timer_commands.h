#pragma once
// The page commands of reminder timing: timer_schedule, timer_cancel, timer_cancel_all,
// set_wake_timers_enabled, wake_timer_status and open_power_settings.

#include "commands/commands.h"
#include "lib/json.h"
#include "platform/power_status.h"

#include <memory>

namespace chimewell {

// The WakeTimerStatus record, keys in order: supported, ac, dc, hasBattery, modernStandby, and
// where the process's rights govern waking (Linux) wakeAlarm: {armable, reason, error, program}.
Json wake_timer_status(PowerStatus& power);

// The text of one reading of the power plan's wake-timer setting.
std::string_view wake_setting_text(uint32_t value);

void register_timer_commands(CommandRouter& router, std::shared_ptr<PowerStatus> power);

}
