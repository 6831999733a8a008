// Loopback sockets over Winsock: codes, kinds and texts of the failures the listener tells apart.

#include "platform/loopback_socket.h"

#include <winsock2.h>

#include <gtest/gtest.h>

namespace chimewell {
namespace {

TEST(LoopbackSocketWinsockTest, BindsBothLoopbacksAndReportsAPortInUse)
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
    EXPECT_EQ(v6.value()->local_port().value(), port.value());

    // No address reuse: a second socket on the same port is refused.
    auto taken = network->bind_v6(port.value());
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(taken.error().kind, SocketErrorKind::AddressInUse);
    EXPECT_EQ(taken.error().code, WSAEADDRINUSE);
    EXPECT_EQ(taken.error().kind_description, "address in use");
    EXPECT_FALSE(taken.error().message.empty());
    EXPECT_TRUE(taken.error().text().ends_with(" (os error 10048)")) << taken.error().text();

    // Nothing waits yet: a non-blocking accept answers at once with nothing.
    ASSERT_TRUE(v4.value()->set_nonblocking());
    EXPECT_EQ(v4.value()->try_accept(), nullptr);
}

}
}
