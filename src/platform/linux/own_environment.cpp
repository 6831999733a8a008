#include "platform/linux/own_environment.h"

#include <mutex>

namespace chimewell {

namespace {

std::mutex names_mutex;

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
