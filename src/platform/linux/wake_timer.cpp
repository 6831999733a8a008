#include "platform/wake_timer.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace chimewell {

namespace {

// "<call> failed: <the system's reason>", such as "timerfd_create failed: Operation not permitted"
// for a process without CAP_WAKE_ALARM.
Error system_failure(char const* call, int code)
{
    return make_error(std::string(call) + " failed: " + std::strerror(code));
}

// A timerfd on CLOCK_REALTIME_ALARM goes off at an absolute wall-clock time and wakes the machine
// from suspend. Creating one needs CAP_WAKE_ALARM; without it the kernel answers EPERM.
class LinuxWakeTimer final : public WakeTimer {
public:
    Result<WakeTimerHandle> create() override
    {
        int fd = timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC | TFD_NONBLOCK);
        if (fd < 0)
            return system_failure("timerfd_create", errno);
        return WakeTimerHandle(fd);
    }

    Result<void> set(WakeTimerHandle handle, int64_t due_unix_ms) override
    {
        itimerspec expiry {};
        expiry.it_value.tv_sec = due_unix_ms / 1000;
        expiry.it_value.tv_nsec = (due_unix_ms % 1000) * 1'000'000;
        // A zero it_value would disarm instead of firing at the epoch; the due time is always later.
        if (due_unix_ms <= 0)
            return system_failure("timerfd_settime", EINVAL);
        if (timerfd_settime(int(handle), TFD_TIMER_ABSTIME, &expiry, nullptr) != 0)
            return system_failure("timerfd_settime", errno);
        return {};
    }

    void cancel(WakeTimerHandle handle) override
    {
        itimerspec disarm {};
        (void)timerfd_settime(int(handle), 0, &disarm, nullptr);
    }

    void close(WakeTimerHandle handle) override { (void)::close(int(handle)); }
};

}

std::shared_ptr<WakeTimer> make_wake_timer() { return std::make_shared<LinuxWakeTimer>(); }

}
