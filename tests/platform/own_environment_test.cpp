// The variables the program sets for its own web processes stay out of the programs it starts for
// the user, while whatever the user set themselves reaches those programs unchanged.
#include "platform/linux/glib_ptr.h"
#include "platform/linux/own_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace chimewell {
namespace {

std::string value_in(char** environment, char const* name)
{
    char const* value = g_environ_getenv(environment, name);
    return value ? value : "(unset)";
}

TEST(OwnEnvironmentTest, OursStayOutOfTheUsersProgramsAndTheirsStayIn)
{
    g_unsetenv("CHIMEWELL_TEST_OURS");
    g_setenv("CHIMEWELL_TEST_THEIRS", "user", TRUE);

    set_own_environment("CHIMEWELL_TEST_OURS", "ours");
    set_own_environment("CHIMEWELL_TEST_THEIRS", "ours");

    // This process and its web processes see both, the user's value where they set one.
    EXPECT_STREQ(g_getenv("CHIMEWELL_TEST_OURS"), "ours");
    EXPECT_STREQ(g_getenv("CHIMEWELL_TEST_THEIRS"), "user");

    char** environment = user_environment();
    EXPECT_EQ(value_in(environment, "CHIMEWELL_TEST_OURS"), "(unset)");
    EXPECT_EQ(value_in(environment, "CHIMEWELL_TEST_THEIRS"), "user");
    EXPECT_NE(value_in(environment, "PATH"), "(unset)");
    g_strfreev(environment);

    // A program started through a launch context, as links are opened, writes what it was given.
    auto folder = std::filesystem::temp_directory_path() / ("chimewell-env-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto written = folder / "env";
    auto command
        = "sh -c 'env > " + written.string() + ".part && mv " + written.string() + ".part " + written.string() + "'";
    GErrorPtr error;
    GObjectPtr<GAppInfo> program(
        g_app_info_create_from_commandline(command.c_str(), "probe", G_APP_INFO_CREATE_NONE, error.out()));
    ASSERT_TRUE(program) << error_text(error, "");
    GObjectPtr<GAppLaunchContext> context(new_user_launch_context());
    ASSERT_TRUE(g_app_info_launch(program.get(), nullptr, context.get(), error.out())) << error_text(error, "");
    for (int waited = 0; waited < 1000 && !std::filesystem::exists(written); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream file(written);
    std::stringstream text;
    text << file.rdbuf();
    std::filesystem::remove_all(folder);
    EXPECT_EQ(text.str().find("CHIMEWELL_TEST_OURS="), std::string::npos);
    EXPECT_NE(text.str().find("CHIMEWELL_TEST_THEIRS=user"), std::string::npos);

    g_unsetenv("CHIMEWELL_TEST_OURS");
    g_unsetenv("CHIMEWELL_TEST_THEIRS");
}

TEST(OwnEnvironmentTest, TheAllocatorSettingIsOursOnlyWithTheValueTheRestartGivesIt)
{
    // The program sets `Malloc` by starting itself again with it, so only the value says who set it.
    // The user's case comes first: a claim lasts for the rest of the process.
    struct Case {
        char const* value;
        char const* reaching_the_users_programs;
    };
    for (auto [value, reaching] : { Case { "1", "1" }, Case { "chimewell", "(unset)" } }) {
        g_setenv("Malloc", value, TRUE);
        claim_own_allocator_environment();
        char** environment = user_environment();
        EXPECT_EQ(value_in(environment, "Malloc"), reaching) << value;
        g_strfreev(environment);
        g_unsetenv("Malloc");
    }
}

}
}
