#include "platform/power_status.h"

#include "platform/linux/glib_ptr.h"
#include "platform/linux/own_environment.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <glib.h>
#include <sstream>
#include <string_view>
#include <sys/timerfd.h>
#include <system_error>
#include <unistd.h>

namespace chimewell {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_trimmed(fs::path const& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    std::string value = text.str();
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
    return value;
}

// One program that opens a desktop's power settings, and the desktops (as XDG_CURRENT_DESKTOP names
// them) that it belongs to.
struct PowerSettingsProgram {
    std::vector<std::string_view> desktops;
    std::vector<std::string_view> argv;
};

std::vector<PowerSettingsProgram> const& power_settings_programs()
{
    static std::vector<PowerSettingsProgram> const programs {
        { { "GNOME", "Unity", "Budgie", "Pantheon" }, { "gnome-control-center", "power" } },
        { { "KDE" }, { "systemsettings", "kcm_powerdevilprofilesconfig" } },
        { { "XFCE" }, { "xfce4-power-manager-settings" } },
        { { "MATE" }, { "mate-power-preferences" } },
        { { "X-Cinnamon", "Cinnamon" }, { "cinnamon-settings", "power" } },
        { { "LXQt" }, { "lxqt-config-powermanagement" } },
    };
    return programs;
}

std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

int try_real_wake_alarm()
{
    int fd = timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

class LinuxPowerStatus final : public PowerStatus {
public:
    explicit LinuxPowerStatus(LinuxPowerStatusOptions options)
        : m_options(std::move(options))
    {
    }

    Result<PowerCapabilities> capabilities() override
    {
        PowerCapabilities capabilities;
        std::error_code error;
        fs::directory_iterator supplies(m_options.sysfs_root / "class" / "power_supply", error);
        if (error)
            return make_error(error.message());
        for (auto const& supply : supplies) {
            // A battery with scope "Device" powers a peripheral (a mouse, a headset); a missing scope
            // means the system's own.
            if (read_trimmed(supply.path() / "type") == "Battery" && read_trimmed(supply.path() / "scope") != "Device")
                capabilities.has_battery = true;
        }
        // The current mode is the bracketed one, for example "[s2idle] deep".
        auto mem_sleep = read_trimmed(m_options.sysfs_root / "power" / "mem_sleep");
        capabilities.modern_standby = mem_sleep && mem_sleep->find("[s2idle]") != std::string::npos;
        return capabilities;
    }

    Result<WakeTimerSetting> wake_timer_setting() override
    {
        return make_error("no power plan with a wake-timer setting on this system");
    }

    // Waking here needs CAP_WAKE_ALARM and an RTC that can wake the machine, not a power-plan
    // setting: the wake timers' own clock answers both when asked for a timer.
    std::optional<WakeAlarmCheck> wake_alarm_check() override
    {
        int error = m_options.try_wake_alarm ? m_options.try_wake_alarm() : try_real_wake_alarm();
        WakeAlarmCheck check;
        check.armable = error == 0;
        if (error != 0) {
            check.error = std::strerror(error);
            check.reason = error == EPERM ? "permission" : "unsupported";
        }
        std::error_code ignored;
        check.program = fs::read_symlink("/proc/self/exe", ignored).string();
        return check;
    }

    Result<void> open_power_settings() override
    {
        auto candidates = ordered_programs();
        for (auto const* program : candidates) {
            auto path = find_program(program->argv.front());
            if (!path)
                continue;
            std::vector<std::string> args { path->string() };
            for (size_t i = 1; i < program->argv.size(); ++i)
                args.emplace_back(program->argv[i]);
            return spawn_detached(args);
        }
        auto const& first = candidates.front()->argv.front();
        return make_error(std::string(first) + ": " + std::strerror(ENOENT));
    }

private:
    // The programs of the current desktop first, then the others in table order.
    std::vector<PowerSettingsProgram const*> ordered_programs() const
    {
        std::string desktop_names;
        if (m_options.current_desktop)
            desktop_names = *m_options.current_desktop;
        else if (char const* value = std::getenv("XDG_CURRENT_DESKTOP"))
            desktop_names = value;
        std::vector<PowerSettingsProgram const*> ordered;
        for (auto const& name : split(desktop_names, ':')) {
            for (auto const& program : power_settings_programs()) {
                for (auto desktop : program.desktops) {
                    if (g_ascii_strcasecmp(std::string(desktop).c_str(), name.c_str()) == 0
                        && std::find(ordered.begin(), ordered.end(), &program) == ordered.end())
                        ordered.push_back(&program);
                }
            }
        }
        for (auto const& program : power_settings_programs()) {
            if (std::find(ordered.begin(), ordered.end(), &program) == ordered.end())
                ordered.push_back(&program);
        }
        return ordered;
    }

    std::optional<fs::path> find_program(std::string_view name) const
    {
        std::vector<fs::path> dirs = m_options.program_dirs;
        if (dirs.empty()) {
            if (char const* path = std::getenv("PATH")) {
                for (auto const& dir : split(path, ':'))
                    dirs.emplace_back(dir);
            }
        }
        for (auto const& dir : dirs) {
            auto candidate = dir / name;
            if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate))
                return candidate;
        }
        return std::nullopt;
    }

    static Result<void> spawn_detached(std::vector<std::string> const& args)
    {
        std::vector<char*> argv;
        for (auto const& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        GErrorPtr error;
        // Without G_SPAWN_DO_NOT_REAP_CHILD the child is started through an intermediate process, so
        // nothing is left to wait for and no zombie remains.
        char** environment = user_environment();
        gboolean started = g_spawn_async(nullptr, argv.data(), environment, GSpawnFlags(G_SPAWN_STDIN_FROM_DEV_NULL),
            nullptr, nullptr, nullptr, error.out());
        g_strfreev(environment);
        if (!started)
            return make_error(error_text(error, "g_spawn_async failed"));
        return {};
    }

    LinuxPowerStatusOptions m_options;
};

}

std::shared_ptr<PowerStatus> make_power_status(LinuxPowerStatusOptions options)
{
    return std::make_shared<LinuxPowerStatus>(std::move(options));
}

std::shared_ptr<PowerStatus> make_power_status() { return make_power_status({}); }

}
