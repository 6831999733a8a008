#include "timers/timer_commands.h"
#include "timers/timers_fixture.h"

#include <gtest/gtest.h>

namespace chimewell {
namespace {

struct Answer {
    bool ok { false };
    Json value;
};

class TimerCommands : public ::testing::Test {
protected:
    TimerCommands() { register_timer_commands(router, power); }

    // Every command here is synchronous, so the answer is there when invoke_handler returns.
    Answer call(std::string command, Json args = Json::object())
    {
        Answer answer;
        auto responder = std::make_shared<Responder>([&](bool ok, Json value) { answer = { ok, std::move(value) }; });
        EXPECT_TRUE(router.invoke_handler({ std::move(command), std::move(args), false, "panel", responder }));
        return answer;
    }

    testing::TimersFixture f;
    std::shared_ptr<testing::FakePowerStatus> power = std::make_shared<testing::FakePowerStatus>();
    CommandRouter router { f.fake.app };
};

TEST_F(TimerCommands, TimerCommandsAnswerNull)
{
    int64_t fire_at = f.now() + 600'000;
    auto scheduled = call("timer_schedule", { { "id", "evt" }, { "fireAt", fire_at } });
    EXPECT_TRUE(scheduled.ok);
    EXPECT_TRUE(scheduled.value.is_null());
    EXPECT_EQ(f.timers().fire_times(), (std::map<std::string, int64_t> { { "evt", fire_at } }));

    f.wake->fail_create = true; // wake-timer failures never reach the page
    EXPECT_TRUE(call("set_wake_timers_enabled", { { "enabled", true } }).value.is_null());
    EXPECT_TRUE(f.timers().wake_timers_enabled());
    EXPECT_TRUE(call("timer_cancel", { { "id", "unknown" } }).ok);
    EXPECT_TRUE(call("timer_cancel", { { "id", "evt" } }).ok);
    EXPECT_TRUE(call("timer_cancel_all").ok);
    EXPECT_TRUE(f.timers().fire_times().empty());
}

TEST_F(TimerCommands, BadArgumentsChangeNothing)
{
    auto answer = call("timer_schedule", { { "id", "evt" }, { "fireAt", 1.5 } });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value,
        "invalid args `fireAt` for command `timer_schedule`: invalid type: floating point `1.5`, "
        "expected i64");
    EXPECT_TRUE(f.timers().fire_times().empty());
}

TEST_F(TimerCommands, WakeTimerStatusRecord)
{
    struct Case {
        char const* name;
        Result<PowerCapabilities> capabilities;
        Result<WakeTimerSetting> setting;
        char const* want;
    };
    Case const cases[] {
        { "desktop without a power plan", PowerCapabilities { false, false }, make_error("none"),
            R"({"supported":false,"ac":null,"dc":null,"hasBattery":false,"modernStandby":false})" },
        { "laptop with suspend-to-idle", PowerCapabilities { true, true }, make_error("none"),
            R"({"supported":false,"ac":null,"dc":null,"hasBattery":true,"modernStandby":true})" },
        { "capabilities unreadable", make_error("EACCES"), make_error("none"),
            R"({"supported":false,"ac":null,"dc":null,"hasBattery":null,"modernStandby":false})" },
        { "important wake timers only", PowerCapabilities {}, WakeTimerSetting { 2, 1 },
            R"({"supported":true,"ac":"importantOnly","dc":"enabled","hasBattery":false,"modernStandby":false})" },
        { "one reading failed", PowerCapabilities {}, WakeTimerSetting { std::nullopt, 0 },
            R"({"supported":true,"ac":null,"dc":"disabled","hasBattery":false,"modernStandby":false})" },
        { "an unknown value", PowerCapabilities {}, WakeTimerSetting { 7, std::nullopt },
            R"({"supported":true,"ac":"unknown","dc":null,"hasBattery":false,"modernStandby":false})" },
        { "both readings failed", PowerCapabilities {}, WakeTimerSetting {},
            R"({"supported":false,"ac":null,"dc":null,"hasBattery":false,"modernStandby":false})" },
    };
    for (auto const& c : cases) {
        power->capabilities_result = c.capabilities;
        power->setting_result = c.setting;
        auto answer = call("wake_timer_status");
        EXPECT_TRUE(answer.ok) << c.name;
        EXPECT_EQ(answer.value.dump(), c.want) << c.name;
    }
}

TEST_F(TimerCommands, WakeStatusCarriesTheWakeAlarmCheckWhereThereIsOne)
{
    power->alarm_result = WakeAlarmCheck { false, "Operation not permitted", "permission", "/usr/bin/chimewell" };
    EXPECT_EQ(call("wake_timer_status").value.dump(),
        R"({"supported":false,"ac":null,"dc":null,"hasBattery":false,"modernStandby":false,)"
        R"("wakeAlarm":{"armable":false,"reason":"permission","error":"Operation not permitted","program":"/usr/bin/chimewell"}})");

    power->alarm_result = WakeAlarmCheck { true, "", "", "/opt/chimewell/chimewell" };
    EXPECT_EQ(call("wake_timer_status").value["wakeAlarm"].dump(),
        R"({"armable":true,"reason":null,"error":null,"program":"/opt/chimewell/chimewell"})");
}

TEST_F(TimerCommands, OpenPowerSettingsAnswersTheFailureText)
{
    auto opened = call("open_power_settings");
    EXPECT_TRUE(opened.ok);
    EXPECT_TRUE(opened.value.is_null());

    power->open_result = make_error("gnome-control-center: No such file or directory");
    auto failed = call("open_power_settings");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.value, "gnome-control-center: No such file or directory");
    EXPECT_EQ(power->open_calls, 2);
}

}
}
