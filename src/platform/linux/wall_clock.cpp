#include "lib/wall_clock.h"

#include "lib/clock.h"

namespace chimewell {

int64_t wall_clock_unix_ms() { return unix_ms_from_system_time(std::chrono::system_clock::now()); }

}
