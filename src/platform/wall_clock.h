#pragma once
// Port: the system's precise wall clock, in milliseconds since the Unix epoch (0 before 1970).

#include <cstdint>

namespace chimewell::platform {

int64_t wall_clock_unix_ms();

}
