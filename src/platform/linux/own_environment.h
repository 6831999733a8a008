#pragma once
// Environment variables that the program sets for itself and its web processes only (how they paint,
// collect and allocate). Programs it starts for the user, such as their browser for a link, get the
// environment the user started Chimewell with.

#include <gio/gio.h>

#include <optional>
#include <string>
#include <vector>

namespace chimewell {

// Sets `name` unless the user's environment already has it (the user's own setting wins), and then
// remembers it as ours. Call before any other thread runs (the environment is not thread-safe).
void set_own_environment(char const* name, std::string const& value);

// The environment the program starts again with: `environment` with `Malloc` (unless it has one: the
// user's own setting, or ours) and glibc's malloc settings for our processes, ahead of the user's own
// `GLIBC_TUNABLES` where they have some, so that theirs win, and the mark of the restart. Nothing when
// both are there already, or when `environment` has the mark: the program starts itself once at most.
std::optional<std::vector<std::string>> own_allocator_environment(char const* const* environment);

// WebKit's allocator reads `Malloc` once, at its first allocation, which WebKit's libraries make while
// they load: before main(), and before the C library has taken up the environment (a variable set
// earlier is dropped), so no setting made inside this process reaches it; glibc's loader reads its
// tunables even earlier. Runs as the executable's pre-initialiser: starts the program again, in the
// same process, with own_allocator_environment, unless that has nothing to add, and never in a
// secure-exec start (a program with file capabilities), where the loader ignores the tunables. Nothing
// has run yet at that point; if the restart fails, the program goes on with WebKit's allocator and
// glibc's defaults.
void restart_with_own_allocator_environment(int argc, char** argv, char** environment);

// Counts `Malloc` among our variables when it has the value the restart gives it, and `GLIBC_TUNABLES`
// when it begins with ours: the user's programs get the user's own tunables back, or none. Takes the
// restart's mark out of the environment. Call before any other thread runs.
void claim_own_allocator_environment();

// A launch context for another program: the current environment less the variables that are ours
// (where the user had a value of their own, theirs).
GAppLaunchContext* new_user_launch_context();

// The current environment less the variables that are ours (or with the user's value), for g_spawn_*;
// free with g_strfreev.
char** user_environment();

}
