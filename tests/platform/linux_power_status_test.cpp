#include "platform/linux/os_release.h"
#include "platform/power_status.h"
#include "platform/system_info.h"
#include "support/temporary_folder.h"

#include <cerrno>

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace chimewell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_file(fs::path const& path, std::string const& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(LinuxPowerStatus, BatteriesAndStandbyFromSysfs)
{
    struct Supply {
        char const* name;
        char const* type;
        char const* scope; // nullptr: no scope attribute
    };
    struct Case {
        char const* name;
        std::vector<Supply> supplies;
        char const* mem_sleep; // nullptr: no such file
        bool has_battery;
        bool modern_standby;
    };
    Case const cases[] {
        { "desktop", { { "AC", "Mains", nullptr } }, "s2idle [deep]\n", false, false },
        { "laptop with suspend-to-idle", { { "AC", "Mains", nullptr }, { "BAT0", "Battery\n", nullptr } },
            "[s2idle] deep\n", true, true },
        { "battery with system scope", { { "BAT1", "Battery", "System\n" } }, "[s2idle]", true, true },
        { "only a wireless mouse's battery", { { "hidpp_battery_0", "Battery", "Device\n" } }, nullptr, false, false },
        { "nothing at all", {}, "", false, false },
    };
    for (auto const& c : cases) {
        testing::TemporaryFolder sysfs;
        fs::create_directories(sysfs.path() / "class" / "power_supply");
        for (auto const& supply : c.supplies) {
            auto dir = sysfs.path() / "class" / "power_supply" / supply.name;
            write_file(dir / "type", supply.type);
            if (supply.scope)
                write_file(dir / "scope", supply.scope);
        }
        if (c.mem_sleep)
            write_file(sysfs.path() / "power" / "mem_sleep", c.mem_sleep);
        auto port = make_power_status({ sysfs.path(), {}, {} });
        auto capabilities = port->capabilities();
        ASSERT_TRUE(capabilities.ok()) << c.name;
        EXPECT_EQ(capabilities->has_battery, c.has_battery) << c.name;
        EXPECT_EQ(capabilities->modern_standby, c.modern_standby) << c.name;
        EXPECT_FALSE(port->wake_timer_setting().ok()) << c.name; // Linux has no power-plan setting for it
    }
}

TEST(LinuxPowerStatus, UnreadablePowerSuppliesFail)
{
    testing::TemporaryFolder sysfs;
    auto port = make_power_status({ sysfs.path() / "missing", {}, {} });
    EXPECT_FALSE(port->capabilities().ok());
}

TEST(LinuxPowerStatus, OpensTheDesktopsPowerSettingsWithoutWaiting)
{
    struct Case {
        char const* desktop;
        std::vector<char const*> installed;
        char const* want_started; // the recorded command line; nullptr: none
        char const* want_error;
    };
    Case const cases[] {
        { "XFCE", { "gnome-control-center", "xfce4-power-manager-settings" }, "xfce4-power-manager-settings", nullptr },
        { "ubuntu:GNOME", { "gnome-control-center", "xfce4-power-manager-settings" }, "gnome-control-center power",
            nullptr },
        { "", { "xfce4-power-manager-settings", "gnome-control-center" }, "gnome-control-center power", nullptr },
        { "KDE", { "mate-power-preferences" }, "mate-power-preferences", nullptr },
        { "", {}, nullptr, "gnome-control-center: No such file or directory" },
        { "XFCE", {}, nullptr, "xfce4-power-manager-settings: No such file or directory" },
    };
    for (auto const& c : cases) {
        testing::TemporaryFolder dir;
        auto record = dir.path() / "started";
        for (auto const* program : c.installed) {
            auto path = dir.path() / "bin" / program;
            write_file(path,
                "#!/bin/sh\necho \"$(basename \"$0\") $*\" | sed 's/ $//' > '" + record.string() + ".tmp' && mv '"
                    + record.string() + ".tmp' '" + record.string() + "'\n");
            fs::permissions(path, fs::perms::owner_all);
        }
        auto port = make_power_status({ "/sys", { dir.path() / "bin" }, std::string(c.desktop) });
        auto started = port->open_power_settings();
        if (c.want_error) {
            ASSERT_FALSE(started.ok()) << c.desktop;
            EXPECT_EQ(started.error_message(), c.want_error);
            continue;
        }
        ASSERT_TRUE(started.ok()) << c.desktop << ": " << started.error_message();
        for (int i = 0; i < 1000 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(10ms);
        std::ifstream in(record);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, c.want_started) << c.desktop;
    }
}

TEST(LinuxPowerStatus, WakeAlarmIsCheckedByCreatingOne)
{
    struct Case {
        int error;
        bool armable;
        char const* reason;
        char const* text;
    };
    Case const cases[] {
        { 0, true, "", "" },
        { EPERM, false, "permission", "Operation not permitted" },
        { EINVAL, false, "unsupported", "Invalid argument" },
        { ENODEV, false, "unsupported", "No such device" },
    };
    for (auto const& c : cases) {
        LinuxPowerStatusOptions options;
        int tries = 0;
        options.try_wake_alarm = [&] {
            ++tries;
            return c.error;
        };
        auto check = make_power_status(options)->wake_alarm_check();
        ASSERT_TRUE(check.has_value()) << c.error;
        EXPECT_EQ(tries, 1);
        EXPECT_EQ(check->armable, c.armable) << c.error;
        EXPECT_EQ(check->reason, c.reason) << c.error;
        EXPECT_EQ(check->error, c.text) << c.error;
        // The file a capability would be granted to: this test program itself.
        EXPECT_EQ(fs::path(check->program).filename(), fs::read_symlink("/proc/self/exe").filename());
    }
}

TEST(LinuxSystemInfo, NamesTheDistributionFromOsRelease)
{
    struct Case {
        char const* name;
        char const* text;
        std::optional<std::string> want;
    };
    Case const cases[] {
        { "pretty name wins",
            "NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
            "Debian GNU/Linux 12 (bookworm)" },
        { "name and version without a pretty name", "NAME='Fedora Linux'\nVERSION=\"40 (Workstation Edition)\"",
            "Fedora Linux 40 (Workstation Edition)" },
        { "unquoted, with comments and escapes", "# comment\nNAME=Arch\\ Linux\n", "Arch Linux" },
        { "an empty pretty name falls back", "PRETTY_NAME=\"\"\nNAME=Alpine", "Alpine" },
        { "nothing that names the system", "ID=debian\nVERSION_ID=12\n", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(platform::linux::os_release_name_from_text(c.text), c.want) << c.name;

    auto info = read_system_info();
    EXPECT_EQ(info.platform, "linux");
    EXPECT_FALSE(info.os_name.empty());
    EXPECT_FALSE(info.os_version.empty());
}

}
}
