// Self-update on Linux leaves nothing beside the program: the package is downloaded into a file
// that has no name until the install links it into place, or, where the file system has no such
// files, into a named one that the next start removes once no running download holds it.
#include "platform/installer.h"
#include "platform/linux/package_installer.h"
#include "support/temporary_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace chimewell {
namespace {

std::set<std::string> names_in(std::filesystem::path const& folder)
{
    std::set<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

bool has_unnamed_files(std::filesystem::path const& folder)
{
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

Result<void> write_text(PackageFile& package, std::string const& text)
{
    return package.write(std::span(reinterpret_cast<uint8_t const*>(text.data()), text.size()));
}

TEST(LinuxInstallerTest, ADownloadThatEndsWithTheProcessLeavesNothingAfterTheNextStart)
{
    testing::TemporaryFolder folder;
    auto const program = folder.path() / "chimewell";
    testing::write_text(program, "the running release");

    // The process ends in the middle of a download.
    EXPECT_EXIT(
        {
            auto package = make_installer(program)->create_package_file();
            if (package)
                (void)write_text(*package.value(), std::string(size_t(1) << 20, 'x'));
            ::kill(::getpid(), SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    if (has_unnamed_files(folder.path())) {
        EXPECT_EQ(names_in(folder.path()), std::set<std::string> { "chimewell" });
    }

    // Beside it: a package another instance is downloading right now (named and locked, as on a
    // file system without unnamed files), one this program is downloading, one that a program that
    // ended left, and names that only look alike.
    auto const live_name = folder.path() / ".chimewell.update-live01";
    int live = ::open(live_name.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX | LOCK_NB), 0);
    auto before_download = names_in(folder.path());
    auto installer = make_installer(program);
    auto downloading = installer->create_package_file();
    ASSERT_TRUE(downloading.ok()) << downloading.error_message();
    ASSERT_TRUE(write_text(*downloading.value(), "the next release").ok());
    std::set<std::string> kept { "chimewell", ".chimewell.update-live01" };
    for (auto const& name : names_in(folder.path())) {
        if (!before_download.contains(name))
            kept.insert(name); // this download's file, where it has a name
    }
    testing::write_text(folder.path() / ".chimewell.update-left01", "left by a program that ended");
    std::set<std::string> const alike { ".chimewell.updates", "chimewell.update-1", ".chimewell.exe.update-1",
        ".other.update-1", ".chimewell.update-folder" };
    for (auto const& name : alike) {
        if (name.ends_with("folder"))
            std::filesystem::create_directory(folder.path() / name);
        else
            testing::write_text(folder.path() / name, "keep");
    }
    kept.insert(alike.begin(), alike.end());

    // The next start: only what no running download holds goes.
    remove_replaced_program(program);
    EXPECT_EQ(names_in(folder.path()), kept);

    // The download that was running installs, and leaves nothing of its own.
    ASSERT_TRUE(installer->install(std::move(downloading).value()).ok());
    EXPECT_EQ(testing::read_text(program), "the next release");
    ::close(live);
    remove_replaced_program(program);
    auto expected = alike;
    expected.insert("chimewell");
    EXPECT_EQ(names_in(folder.path()), expected);
}

// Where a package is named from the start, another start of the program may run its clean-up in
// the moment between the package's creation and its lock, take the package for one left behind and
// remove it. The download must then go on under a name that stays: the install still replaces the
// program, and what the clean-up did is respected.
TEST(LinuxInstallerTest, APackageNamedFromTheStartSurvivesAnotherStartsCleanUpBeforeItsLock)
{
    struct Race {
        char const* what;
        // What happens at the first attempt's moment before the lock; `held` is a file the other
        // start holds open (and locked) meanwhile.
        std::function<void(std::filesystem::path const& program, std::string const& name, int& held)> act;
        // Whether the other start's clean-up still removes the name once the download has its file,
        // or the name is the other start's own download, which it goes on holding.
        bool removed_by_the_other { false };
        // The contents of the files the other start leaves beside the program.
        std::set<std::string> others_left;
    };
    auto hold = [](std::string const& name, int& held) {
        held = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    };
    std::vector<Race> const races {
        { "the clean-up removes the name",
            [](auto const& program, auto const&, int&) { remove_replaced_program(program); }, false, {} },
        { "the clean-up holds the lock and has yet to remove the name",
            [&](auto const&, std::string const& name, int& held) { hold(name, held); }, true, {} },
        { "the clean-up removes the name and the other start's download takes it",
            [&](auto const& program, std::string const& name, int& held) {
                remove_replaced_program(program);
                testing::write_text(name, "the other start's download");
                hold(name, held);
            },
            false, { "the other start's download" } },
    };
    for (auto const& race : races) {
        SCOPED_TRACE(race.what);
        testing::TemporaryFolder folder;
        auto const program = folder.path() / "chimewell";
        testing::write_text(program, "the running release");
        int held = -1;
        std::string first_name;
        int attempts = 0;
        auto installer = platform::linux::named_package_installer(program, [&](std::string const& name) {
            if (attempts++ == 0) {
                first_name = name;
                race.act(program, name, held);
            }
        });

        auto downloading = installer->create_package_file();
        ASSERT_TRUE(downloading.ok()) << downloading.error_message();
        EXPECT_EQ(attempts, 2);
        if (race.removed_by_the_other) {
            ::unlink(first_name.c_str());
            ::close(std::exchange(held, -1));
        }
        // A start now leaves the live download alone.
        remove_replaced_program(program);
        ASSERT_TRUE(write_text(*downloading.value(), "the next release").ok());
        auto installed = installer->install(std::move(downloading).value());
        ASSERT_TRUE(installed.ok()) << installed.error_message();
        EXPECT_EQ(testing::read_text(program), "the next release");

        std::set<std::string> left;
        for (auto const& name : names_in(folder.path())) {
            if (name != "chimewell")
                left.insert(testing::read_text(folder.path() / name));
        }
        EXPECT_EQ(left, race.others_left);
        if (held >= 0)
            ::close(held);
    }
}

TEST(LinuxInstallerTest, ADownloadGivesUpWhenEveryNameIsRemovedBeforeItsLock)
{
    testing::TemporaryFolder folder;
    auto const program = folder.path() / "chimewell";
    testing::write_text(program, "the running release");
    int attempts = 0;
    auto installer = platform::linux::named_package_installer(program, [&](std::string const&) {
        ++attempts;
        remove_replaced_program(program);
    });

    auto downloading = installer->create_package_file();
    ASSERT_FALSE(downloading.ok());
    EXPECT_THAT(downloading.error_message(), ::testing::HasSubstr("removed by another start"));
    EXPECT_EQ(attempts, platform::linux::NAMED_PACKAGE_ATTEMPTS);
    EXPECT_EQ(names_in(folder.path()), std::set<std::string> { "chimewell" });
}

}
}
