#pragma once
// Port: one-shot system timers that bring the machine out of sleep at an absolute wall-clock time.
// Nothing waits on them; their only effect is the wake-up.

#include "lib/result.h"

#include <cstdint>
#include <memory>

namespace chimewell {

// An opaque handle owned by whoever created it; it must be cancelled and closed exactly once.
using WakeTimerHandle = intptr_t;

class WakeTimer {
public:
    virtual ~WakeTimer() = default;

    // Creates an unarmed timer. The error text is the warning line's subject: the system call that
    // failed followed by " failed", and where the system gives one, ": " and its reason (for example
    // "timerfd_create failed: Operation not permitted").
    virtual Result<WakeTimerHandle> create() = 0;
    // Arms the timer to go off once at `due_unix_ms` (absolute, milliseconds since the Unix epoch) and
    // wake the machine. The error text has the same form as create's.
    virtual Result<void> set(WakeTimerHandle handle, int64_t due_unix_ms) = 0;
    // Disarms and releases the timer; failures are of no interest to anyone.
    virtual void cancel(WakeTimerHandle handle) = 0;
    virtual void close(WakeTimerHandle handle) = 0;
};

// The adapter of this operating system.
std::shared_ptr<WakeTimer> make_wake_timer();

}
