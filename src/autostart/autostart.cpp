#include "autostart/autostart.h"

#include "lib/log.h"

#include <cstdio>
#include <exception>

namespace chimewell {

namespace {

// The stored and the expected command match when they have the same length and the same bytes
// after folding A to Z to lower case.
bool same_command(std::string const& stored, std::string const& expected)
{
    if (stored.size() != expected.size())
        return false;
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < stored.size(); ++i) {
        if (fold(stored[i]) != fold(expected[i]))
            return false;
    }
    return true;
}

// The text as a quoted, escaped string literal, the way a debug rendering shows it.
std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (u < 0x20 || u == 0x7f) {
                char buffer[12];
                std::snprintf(buffer, sizeof buffer, "\\u{%x}", u);
                out += buffer;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

}

std::string_view autostart_state_text(AutostartState state)
{
    switch (state) {
    case AutostartState::Enabled:
        return "enabled";
    case AutostartState::Disabled:
        return "disabled";
    case AutostartState::DisabledByUser:
        return "disabledByUser";
    case AutostartState::DisabledByPolicy:
        return "disabledByPolicy";
    case AutostartState::EnabledByPolicy:
        return "enabledByPolicy";
    case AutostartState::Unavailable:
        return "unavailable";
    }
    return "unavailable";
}

std::string_view autostart_state_log_name(AutostartState state)
{
    switch (state) {
    case AutostartState::Enabled:
        return "Enabled";
    case AutostartState::Disabled:
        return "Disabled";
    case AutostartState::DisabledByUser:
        return "DisabledByUser";
    case AutostartState::DisabledByPolicy:
        return "DisabledByPolicy";
    case AutostartState::EnabledByPolicy:
        return "EnabledByPolicy";
    case AutostartState::Unavailable:
        return "Unavailable";
    }
    return "Unavailable";
}

Result<std::string> autostart_command(StartupEntry& entry) { return entry.expected_command(); }

AutostartState read_autostart_state(StartupEntry& entry)
{
    auto reading = entry.read();
    if (!reading.command)
        return AutostartState::Disabled;
    auto state = reading.disabled_by_user ? AutostartState::DisabledByUser : AutostartState::Enabled;

    // Repair an entry left pointing at an old location of the program. The user's own disable
    // stays as it is, and so does the state answered.
    auto expected = autostart_command(entry);
    if (expected && !same_command(*reading.command, *expected))
        (void)entry.write_command(*expected);
    return state;
}

Result<AutostartState> set_autostart(StartupEntry& entry, bool enabled)
{
    auto change = [&]() -> Result<void> {
        if (!enabled)
            return entry.remove();
        auto command = TRY(autostart_command(entry));
        return entry.write_command(command);
    };

    Result<AutostartState> outcome = AutostartState::Unavailable;
    if (auto changed = change(); changed) {
        // Switching on here also lifts a switch-off the user made in the desktop's settings.
        entry.clear_user_disable();
        outcome = read_autostart_state(entry);
    } else {
        outcome = changed.error();
    }
    log::line(std::string("🚀 Launch at startup ") + (enabled ? "on" : "off") + " → " + autostart_outcome_text(outcome));
    return outcome;
}

std::string autostart_outcome_text(Result<AutostartState> const& outcome)
{
    if (outcome)
        return "Ok(" + std::string(autostart_state_log_name(outcome.value())) + ")";
    return "Err(" + debug_quoted(outcome.error_message()) + ")";
}

Result<Json> autostart_state_command(App const& app, std::shared_ptr<StartupEntry> entry)
{
    if (!entry)
        return Json(autostart_state_text(AutostartState::Unavailable));
    try {
        auto state = app.runtime().block_on([entry] { return read_autostart_state(*entry); });
        return Json(autostart_state_text(state));
    } catch (std::exception const&) {
        // A failed background job answers "unavailable"; this command never fails.
        return Json(autostart_state_text(AutostartState::Unavailable));
    }
}

Result<Json> autostart_set_command(App const& app, std::shared_ptr<StartupEntry> entry, bool enabled)
{
    if (!entry)
        return make_error("launch at startup is not available in this build");
    try {
        auto outcome = TRY(app.runtime().block_on([entry, enabled] { return set_autostart(*entry, enabled); }));
        return Json(autostart_state_text(outcome));
    } catch (std::exception const& e) {
        return make_error(std::string("the launch-at-startup job failed: ") + e.what());
    }
}

void register_autostart_commands(CommandRouter& router, std::shared_ptr<StartupEntry> entry)
{
    router.set_body(
        "autostart_state", [entry](CommandCall const& call) { return autostart_state_command(call.app, entry); });
    router.set_body("autostart_set", [entry](CommandCall const& call) {
        return autostart_set_command(call.app, entry, call.args.boolean("enabled"));
    });
}

}
