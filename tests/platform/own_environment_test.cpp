// The variables the program sets for its own web processes stay out of the programs it starts for
// the user, while whatever the user set themselves reaches those programs unchanged.
#include "platform/linux/glib_ptr.h"
#include "platform/linux/own_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <link.h>
#include <optional>
#include <sstream>
#include <thread>

namespace chimewell {
namespace {

std::string value_in(char** environment, char const* name)
{
    char const* value = g_environ_getenv(environment, name);
    return value ? value : "(unset)";
}

// The environment the restart gives a program started with `environment`, as a NULL-ended list
// (g_strfreev); nothing when it does not restart.
char** restarted(std::vector<char const*> environment)
{
    environment.push_back(nullptr);
    auto entries = own_allocator_environment(environment.data());
    if (!entries)
        return nullptr;
    char** list = g_new0(char*, entries->size() + 1);
    for (size_t i = 0; i < entries->size(); ++i)
        list[i] = g_strdup((*entries)[i].c_str());
    return list;
}

// The program loader of this executable, which reads glibc's tunables as a program starts.
std::string loader()
{
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            for (int i = 0; i < info->dlpi_phnum; ++i)
                if (info->dlpi_phdr[i].p_type == PT_INTERP)
                    *static_cast<std::string*>(data)
                        = reinterpret_cast<char const*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            return 1; // the executable comes first
        },
        &found);
    return found;
}

// The value of one of glibc's malloc tunables in a program started with `tunables`, as the loader
// reports it ("0x1").
std::string tunable_in_effect(std::string const& tunables, std::string const& name)
{
    auto command = "GLIBC_TUNABLES='" + tunables + "' " + loader() + " --list-tunables";
    std::unique_ptr<FILE, int (*)(FILE*)> listing(popen(command.c_str(), "r"), pclose);
    char line[512];
    while (listing && fgets(line, sizeof line, listing.get())) {
        std::string_view text(line);
        if (text.starts_with(name + ": "))
            return std::string(text.substr(name.size() + 2, text.find(' ', name.size() + 2) - name.size() - 2));
    }
    return "(not listed)";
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

TEST(OwnEnvironmentTest, TheRestartGivesTwoArenasFixedMappingsAndNoThreadCachesWhileTheUsersOwnTunablesWin)
{
    // What the loader makes of the restarted program's tunables: our settings, unless the user set the
    // same one (theirs wins); once restarted, the program does not restart again.
    struct Case {
        char const* users_entry;
        char const* malloc;
        char const* arena_max;
        char const* mmap_threshold;
        char const* tcache_count;
    };
    Case const cases[] = {
        { "LANG=C", "chimewell", "0x2", "0x20000", "0x0" },
        // The user's own `Malloc` is kept; the tunables still need the restart.
        { "Malloc=1", "1", "0x2", "0x20000", "0x0" },
        { "GLIBC_TUNABLES=glibc.malloc.arena_max=4", "chimewell", "0x4", "0x20000", "0x0" },
        { "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=65536:glibc.malloc.arena_max=1", "chimewell", "0x1", "0x10000",
            "0x0" },
        { "GLIBC_TUNABLES=glibc.malloc.tcache_count=7", "chimewell", "0x2", "0x20000", "0x7" },
    };
    ASSERT_FALSE(loader().empty());
    for (auto const& [users_entry, malloc, arena_max, mmap_threshold, tcache_count] : cases) {
        char** started = restarted({ "HOME=/home/user", users_entry });
        ASSERT_TRUE(started) << users_entry;
        EXPECT_EQ(value_in(started, "HOME"), "/home/user") << users_entry;
        EXPECT_EQ(value_in(started, "Malloc"), malloc) << users_entry;
        auto tunables = value_in(started, "GLIBC_TUNABLES");
        EXPECT_EQ(tunable_in_effect(tunables, "glibc.malloc.arena_max"), arena_max) << users_entry;
        EXPECT_EQ(tunable_in_effect(tunables, "glibc.malloc.mmap_threshold"), mmap_threshold) << users_entry;
        // The loader lists an unset count as 0 too: ours must be in the value, the user's own wins.
        EXPECT_TRUE(tunables.starts_with(
            "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=131072:glibc.malloc.tcache_count=0"))
            << users_entry;
        EXPECT_EQ(tunable_in_effect(tunables, "glibc.malloc.tcache_count"), tcache_count) << users_entry;
        char** again = restarted(std::vector<char const*>(started, started + g_strv_length(started)));
        EXPECT_FALSE(again) << users_entry << ": restarts again";
        g_strfreev(again);
        g_strfreev(started);
    }
}

TEST(OwnEnvironmentTest, TheProgramStartsItselfAgainOnlyOnce)
{
    // What the restarted program finds may differ from what the restart gave it: a loader in a
    // secure-exec start (a program with a file capability) takes some tunables out of the variable.
    // Read as the user's, they would be put behind ours once more, and so on without end.
    char** started = restarted({ "HOME=/home/user" });
    ASSERT_TRUE(started);
    std::vector<char const*> restarted_with(started, started + g_strv_length(started));
    auto cut = [&](std::string_view name, char const* value) {
        auto environment = restarted_with;
        for (auto& entry : environment) {
            if (std::string_view(entry).starts_with(std::string(name) + "="))
                entry = value;
        }
        return environment;
    };
    struct Case {
        char const* what;
        std::vector<char const*> environment;
    };
    Case const cases[] = {
        { "as given", restarted_with },
        { "tunables cut by a secure-exec loader",
            cut("GLIBC_TUNABLES", "GLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=131072") },
        { "tunables gone", cut("GLIBC_TUNABLES", "LANG=C") },
        { "allocator setting gone", cut("Malloc", "LANG=C") },
    };
    for (auto const& [what, environment] : cases) {
        char** again = restarted(environment);
        EXPECT_FALSE(again) << what << ": starts again";
        g_strfreev(again);
    }

    // The same cut value in a first start is the user's, and the program starts again with ours ahead.
    char** first = restarted(
        { "HOME=/home/user", "GLIBC_TUNABLES=glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=131072" });
    EXPECT_TRUE(first);
    g_strfreev(first);

    // The mark stays with the program: the web processes, the user's programs and a later start of the
    // program (after an update) do not get it.
    char const* mark = g_environ_getenv(started, "CHIMEWELL_RESTARTED");
    ASSERT_TRUE(mark) << "the restart leaves no mark";
    g_setenv("CHIMEWELL_RESTARTED", mark, TRUE);
    claim_own_allocator_environment();
    EXPECT_EQ(g_getenv("CHIMEWELL_RESTARTED"), nullptr);
    char** environment = user_environment();
    EXPECT_EQ(value_in(environment, "CHIMEWELL_RESTARTED"), "(unset)");
    g_strfreev(environment);
    g_strfreev(started);
}

TEST(OwnEnvironmentTest, TheUsersProgramsGetTheTunablesTheUserStartedWith)
{
    // Tunables that do not begin with ours are the user's, and stay.
    g_setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=3", TRUE);
    claim_own_allocator_environment();
    char** environment = user_environment();
    EXPECT_EQ(value_in(environment, "GLIBC_TUNABLES"), "glibc.malloc.arena_max=3");
    g_strfreev(environment);

    // The restart puts ours ahead of the user's own; the user's programs (and a restart of the program,
    // which tells ours from theirs again) get exactly what the user had: none, some, or an empty value.
    // A claim lasts for the rest of the process, so each case is claimed after the ones before it.
    struct Case {
        char const* users_entry;
        char const* reaching_the_users_programs;
    };
    for (auto [users_entry, reaching] :
        { Case { "LANG=C", "(unset)" }, Case { "GLIBC_TUNABLES=glibc.malloc.arena_max=4", "glibc.malloc.arena_max=4" },
            Case { "GLIBC_TUNABLES=", "" } }) {
        char** started = restarted({ users_entry });
        ASSERT_TRUE(started) << users_entry;
        g_setenv("GLIBC_TUNABLES", g_environ_getenv(started, "GLIBC_TUNABLES"), TRUE);
        g_strfreev(started);
        claim_own_allocator_environment();
        environment = user_environment();
        EXPECT_EQ(value_in(environment, "GLIBC_TUNABLES"), reaching) << users_entry;
        g_strfreev(environment);
    }
    g_unsetenv("GLIBC_TUNABLES");
}

}
}
