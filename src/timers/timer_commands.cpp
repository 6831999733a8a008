#include "timers/timer_commands.h"

#include "timers/timers.h"

namespace chimewell {

std::string_view wake_setting_text(uint32_t value)
{
    switch (value) {
    case 0:
        return "disabled";
    case 1:
        return "enabled";
    case 2:
        return "importantOnly";
    default:
        return "unknown";
    }
}

Json wake_timer_status(PowerStatus& power)
{
    auto capabilities = power.capabilities();
    auto setting = power.wake_timer_setting();

    auto reading = [&](std::optional<uint32_t> WakeTimerSetting::*field) -> Json {
        if (!setting || !(setting.value().*field))
            return nullptr;
        return std::string(wake_setting_text(*(setting.value().*field)));
    };
    Json ac = reading(&WakeTimerSetting::ac);
    Json dc = reading(&WakeTimerSetting::dc);

    Json status = Json::object();
    status["supported"] = !ac.is_null() || !dc.is_null();
    status["ac"] = std::move(ac);
    status["dc"] = std::move(dc);
    status["hasBattery"] = capabilities ? Json(capabilities->has_battery) : Json(nullptr);
    status["modernStandby"] = capabilities && capabilities->modern_standby;
    if (auto alarm = power.wake_alarm_check()) {
        Json check = Json::object();
        check["armable"] = alarm->armable;
        check["reason"] = alarm->reason.empty() ? Json(nullptr) : Json(alarm->reason);
        check["error"] = alarm->error.empty() ? Json(nullptr) : Json(alarm->error);
        check["program"] = alarm->program;
        status["wakeAlarm"] = std::move(check);
    }
    return status;
}

void register_timer_commands(CommandRouter& router, std::shared_ptr<PowerStatus> power)
{
    router.set_body("timer_schedule", [](CommandCall const& call) -> Result<Json> {
        call.app.state<Timers>().schedule(call.args.text("id"), call.args.int64("fireAt"));
        return Json(nullptr);
    });
    router.set_body("timer_cancel", [](CommandCall const& call) -> Result<Json> {
        call.app.state<Timers>().cancel(call.args.text("id"));
        return Json(nullptr);
    });
    router.set_body("timer_cancel_all", [](CommandCall const& call) -> Result<Json> {
        call.app.state<Timers>().cancel_all();
        return Json(nullptr);
    });
    router.set_body("set_wake_timers_enabled", [](CommandCall const& call) -> Result<Json> {
        call.app.state<Timers>().set_wake_timers_enabled(call.args.boolean("enabled"));
        return Json(nullptr);
    });
    router.set_body(
        "wake_timer_status", [power](CommandCall const&) -> Result<Json> { return wake_timer_status(*power); });
    router.set_body("open_power_settings", [power](CommandCall const&) -> Result<Json> {
        TRY(power->open_power_settings());
        return Json(nullptr);
    });
}

}
