#pragma once
// The system's precise wall clock, in milliseconds since the Unix epoch (0 before 1970). The one
// adapter below the foundation's clocks: src/platform/<os>/wall_clock.cpp, built into the foundation.

#include <cstdint>

namespace chimewell {

int64_t wall_clock_unix_ms();

}
