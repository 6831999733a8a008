#pragma once
// A fatal stop: the message goes to standard error and the process ends with exit code 101, without
// running destructors (other threads may still hold the shared state).

#include <string_view>

namespace chimewell {

inline constexpr int FATAL_EXIT_CODE = 101;

[[noreturn]] void fatal_stop(std::string_view message);

}
