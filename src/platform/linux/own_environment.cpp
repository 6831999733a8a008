#include "platform/linux/own_environment.h"

#include <mutex>
#include <optional>
#include <string_view>

#include <sys/auxv.h>
#include <unistd.h>

namespace chimewell {

namespace {

std::mutex names_mutex;

// Any value of `Malloc` hands WebKit's allocations to the system's malloc; ours says who set it.
constexpr std::string_view OWN_MALLOC_ENTRY = "Malloc=chimewell";

// glibc's malloc settings for this process and its web processes, read by the loader as a process
// starts. Two arenas for all threads: by default glibc gives threads arenas of their own (up to eight
// per core), each keeping what its threads freed for them alone, and the panel's web process held
// about 9 MiB more once its settings had been used. Two rather than one, because threads wait for
// each other on an arena: with a single one an overlay's text took about 0.1 s longer to show. Large
// blocks (page pictures, painted tiles, decoded images) keep mappings of their own that go back to the
// system when freed: glibc would raise that threshold each time such a block is freed, after which
// the next full-screen picture came from the heap and stayed there once freed; fixed at its default
// (128 KiB) it does not rise. No per-thread caches of freed small blocks: each thread keeps up to seven
// of each small size for itself, where they neither merge with their free neighbours nor let the top of
// the heap go back to the system, and the shown panel's web process held about 5 MiB more with them.
constexpr std::string_view OWN_TUNABLES
    = "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=131072:glibc.malloc.tcache_count=0";
constexpr char TUNABLES_NAME[] = "GLIBC_TUNABLES";
constexpr std::string_view TUNABLES_PREFIX = "GLIBC_TUNABLES=";

// Put in the environment of the restart, so that a restarted program never starts itself again,
// whatever it finds there: the loader may change the variables it was given (see
// restart_with_own_allocator_environment). Taken out again as the program starts, so that neither
// the web processes nor the user's programs nor a later start of the program see it.
constexpr char RESTARTED_NAME[] = "CHIMEWELL_RESTARTED";
constexpr std::string_view RESTARTED_PREFIX = "CHIMEWELL_RESTARTED=";
constexpr std::string_view RESTARTED_ENTRY = "CHIMEWELL_RESTARTED=1";

struct OwnVariable {
    std::string name;
    // What the user's programs get instead of ours: nothing (the variable is unset) or the user's value.
    std::optional<std::string> users_value;
};

std::vector<OwnVariable>& variables()
{
    static std::vector<OwnVariable> set_by_us;
    return set_by_us;
}

void remember(std::string name, std::optional<std::string> users_value = std::nullopt)
{
    std::lock_guard lock(names_mutex);
    variables().push_back({ std::move(name), std::move(users_value) });
}

// Whether `tunables` is a value that own_allocator_environment gives: ours, then the user's own entries if any.
bool is_ours(std::string_view tunables)
{
    return tunables.starts_with(OWN_TUNABLES)
        && (tunables.size() == OWN_TUNABLES.size() || tunables[OWN_TUNABLES.size()] == ':');
}

}

void set_own_environment(char const* name, std::string const& value)
{
    if (g_getenv(name))
        return;
    g_setenv(name, value.c_str(), TRUE);
    remember(name);
}

std::optional<std::vector<std::string>> own_allocator_environment(char const* const* environment)
{
    for (auto entry = environment; *entry; ++entry) {
        if (std::string_view(*entry).starts_with(RESTARTED_PREFIX))
            return std::nullopt;
    }
    std::vector<std::string> entries;
    bool has_malloc = false;
    bool has_our_tunables = false;
    std::optional<std::string_view> users_own_tunables;
    for (; *environment; ++environment) {
        std::string_view entry(*environment);
        if (entry.starts_with("Malloc="))
            has_malloc = true;
        if (entry.starts_with(TUNABLES_PREFIX)) {
            auto value = entry.substr(TUNABLES_PREFIX.size());
            if (!is_ours(value)) {
                users_own_tunables = value;
                continue;
            }
            has_our_tunables = true;
        }
        entries.emplace_back(entry);
    }
    if (has_malloc && has_our_tunables)
        return std::nullopt;
    if (!has_malloc)
        entries.emplace_back(OWN_MALLOC_ENTRY);
    if (!has_our_tunables) {
        // glibc applies the entries in their order: the user's, after ours, win where both set one.
        auto tunables = std::string(TUNABLES_PREFIX) + std::string(OWN_TUNABLES);
        if (users_own_tunables)
            tunables += ":" + std::string(*users_own_tunables);
        entries.push_back(std::move(tunables));
    }
    entries.emplace_back(RESTARTED_ENTRY);
    return entries;
}

void restart_with_own_allocator_environment(int, char** argv, char** environment)
{
    // WebKit's own allocator keeps a scavenger thread in this process and in every web process that
    // wakes about ten times in the second after any work, only to return memory that the system's
    // malloc gives back by itself: most of the idle program's wake-ups. What it adds over malloc is
    // hardening against hostile script, and our web views run only our own embedded pages. The web
    // processes inherit the setting, and glibc's own settings for that malloc with it.
    //
    // Not in a secure-exec start (a program given a file capability, such as the wake timers'
    // CAP_WAKE_ALARM, run by an ordinary user): there the loader ignores these tunables and takes
    // some of them out of the variable, so the value the restart gave would never read as ours again
    // and each start would start once more, the variable growing each time.
    if (::getauxval(AT_SECURE))
        return;
    auto entries = own_allocator_environment(environment);
    if (!entries)
        return;
    std::vector<char*> ours;
    for (auto& entry : *entries)
        ours.push_back(entry.data());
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
    g_unsetenv(RESTARTED_NAME);
    char const* allocator = g_getenv("Malloc");
    if (allocator && std::string("Malloc=") + allocator == OWN_MALLOC_ENTRY)
        remember("Malloc");
    char const* found = g_getenv(TUNABLES_NAME);
    if (!found || !is_ours(found))
        return;
    std::string_view tunables(found);
    if (tunables.size() == OWN_TUNABLES.size())
        remember(TUNABLES_NAME);
    else
        remember(TUNABLES_NAME, std::string(tunables.substr(OWN_TUNABLES.size() + 1)));
}

GAppLaunchContext* new_user_launch_context()
{
    auto* context = g_app_launch_context_new();
    std::lock_guard lock(names_mutex);
    for (auto const& [name, users_value] : variables()) {
        if (users_value)
            g_app_launch_context_setenv(context, name.c_str(), users_value->c_str());
        else
            g_app_launch_context_unsetenv(context, name.c_str());
    }
    return context;
}

char** user_environment()
{
    char** environment = g_get_environ();
    std::lock_guard lock(names_mutex);
    for (auto const& [name, users_value] : variables()) {
        if (users_value)
            environment = g_environ_setenv(environment, name.c_str(), users_value->c_str(), TRUE);
        else
            environment = g_environ_unsetenv(environment, name.c_str());
    }
    return environment;
}

}
