// The XDG autostart entry started by the real GLib launcher (`gio launch`), as a desktop session
// starts it at login: whatever the program's path holds, the entry Chimewell writes must start that
// program with "--autostart".
#include "autostart/autostart.h"
#include "support/temporary_folder.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace chimewell {
namespace {

using namespace std::chrono_literals;

class StartupEntrySessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (char const* old = std::getenv("XDG_CONFIG_HOME"))
            m_saved = old;
        ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
    }
    void TearDown() override
    {
        if (m_saved)
            ::setenv("XDG_CONFIG_HOME", m_saved->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    // A stand-in program that writes the arguments it was started with.
    std::filesystem::path make_program(std::string const& folder_name)
    {
        auto program = folder.path() / folder_name / "chimewell";
        std::filesystem::create_directories(program.parent_path());
        testing::write_text(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" + started().string() + "\"\n");
        ::chmod(program.c_str(), 0755);
        return program;
    }

    std::filesystem::path started() const { return folder.path() / "started.txt"; }
    std::filesystem::path entry_file() const { return folder.path() / "config" / "autostart" / "chimewell.desktop"; }

    testing::TemporaryFolder folder;

private:
    std::optional<std::string> m_saved;
};

TEST_F(StartupEntrySessionTest, TheLauncherStartsTheProgramWhateverItsPathHolds)
{
    struct Case {
        char const* name;
        std::string folder;
    };
    Case const cases[] {
        { "plain", "opt" },
        { "blank and quotes", "My \"Apps\" $HOME" },
        { "percent sign", "50% off" },
        { "field codes", "a %u %f %% b" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(started());
        auto program = make_program(c.folder);
        auto entry = make_startup_entry(program);
        auto on = set_autostart(*entry, true);
        ASSERT_TRUE(on.ok()) << on.error_message();
        EXPECT_EQ(on.value(), AutostartState::Enabled);

        std::string command = "gio launch '" + entry_file().string() + "' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << testing::read_text(entry_file());
        auto const end = std::chrono::steady_clock::now() + 10s;
        while (!std::filesystem::exists(started()) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(50ms); // the stand-in's one write has finished
        EXPECT_EQ(testing::read_text(started()), program.string() + "\n--autostart\n")
            << testing::read_text(entry_file());

        // The entry reads back as written: no rewrite on the next look.
        auto text = testing::read_text(entry_file());
        EXPECT_EQ(read_autostart_state(*entry), AutostartState::Enabled);
        EXPECT_EQ(testing::read_text(entry_file()), text);
    }
}

}
}
