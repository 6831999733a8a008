// Batteries and modern standby from the power capabilities; the active power plan's wake-timer
// setting; the power options of Control Panel.
#include "platform/power_status.h"

#include "platform/windows/child_process.h"

#include <windows.h>
#include <powrprof.h>

#include <cstring>

namespace chimewell {

namespace {

// The sleep subgroup and its "allow wake timers" setting.
constexpr GUID SLEEP_SUBGROUP = { 0x238C9FA8, 0x0AAD, 0x41ED, { 0x83, 0xF4, 0x97, 0xBE, 0x24, 0x2C, 0x8F, 0x20 } };
constexpr GUID ALLOW_WAKE_TIMERS = { 0xBD3B718A, 0x0680, 0x4D9D, { 0x8A, 0xB2, 0xE1, 0xD2, 0xB4, 0xAC, 0x80, 0x6D } };

class Win32PowerStatus final : public PowerStatus {
public:
    Result<PowerCapabilities> capabilities() override
    {
        static_assert(sizeof(SYSTEM_POWER_CAPABILITIES) == 76);
        SYSTEM_POWER_CAPABILITIES record;
        std::memset(&record, 0, sizeof record);
        if (CallNtPowerInformation(SystemPowerCapabilities, nullptr, 0, &record, sizeof record) != 0)
            return make_error("CallNtPowerInformation failed");
        PowerCapabilities out;
        out.has_battery = record.SystemBatteriesPresent != 0;
        // The record's three bytes after FastSystemS4 are Hiberboot, WakeAlarmPresent and AoAc
        // (always on, always connected); mingw-w64's header still calls them spare.
        out.modern_standby = record.spare2[2] != 0;
        return out;
    }

    Result<WakeTimerSetting> wake_timer_setting() override
    {
        GUID* scheme = nullptr;
        if (PowerGetActiveScheme(nullptr, &scheme) != ERROR_SUCCESS || !scheme)
            return make_error("PowerGetActiveScheme failed");
        WakeTimerSetting setting;
        DWORD value = 0;
        if (PowerReadACValueIndex(nullptr, scheme, &SLEEP_SUBGROUP, &ALLOW_WAKE_TIMERS, &value) == ERROR_SUCCESS)
            setting.ac = uint32_t(value);
        if (PowerReadDCValueIndex(nullptr, scheme, &SLEEP_SUBGROUP, &ALLOW_WAKE_TIMERS, &value) == ERROR_SUCCESS)
            setting.dc = uint32_t(value);
        LocalFree(scheme);
        return setting;
    }

    Result<void> open_power_settings() override
    {
        // control.exe powercfg.cpl,,3 — the system folder's, started without waiting and without
        // keeping its handles.
        auto const control = platform::windows::system_program(L"control.exe");
        if (!control)
            return make_error("the system folder cannot be found");
        if (auto started = platform::windows::start_program(*control, L"powercfg.cpl,,3"); !started)
            return make_error(platform::windows::system_error_text(started.error().code));
        return {};
    }
};

}

std::shared_ptr<PowerStatus> make_power_status() { return std::make_shared<Win32PowerStatus>(); }

}
