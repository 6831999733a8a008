#pragma once
// A clock that only moves when told to. sleep_for advances both clocks, so a loop driven by it runs
// simulated hours at once; step_wall moves the wall clock alone, as a clock change does.

#include "lib/clock.h"

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace chimewell::testing {

class FakeClock : public Clock {
public:
    explicit FakeClock(int64_t wall_ms = 1'700'000'000'000)
        : m_wall(wall_ms)
    {
    }

    int64_t now_unix_ms() override
    {
        std::lock_guard lock(m_mutex);
        return m_wall;
    }
    MonotonicInstant monotonic_now() override
    {
        std::lock_guard lock(m_mutex);
        return m_monotonic;
    }
    void sleep_for(std::chrono::milliseconds duration) override
    {
        advance(duration);
        m_slept.push_back(duration);
        if (auto during = std::exchange(during_next_sleep, nullptr))
            during();
    }
    // What happens while the next sleep lasts (a late wake-up, a clock change), after its own time.
    std::function<void()> during_next_sleep;
    std::vector<std::chrono::milliseconds> const& slept() const { return m_slept; }

    void advance(std::chrono::milliseconds duration)
    {
        std::lock_guard lock(m_mutex);
        m_wall += duration.count();
        m_monotonic += duration;
    }
    void step_wall(std::chrono::milliseconds delta)
    {
        std::lock_guard lock(m_mutex);
        m_wall += delta.count();
    }
    // Moves the monotonic clock alone (also backwards), for code that must survive a faulty reading.
    void step_monotonic(std::chrono::milliseconds delta)
    {
        std::lock_guard lock(m_mutex);
        m_monotonic += delta;
    }

private:
    std::mutex m_mutex;
    int64_t m_wall;
    MonotonicInstant m_monotonic { std::chrono::hours(1) };
    std::vector<std::chrono::milliseconds> m_slept;
};

}
