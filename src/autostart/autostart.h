#pragma once
// Launch at startup: reads the startup entry together with the user's own disable mark, turns the
// entry on and off, repairs an entry that points at an old location of the program, and reports
// the result as an `AutostartState` through `autostart_state` and `autostart_set`.

#include "commands/commands.h"
#include "platform/startup_entry.h"

#include <string>
#include <string_view>

namespace chimewell {

enum class AutostartState { Enabled, Disabled, DisabledByUser, DisabledByPolicy, EnabledByPolicy, Unavailable };

// "enabled", "disabledByUser", … as the pages receive it.
std::string_view autostart_state_text(AutostartState state);
// `Enabled`, `DisabledByUser`, … as log lines show it.
std::string_view autostart_state_log_name(AutostartState state);

// The entry's command for this program, or why it cannot be had.
Result<std::string> autostart_command(StartupEntry& entry);

// Enabled, disabled or disabled by the user; never fails. A stale command is rewritten on the way.
AutostartState read_autostart_state(StartupEntry& entry);

// Turns the entry on or off and answers the state read afterwards; writes one log line.
Result<AutostartState> set_autostart(StartupEntry& entry, bool enabled);

// `Ok(Enabled)` or `Err("…")`: the outcome as the log line shows it.
std::string autostart_outcome_text(Result<AutostartState> const& outcome);

// The commands over the startup-entry port that start-up hands in; without one they answer
// "unavailable" and fail respectively.
Result<Json> autostart_state_command(App const& app, std::shared_ptr<StartupEntry> entry);
Result<Json> autostart_set_command(App const& app, std::shared_ptr<StartupEntry> entry, bool enabled);

void register_autostart_commands(CommandRouter& router, std::shared_ptr<StartupEntry> entry);

}
