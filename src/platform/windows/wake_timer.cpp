// Wake timers as unnamed waitable timers, armed at an absolute UTC time with the resume flag so that
// they bring the PC out of sleep.
#include "platform/wake_timer.h"

#include "platform/windows/owned_handle.h"

#include <windows.h>

namespace chimewell {

namespace {

// 100-nanosecond intervals between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr int64_t FILETIME_UNIX_EPOCH = 116444736000000000;

class WaitableWakeTimer final : public WakeTimer {
public:
    Result<WakeTimerHandle> create() override
    {
        // A synchronisation timer (flags 0) that resets itself once waited on.
        HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
        if (!timer)
            return make_error("CreateWaitableTimerExW failed");
        return reinterpret_cast<WakeTimerHandle>(timer);
    }

    Result<void> set(WakeTimerHandle handle, int64_t due_unix_ms) override
    {
        // A positive due time is absolute UTC. A page may ask for any 64-bit time: one beyond what a
        // FILETIME can hold is set to the farthest time instead of wrapping round into a negative,
        // relative one that would go off at once.
        LARGE_INTEGER due;
        int64_t ticks = 0;
        if (__builtin_mul_overflow(due_unix_ms, int64_t(10000), &ticks)
            || __builtin_add_overflow(ticks, FILETIME_UNIX_EPOCH, &due.QuadPart) || due.QuadPart <= 0)
            due.QuadPart = due_unix_ms > 0 ? INT64_MAX : 1;
        if (!SetWaitableTimer(reinterpret_cast<HANDLE>(handle), &due, 0, nullptr, nullptr, TRUE))
            return make_error("SetWaitableTimer failed");
        return {};
    }

    void cancel(WakeTimerHandle handle) override { (void)CancelWaitableTimer(reinterpret_cast<HANDLE>(handle)); }

    // The handle is the caller's until here: it is taken back and closed.
    void close(WakeTimerHandle handle) override
    {
        platform::windows::OwnedHandle(reinterpret_cast<HANDLE>(handle)).reset();
    }
};

}

std::shared_ptr<WakeTimer> make_wake_timer() { return std::make_shared<WaitableWakeTimer>(); }

}
