#include "autostart/autostart.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"
#include "support/temporary_folder.h"

#include <cstdlib>
#include <glib.h>
#include <gtest/gtest.h>
#include <stdexcept>

namespace chimewell {
namespace {

using testing::read_text;
using testing::write_text;

// Each test gets its own config home, with the real XDG autostart adapter working in it.
class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (char const* old = std::getenv("XDG_CONFIG_HOME"))
            m_saved = old;
        ::setenv("XDG_CONFIG_HOME", (folder.path() / "config").c_str(), 1);
        program = folder.path() / "opt" / "Chimewell" / "chimewell";
        entry = make_startup_entry(program);
    }
    void TearDown() override
    {
        if (m_saved)
            ::setenv("XDG_CONFIG_HOME", m_saved->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    std::filesystem::path entry_file() const { return folder.path() / "config" / "autostart" / "chimewell.desktop"; }
    std::string expected_exec() const { return "\"" + program.string() + "\" --autostart"; }

    void write_entry(std::string const& body)
    {
        std::filesystem::create_directories(entry_file().parent_path());
        write_text(entry_file(), "[Desktop Entry]\nType=Application\nName=Chimewell\n" + body);
    }

    testing::TemporaryFolder folder;
    std::filesystem::path program;
    std::shared_ptr<StartupEntry> entry;
    testing::LogCapture log;

private:
    std::optional<std::string> m_saved;
};

TEST_F(AutostartTest, AbsentEntryIsDisabledAndNothingIsWritten)
{
    EXPECT_EQ(read_autostart_state(*entry), AutostartState::Disabled);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "config"));
    EXPECT_TRUE(log.out().empty());
}

TEST_F(AutostartTest, TurningOnWritesTheEntry)
{
    auto on = set_autostart(*entry, true);
    ASSERT_TRUE(on.ok()) << on.error_message();
    EXPECT_EQ(on.value(), AutostartState::Enabled);
    EXPECT_EQ(log.out(), std::vector<std::string> { "🚀 Launch at startup on → Ok(Enabled)" });
    EXPECT_EQ(read_text(entry_file()),
        "[Desktop Entry]\nType=Application\nName=Chimewell\nTerminal=false\nX-GNOME-Autostart-enabled=true\n"
        "Exec="
            + expected_exec() + "\nTryExec=" + program.string() + "\n");
    EXPECT_EQ(read_autostart_state(*entry), AutostartState::Enabled);

    auto off = set_autostart(*entry, false);
    ASSERT_TRUE(off.ok());
    EXPECT_EQ(off.value(), AutostartState::Disabled);
    EXPECT_FALSE(std::filesystem::exists(entry_file()));
    EXPECT_EQ(log.out().back(), "🚀 Launch at startup off → Ok(Disabled)");
}

TEST_F(AutostartTest, TurningOffWhenNeverOnSucceeds)
{
    auto off = set_autostart(*entry, false);
    ASSERT_TRUE(off.ok());
    EXPECT_EQ(off.value(), AutostartState::Disabled);
    EXPECT_EQ(log.out(), std::vector<std::string> { "🚀 Launch at startup off → Ok(Disabled)" });
}

TEST_F(AutostartTest, TheUsersOwnSwitchOff)
{
    struct Case {
        char const* marks;
        AutostartState want;
    };
    Case const cases[] {
        { "Hidden=true\n", AutostartState::DisabledByUser },
        { "X-GNOME-Autostart-enabled=false\n", AutostartState::DisabledByUser },
        { "X-MATE-Autostart-enabled=false\n", AutostartState::DisabledByUser },
        { "Hidden = true\nX-GNOME-Autostart-enabled=false\n", AutostartState::DisabledByUser },
        { "Hidden=false\nX-GNOME-Autostart-enabled=true\nX-MATE-Autostart-enabled=true\n", AutostartState::Enabled },
        { "", AutostartState::Enabled },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.marks);
        write_entry("Exec=" + expected_exec() + "\n" + c.marks);
        EXPECT_EQ(read_autostart_state(*entry), c.want);

        // Switching on here lifts the desktop's switch-off and keeps everything else.
        auto on = set_autostart(*entry, true);
        ASSERT_TRUE(on.ok()) << on.error_message();
        EXPECT_EQ(on.value(), AutostartState::Enabled);
        EXPECT_EQ(log.out().back(), "🚀 Launch at startup on → Ok(Enabled)");
        auto text = read_text(entry_file());
        EXPECT_FALSE(entry->read().disabled_by_user) << text;
        EXPECT_EQ(read_autostart_state(*entry), AutostartState::Enabled);
        EXPECT_NE(text.find("Name=Chimewell\n"), std::string::npos) << text;
    }
}

TEST_F(AutostartTest, StaleCommandIsRepairedAndTheStateKept)
{
    struct Case {
        std::string exec;
        std::string marks;
        AutostartState want;
    };
    Case const cases[] {
        { "\"/old/place/chimewell\" --autostart", "", AutostartState::Enabled },
        { program.string() + " --autostart", "", AutostartState::Enabled }, // without the quotes
        { "\"" + program.string() + "\"", "", AutostartState::Enabled }, // without the flag
        { "\"/old/place/chimewell\" --autostart", "Hidden=true\n", AutostartState::DisabledByUser },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.exec);
        write_entry("Exec=" + c.exec + "\n" + c.marks);
        EXPECT_EQ(read_autostart_state(*entry), c.want);
        auto text = read_text(entry_file());
        EXPECT_NE(text.find("\nExec=" + expected_exec() + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find(c.marks), std::string::npos) << text;
        EXPECT_EQ(read_autostart_state(*entry), c.want);
    }
}

TEST_F(AutostartTest, EntryKeptAsALinkStaysALink)
{
    // Users who keep their entries in a dotfiles folder link them into place; a rewrite goes to the
    // file the link names and the link stays.
    auto dotfiles = folder.path() / "dotfiles";
    struct Case {
        char const* name;
        std::filesystem::path link_text; // what the entry links to
        std::filesystem::path content; // the file that holds the entry
    };
    Case const cases[] {
        { "absolute link", dotfiles / "chimewell.desktop", dotfiles / "chimewell.desktop" },
        { "relative link", "../../dotfiles/relative.desktop", dotfiles / "relative.desktop" },
        { "link to a link", dotfiles / "hop.desktop", dotfiles / "final.desktop" },
    };
    std::filesystem::create_directories(dotfiles);
    std::filesystem::create_symlink("final.desktop", dotfiles / "hop.desktop");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(entry_file().parent_path());
        std::filesystem::remove(entry_file());
        write_text(
            c.content, "[Desktop Entry]\nType=Application\nExec=\"/old/place/chimewell\" --autostart\nHidden=true\n");
        std::filesystem::create_symlink(c.link_text, entry_file());

        EXPECT_EQ(read_autostart_state(*entry), AutostartState::DisabledByUser); // repaired on the way
        auto on = set_autostart(*entry, true); // clears the user's mark
        ASSERT_TRUE(on.ok()) << on.error_message();
        EXPECT_EQ(on.value(), AutostartState::Enabled);

        EXPECT_TRUE(std::filesystem::is_symlink(entry_file()));
        EXPECT_EQ(std::filesystem::read_symlink(entry_file()), c.link_text);
        auto text = read_text(c.content);
        EXPECT_NE(text.find("\nExec=" + expected_exec() + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nHidden=false\n"), std::string::npos) << text;
        // Nothing is left beside the link or the file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry_file().parent_path()), {}), 1);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dotfiles), {}), 4);
}

TEST_F(AutostartTest, PathThatNoEntryCanStartIsNotReportedAsOn)
{
    // A "%" path is started through env (the session tests launch it); env would read a path that
    // also holds "=" as a variable to set, so that one cannot be started at all.
    program = folder.path() / "a=b%c" / "chimewell";
    entry = make_startup_entry(program);
    std::string const why = "the program's path " + program.string()
        + " holds both % and =, which a startup entry "
          "cannot start";
    auto on = set_autostart(*entry, true);
    ASSERT_FALSE(on.ok());
    EXPECT_EQ(on.error_message(), why);
    EXPECT_FALSE(std::filesystem::exists(entry_file()));
    EXPECT_EQ(read_autostart_state(*entry), AutostartState::Disabled);
}

TEST_F(AutostartTest, EntriesThatAreLeftAlone)
{
    struct Case {
        char const* name;
        std::string text;
        AutostartState want;
    };
    std::string upper = expected_exec();
    for (auto& ch : upper)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    Case const cases[] {
        // Letter case aside the command is the expected one: no rewrite.
        { "other letter case", "[Desktop Entry]\nExec=" + upper + "\n", AutostartState::Enabled },
        // Without a command the entry counts as absent, and an absent entry is never repaired.
        { "no Exec", "[Desktop Entry]\nType=Application\nName=Chimewell\n", AutostartState::Disabled },
        { "not a desktop entry", "garbage\n\x01\x02\n", AutostartState::Disabled },
        { "Exec in another group", "[Desktop Action x]\nExec=" + expected_exec() + "\n", AutostartState::Disabled },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(entry_file().parent_path());
        write_text(entry_file(), c.text);
        EXPECT_EQ(read_autostart_state(*entry), c.want);
        EXPECT_EQ(read_text(entry_file()), c.text);
    }
}

TEST_F(AutostartTest, FailedSwitchOnIsReportedAndChangesNothing)
{
    // A folder where the entry file belongs cannot be replaced by a file.
    std::filesystem::create_directories(entry_file() / "occupied");
    auto on = set_autostart(*entry, true);
    ASSERT_FALSE(on.ok());
    EXPECT_EQ(on.error_message(), "rename " + entry_file().string() + " failed: Is a directory");
    EXPECT_EQ(log.out(),
        std::vector<std::string> {
            "🚀 Launch at startup on → Err(\"rename " + entry_file().string() + " failed: Is a directory\")" });
    // Nothing is left behind beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry_file().parent_path()), {}), 1);
}

TEST_F(AutostartTest, FailedSwitchOnKeepsTheUsersMarks)
{
    write_entry("Exec=" + expected_exec() + "\nHidden=true\n");
    auto before = read_text(entry_file());
    // The config home itself becomes unusable: its autostart folder's parent is now a file.
    ::setenv("XDG_CONFIG_HOME", (entry_file()).c_str(), 1);
    auto on = set_autostart(*entry, true);
    ASSERT_FALSE(on.ok());
    EXPECT_TRUE(log.out().back().starts_with("🚀 Launch at startup on → Err(\"mkdir ")) << log.out().back();
    EXPECT_EQ(read_text(entry_file()), before);
}

// What a desktop reads back from the entry: Exec starts the program with its path intact, TryExec
// names the program itself (so a stale entry is skipped once the program is gone), and the file is a
// valid desktop entry.
TEST_F(AutostartTest, CommandSurvivesTheDesktopsParser)
{
    struct Case {
        char const* what;
        std::filesystem::path path;
        std::vector<std::string> argv;
    };
    auto const base = folder.path();
    // Quotes, dollars, back-quotes, back-slashes, blanks and non-ASCII all reach the program intact;
    // a path with "%" starts through env.
    std::vector<Case> const cases {
        { "plain", base / "opt" / "chimewell", {} },
        { "quotes and escapes", base / "My \"Apps\"" / "$HOME `x` back\\slash" / "Glöckchen" / "chimewell", {} },
        { "blank first and percent", base / " 100% sure" / "chimewell", { "/usr/bin/env" } },
    };
    bool const validator = std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        program = c.path;
        entry = make_startup_entry(program);
        ASSERT_TRUE(set_autostart(*entry, true).ok());

        GKeyFile* file = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_file(file, entry_file().c_str(), G_KEY_FILE_NONE, nullptr));
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        gchar* try_exec = g_key_file_get_string(file, "Desktop Entry", "TryExec", nullptr);
        ASSERT_NE(exec, nullptr);
        ASSERT_NE(try_exec, nullptr);
        EXPECT_EQ(std::string(try_exec), program.string());
        // The launcher expands "%%" before it splits the command line.
        std::string command = exec;
        for (size_t at = command.find("%%"); at != std::string::npos; at = command.find("%%", at + 1))
            command.erase(at, 1);
        gint argc = 0;
        gchar** argv = nullptr;
        ASSERT_TRUE(g_shell_parse_argv(command.c_str(), &argc, &argv, nullptr)) << exec;
        auto want = c.argv;
        want.push_back(program.string());
        want.push_back("--autostart");
        EXPECT_EQ(std::vector<std::string>(argv, argv + argc), want);
        g_strfreev(argv);
        g_free(try_exec);
        g_free(exec);
        g_key_file_free(file);

        if (validator) {
            auto check
                = "desktop-file-validate '" + entry_file().string() + "' > '" + entry_file().string() + ".check' 2>&1";
            EXPECT_EQ(std::system(check.c_str()), 0) << read_text(entry_file().string() + ".check");
            EXPECT_EQ(read_text(entry_file().string() + ".check"), "");
        }

        // Read back, the command matches what is expected, so it is not rewritten over and over.
        auto text = read_text(entry_file());
        EXPECT_EQ(read_autostart_state(*entry), AutostartState::Enabled);
        EXPECT_EQ(read_text(entry_file()), text);
        ASSERT_TRUE(set_autostart(*entry, false).ok());
    }
}

TEST_F(AutostartTest, PathBytesThatAreNotUtf8)
{
    program = folder.path() / std::string("bad\xff\xc0name") / "chimewell";
    entry = make_startup_entry(program);
    auto command = autostart_command(*entry);
    ASSERT_TRUE(command.ok());
    EXPECT_NE(command->find("bad\xEF\xBF\xBD\xEF\xBF\xBDname"), std::string::npos);
    EXPECT_TRUE(g_utf8_validate(command->c_str(), -1, nullptr));
}

TEST_F(AutostartTest, CutOffSequenceInThePathIsOneReplacement)
{
    // E2 82 is the start of a three-byte character that "A" breaks off: one U+FFFD, then the "A".
    struct Case {
        std::string folder, want;
    };
    Case const cases[] = {
        { "cut\xE2\x82"
          "Aname",
            "cut\xEF\xBF\xBD"
            "Aname" },
        { "cut\xF0\x9F\x94"
          "name",
            "cut\xEF\xBF\xBD"
            "name" },
    };
    for (auto const& c : cases) {
        program = folder.path() / c.folder / "chimewell";
        entry = make_startup_entry(program);
        auto command = autostart_command(*entry);
        ASSERT_TRUE(command.ok()) << c.folder;
        EXPECT_NE(command->find("/" + c.want + "/"), std::string::npos) << *command;
    }
}

// A startup entry whose every step can be made to fail.
class FakeEntry : public StartupEntry {
public:
    Reading read() override
    {
        if (m_throw)
            throw std::runtime_error("entry store went away");
        return m_reading;
    }
    Result<std::string> expected_command() override
    {
        if (m_path_error)
            return make_error("readlink /proc/self/exe failed: No such file or directory");
        return std::string("\"/usr/bin/chimewell\" --autostart");
    }
    Result<void> write_command(std::string const& command) override
    {
        m_writes.push_back(command);
        m_reading.command = command;
        return {};
    }
    Result<void> remove() override { return {}; }
    void clear_user_disable() override { m_reading.disabled_by_user = false; }

    Reading m_reading;
    bool m_path_error { false };
    bool m_throw { false };
    std::vector<std::string> m_writes;
};

TEST_F(AutostartTest, UnknownProgramPath)
{
    FakeEntry fake;
    fake.m_path_error = true;
    fake.m_reading.command = "\"/old/chimewell\" --autostart";
    // The state still reads; the repair is skipped.
    EXPECT_EQ(read_autostart_state(fake), AutostartState::Enabled);
    EXPECT_TRUE(fake.m_writes.empty());

    auto on = set_autostart(fake, true);
    ASSERT_FALSE(on.ok());
    EXPECT_EQ(log.out().back(),
        "🚀 Launch at startup on → Err(\"readlink /proc/self/exe failed: No such file or directory\")");
}

TEST_F(AutostartTest, OutcomeRendering)
{
    struct Case {
        Result<AutostartState> outcome;
        char const* want;
    };
    Case const cases[] {
        { AutostartState::Enabled, "Ok(Enabled)" },
        { AutostartState::DisabledByUser, "Ok(DisabledByUser)" },
        { make_error("plain"), "Err(\"plain\")" },
        { make_error("say \"no\"\\ now\nplease\t\x01"), "Err(\"say \\\"no\\\"\\\\ now\\nplease\\t\\u{1}\")" },
        { make_error("Zugriff verweigert – Glöckchen"), "Err(\"Zugriff verweigert – Glöckchen\")" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(autostart_outcome_text(c.outcome), c.want);
}

TEST_F(AutostartTest, Commands)
{
    testing::FakeApp fake;
    // Without an adapter registered the state is unavailable and switching fails.
    EXPECT_EQ(autostart_state_command(fake.app, nullptr)->dump(), R"("unavailable")");
    EXPECT_EQ(autostart_set_command(fake.app, nullptr, true).error_message(),
        "launch at startup is not available in this build");

    EXPECT_EQ(autostart_state_command(fake.app, entry)->dump(), R"("disabled")");
    EXPECT_EQ(autostart_set_command(fake.app, entry, true)->dump(), R"("enabled")");
    EXPECT_EQ(autostart_state_command(fake.app, entry)->dump(), R"("enabled")");

    // A background job that fails answers "unavailable", and fails the switch with its text.
    auto broken = std::make_shared<FakeEntry>();
    broken->m_throw = true;
    EXPECT_EQ(autostart_state_command(fake.app, broken)->dump(), R"("unavailable")");
    EXPECT_EQ(autostart_set_command(fake.app, broken, true).error_message(),
        "the launch-at-startup job failed: entry store went away");
}

}
}
