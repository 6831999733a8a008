#include "platform/linux/own_environment.h"

#include <mutex>
#include <string_view>

#include <unistd.h>

namespace chimewell {

namespace {

std::mutex names_mutex;

// Any value of `Malloc` hands WebKit's allocations to the system's malloc; ours says who set it.
constexpr char OWN_MALLOC_ENTRY[] = "Malloc=chimewell";

std::vector<std::string>& names()
{
    static std::vector<std::string> set_by_us;
    return set_by_us;
}

}

void set_own_environment(char const* name, std::string const& value)
{
    if (g_getenv(name))
        return;
    g_setenv(name, value.c_str(), TRUE);
    std::lock_guard lock(names_mutex);
    names().emplace_back(name);
}

void restart_with_own_allocator_environment(int, char** argv, char** environment)
{
    // WebKit's own allocator keeps a scavenger thread in this process and in every web process that
    // wakes about ten times in the second after any work, only to return memory that the system's
    // malloc gives back by itself: most of the idle program's wake-ups. What it adds over malloc is
    // hardening against hostile script, and our web views run only our own embedded pages. The web
    // processes inherit the setting.
    size_t count = 0;
    for (; environment[count]; ++count)
        if (std::string_view(environment[count]).starts_with("Malloc="))
            return;
    std::vector<char*> ours(environment, environment + count);
    ours.push_back(const_cast<char*>(OWN_MALLOC_ENTRY));
    ours.push_back(nullptr);
    // By its own path, not /proc/self/exe, which would give the process that name.
    char program[4096];
    auto length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0)
        return;
    program[length] = '\0';
    ::execve(program, argv, ours.data());
}

void claim_own_allocator_environment()
{
    char const* value = g_getenv("Malloc");
    if (!value || std::string("Malloc=") + value != OWN_MALLOC_ENTRY)
        return;
    std::lock_guard lock(names_mutex);
    names().emplace_back("Malloc");
}

std::vector<std::string> own_environment_names()
{
    std::lock_guard lock(names_mutex);
    return names();
}

GAppLaunchContext* new_user_launch_context()
{
    auto* context = g_app_launch_context_new();
    for (auto const& name : own_environment_names())
        g_app_launch_context_unsetenv(context, name.c_str());
    return context;
}

char** user_environment()
{
    char** environment = g_get_environ();
    for (auto const& name : own_environment_names())
        environment = g_environ_unsetenv(environment, name.c_str());
    return environment;
}

}
