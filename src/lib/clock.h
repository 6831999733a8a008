#pragma once
// Wall clock, monotonic clock and sleeping, injected into every loop and timer so that tests can
// drive hours of simulated time in milliseconds.

#include <chrono>
#include <cstdint>

namespace chimewell {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01 (the Windows file-time epoch).
inline constexpr uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ULL;

// Milliseconds since the Unix epoch from a file-time reading; times before 1970 give 0.
constexpr int64_t unix_ms_from_filetime(uint64_t ticks)
{
    if (ticks < FILETIME_UNIX_EPOCH)
        return 0;
    return static_cast<int64_t>((ticks - FILETIME_UNIX_EPOCH) / 10000);
}

// Milliseconds since the Unix epoch from a system-clock reading; times before 1970 give 0,
// later ones are truncated to the millisecond.
int64_t unix_ms_from_system_time(std::chrono::system_clock::time_point reading);

// The current wall-clock time in milliseconds since the Unix epoch.
int64_t now_unix_ms();

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t now_unix_ms() = 0;
    virtual MonotonicInstant monotonic_now() = 0;
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The real clocks of the machine.
class SystemClock final : public Clock {
public:
    int64_t now_unix_ms() override;
    MonotonicInstant monotonic_now() override;
    void sleep_for(std::chrono::milliseconds duration) override;

    static SystemClock& instance();
};

}
