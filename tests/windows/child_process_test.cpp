// Starting other programs, with the system folder's cmd.exe as the program: its exit code shows
// that it was given its arguments and that the handle handed back is its process's.

#include "platform/windows/child_process.h"

#include <gtest/gtest.h>

namespace chimewell::platform::windows {
namespace {

DWORD exit_code_of(OwnedHandle const& process)
{
    EXPECT_EQ(WaitForSingleObject(process.get(), INFINITE), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeProcess(process.get(), &code));
    return code;
}

TEST(StartProgramTest, StartsWithItsArgumentsAndHandsItsProcessOver)
{
    auto const cmd = system_program(L"cmd.exe");
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->find(L"\\\\"), std::wstring::npos) << "one separator before the file";

    auto by_path = start_program(*cmd, L"/c exit 7");
    ASSERT_TRUE(by_path) << by_path.error().code;
    EXPECT_EQ(exit_code_of(*by_path), 7u);

    auto by_command_line = start_command_line(L"\"" + *cmd + L"\" /c exit 9");
    ASSERT_TRUE(by_command_line) << by_command_line.error().code;
    EXPECT_EQ(exit_code_of(*by_command_line), 9u);
}

TEST(StartProgramTest, AProgramThatIsNotThereGivesTheSystemCode)
{
    auto const by_path = start_program(L"C:\\chimewell no such folder\\missing.exe", L"/c exit 7");
    ASSERT_FALSE(by_path);
    EXPECT_EQ(by_path.error().code, DWORD(ERROR_PATH_NOT_FOUND));

    auto const by_command_line = start_command_line(L"chimewell-no-such-program.exe /c exit 9");
    ASSERT_FALSE(by_command_line);
    EXPECT_EQ(by_command_line.error().code, DWORD(ERROR_FILE_NOT_FOUND));
}

}
}
