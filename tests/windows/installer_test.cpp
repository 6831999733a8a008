// Self-update on Windows: the package is the program file. A running executable cannot be
// overwritten or deleted but can be renamed, so the installer moves the running file aside, puts the
// package in its place, and the next start removes the old file. The program replaced here is a
// copy of this test program, kept running in a child process for the whole install.
#include "platform/installer.h"

#include <windows.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <span>
#include <sstream>
#include <string>

namespace chimewell {
namespace {

constexpr wchar_t const* READY_VARIABLE = L"CHIMEWELL_INSTALLER_TEST_READY";
constexpr wchar_t const* RELEASE_VARIABLE = L"CHIMEWELL_INSTALLER_TEST_RELEASE";

std::string read_bytes(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::set<std::string> names_in(std::filesystem::path const& folder)
{
    std::set<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::filesystem::temp_directory_path()
            / ("chimewell-installer-" + std::to_string(GetCurrentProcessId()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        auto self = running_program_path();
        ASSERT_TRUE(self.ok()) << self.error_message();
        program = folder / "chimewell.exe";
        std::filesystem::copy_file(*self, program);
        old_bytes = read_bytes(program);
        new_bytes = old_bytes + "the next release";
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    Result<void> install(std::string const& bytes)
    {
        auto installer = make_installer(program);
        auto package = installer->create_package_file();
        if (!package)
            return package.error();
        std::unique_ptr<PackageFile> file = std::move(package).value();
        // Written in pieces, as a download arrives, and read back where the verifier reads.
        size_t const half = bytes.size() / 2;
        auto const* data = reinterpret_cast<uint8_t const*>(bytes.data());
        EXPECT_TRUE(file->write(std::span(data, half)).ok());
        EXPECT_TRUE(file->write(std::span(data + half, bytes.size() - half)).ok());
        std::string back(bytes.size() - half + 10, '\0');
        auto got = file->read(half, std::span(reinterpret_cast<uint8_t*>(back.data()), back.size()));
        EXPECT_TRUE(got.ok());
        EXPECT_EQ(back.substr(0, got.ok() ? got.value() : 0), bytes.substr(half));
        return installer->install(std::move(file));
    }

    std::filesystem::path folder;
    std::filesystem::path program;
    std::string old_bytes;
    std::string new_bytes;
};

// Started from the copy by the test below: holds its program file open as a running image until
// it is told to end.
TEST(InstallerChild, DISABLED_RunsUntilReleased)
{
    wchar_t ready_name[128] = {}, release_name[128] = {};
    if (!GetEnvironmentVariableW(READY_VARIABLE, ready_name, 128)
        || !GetEnvironmentVariableW(RELEASE_VARIABLE, release_name, 128))
        GTEST_SKIP() << "only started by InstallerTest";
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready_name);
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, release_name);
    ASSERT_TRUE(ready && release);
    SetEvent(ready);
    EXPECT_EQ(WaitForSingleObject(release, 60000), WAIT_OBJECT_0);
    CloseHandle(ready);
    CloseHandle(release);
}

TEST_F(InstallerTest, ReplacesTheRunningProgramAndTheNextStartRemovesTheOldOne)
{
    std::wstring const suffix = std::to_wstring(GetCurrentProcessId());
    std::wstring const ready_name = L"Local\\chimewell-installer-ready-" + suffix;
    std::wstring const release_name = L"Local\\chimewell-installer-release-" + suffix;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, release_name.c_str());
    ASSERT_TRUE(ready && release);
    SetEnvironmentVariableW(READY_VARIABLE, ready_name.c_str());
    SetEnvironmentVariableW(RELEASE_VARIABLE, release_name.c_str());

    std::wstring command = L"\"" + program.wstring()
        + L"\" --gtest_also_run_disabled_tests --gtest_filter=InstallerChild.DISABLED_RunsUntilReleased";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child {};
    ASSERT_TRUE(CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
        folder.c_str(), &startup, &child))
        << GetLastError();
    SetEnvironmentVariableW(READY_VARIABLE, nullptr);
    SetEnvironmentVariableW(RELEASE_VARIABLE, nullptr);
    ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0) << "the copy did not start";

    auto installed = install(new_bytes);
    ASSERT_TRUE(installed.ok()) << installed.error_message();
    EXPECT_EQ(read_bytes(program), new_bytes);
    EXPECT_EQ(read_bytes(folder / "chimewell.exe.old"), old_bytes);
    EXPECT_EQ(names_in(folder), (std::set<std::string> { "chimewell.exe", "chimewell.exe.old" }));

    // A second update before the restart: the old file may still be running, so the program that
    // is replaced now steps aside under the next name.
    auto again = install(new_bytes + " again");
    ASSERT_TRUE(again.ok()) << again.error_message();
    EXPECT_EQ(read_bytes(program), new_bytes + " again");

    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    DWORD exit_code = 1;
    GetExitCodeProcess(child.hProcess, &exit_code);
    EXPECT_EQ(exit_code, 0u);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    CloseHandle(ready);
    CloseHandle(release);

    // The next start removes what the updates left; the program stays.
    remove_replaced_program(program);
    EXPECT_EQ(names_in(folder), (std::set<std::string> { "chimewell.exe" }));
    EXPECT_EQ(read_bytes(program), new_bytes + " again");
}

// A download that ended with its process leaves its package beside the program; the next start
// removes it, but not a package that a running download still holds.
TEST_F(InstallerTest, TheNextStartRemovesPackagesThatNoDownloadHolds)
{
    auto installer = make_installer(program);
    auto downloading = installer->create_package_file();
    ASSERT_TRUE(downloading.ok()) << downloading.error_message();
    auto const* data = reinterpret_cast<uint8_t const*>(new_bytes.data());
    ASSERT_TRUE(downloading.value()->write(std::span(data, new_bytes.size())).ok());
    std::ofstream(folder / ".chimewell.exe.update-4242-0", std::ios::binary) << "left by a program that ended";
    std::ofstream(folder / ".other.exe.update-4242-0", std::ios::binary) << "another program's";
    auto names = names_in(folder);
    ASSERT_EQ(names.size(), 4u);

    remove_replaced_program(program);
    names.erase(".chimewell.exe.update-4242-0");
    EXPECT_EQ(names_in(folder), names);

    ASSERT_TRUE(installer->install(std::move(downloading).value()).ok());
    EXPECT_EQ(read_bytes(program), new_bytes);
    EXPECT_EQ(
        names_in(folder), (std::set<std::string> { "chimewell.exe", "chimewell.exe.old", ".other.exe.update-4242-0" }));
}

TEST_F(InstallerTest, FailuresLeaveTheProgramAndNothingBeside)
{
    // A package dropped before the install (its download or verification failed).
    {
        auto installer = make_installer(program);
        auto package = installer->create_package_file();
        ASSERT_TRUE(package.ok()) << package.error_message();
        auto const* data = reinterpret_cast<uint8_t const*>(new_bytes.data());
        ASSERT_TRUE(package.value()->write(std::span(data, new_bytes.size())).ok());
        EXPECT_EQ(names_in(folder).size(), 2u);
    }
    EXPECT_EQ(names_in(folder), (std::set<std::string> { "chimewell.exe" }));

    // The program file is gone: nothing to replace.
    std::filesystem::remove(program);
    auto installed = install(new_bytes);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error_message(), "GetFileAttributesW " + program.string() + " failed with code 2");
    EXPECT_TRUE(names_in(folder).empty());

    // No known program file at all.
    auto unknown = make_installer(std::filesystem::path())->create_package_file();
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error_message(), "the program's file is not known");
}

}
}
