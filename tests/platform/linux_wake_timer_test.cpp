#include "lib/clock.h"
#include "platform/wake_timer.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace chimewell {
namespace {

TEST(LinuxWakeTimer, ArmsAtTheAbsoluteDueTimeAndReleases)
{
    auto port = make_wake_timer();
    auto handle = port->create();
    if (!handle) {
        EXPECT_EQ(handle.error_message().rfind("timerfd_create failed: ", 0), 0u) << handle.error_message();
        GTEST_SKIP() << "this process may not set wake alarms (no CAP_WAKE_ALARM)";
    }
    int fd = int(*handle);
    int64_t due = now_unix_ms() + 600'000;
    ASSERT_TRUE(port->set(*handle, due).ok());
    itimerspec armed {};
    ASSERT_EQ(timerfd_gettime(fd, &armed), 0);
    int64_t remaining_ms = armed.it_value.tv_sec * 1000 + armed.it_value.tv_nsec / 1'000'000;
    EXPECT_NEAR(double(remaining_ms), 600'000.0, 5'000.0);
    EXPECT_EQ(armed.it_interval.tv_sec, 0); // fires once

    port->close(*handle);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

// Reading back a cancelled alarm timer still shows its old expiry, so cancelling is checked by what
// matters: a cancelled timer never goes off, an armed one does.
TEST(LinuxWakeTimer, CancelledTimersNeverGoOff)
{
    auto port = make_wake_timer();
    auto cancelled = port->create();
    auto armed = port->create();
    if (!cancelled || !armed)
        GTEST_SKIP() << "this process may not set wake alarms (no CAP_WAKE_ALARM)";
    // Both are due at the same instant, a second away: far enough for the cancel to come first.
    int64_t due = now_unix_ms() + 1'000;
    ASSERT_TRUE(port->set(*cancelled, due).ok());
    ASSERT_TRUE(port->set(*armed, due).ok());
    port->cancel(*cancelled);

    pollfd went_off { int(*armed), POLLIN, 0 };
    EXPECT_EQ(poll(&went_off, 1, 10'000), 1);
    pollfd stays { int(*cancelled), POLLIN, 0 };
    EXPECT_EQ(poll(&stays, 1, 100), 0);
    port->close(*cancelled);
    port->close(*armed);
}

// A process without CAP_WAKE_ALARM (any ordinary user on Debian 12) gets no wake timer, and the
// failure names the call that was made and the system's reason.
TEST(LinuxWakeTimer, WithoutTheWakeAlarmCapabilityCreationFails)
{
    auto port = make_wake_timer();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct data[2] {};
        if (syscall(SYS_capget, &header, data) != 0)
            _exit(2);
        unsigned bit = 1u << (CAP_WAKE_ALARM - 32);
        data[1].effective &= ~bit;
        data[1].permitted &= ~bit;
        data[1].inheritable &= ~bit;
        if (syscall(SYS_capset, &header, data) != 0)
            _exit(3);
        auto handle = port->create();
        _exit(!handle && handle.error_message() == "timerfd_create failed: Operation not permitted" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}
}
