#include "lib/clock.h"

#include "lib/wall_clock.h"

#include <thread>

namespace chimewell {

int64_t unix_ms_from_system_time(std::chrono::system_clock::time_point reading)
{
    auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(reading.time_since_epoch()).count();
    if (since_epoch < 0)
        return 0;
    return since_epoch / 1'000'000;
}

int64_t now_unix_ms() { return wall_clock_unix_ms(); }

int64_t SystemClock::now_unix_ms() { return chimewell::now_unix_ms(); }
MonotonicInstant SystemClock::monotonic_now() { return std::chrono::steady_clock::now(); }
void SystemClock::sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

SystemClock& SystemClock::instance()
{
    static SystemClock clock;
    return clock;
}

}
