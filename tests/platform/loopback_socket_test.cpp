#include "platform/loopback_socket.h"

#include <gtest/gtest.h>

namespace chimewell {
namespace {

TEST(LoopbackSocketTest, FailuresCarryTheSystemsTextCodeAndKind)
{
    auto network = make_loopback_socket();
    auto v4 = network->bind_v4();
    ASSERT_TRUE(v4.ok()) << v4.error().text();
    auto port = v4.value()->local_port();
    ASSERT_TRUE(port.ok());
    EXPECT_NE(port.value(), 0);

    auto v6 = network->bind_v6(port.value());
    if (!v6.ok())
        GTEST_SKIP() << "no IPv6 loopback here: " << v6.error().text();
    auto taken = network->bind_v6(port.value());
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().kind, SocketErrorKind::AddressInUse);
    EXPECT_EQ(taken.error().kind_description, "address in use");
    EXPECT_EQ(taken.error().text(), "Address already in use (os error 98)");

    // Nothing waits yet: a non-blocking accept answers at once with nothing.
    ASSERT_TRUE(v4.value()->set_nonblocking());
    EXPECT_EQ(v4.value()->try_accept(), nullptr);
}

}
}
