// The one D-Bus call helper without a bus to call on: the caller's floating arguments are consumed
// all the same, as they are by a call that is made.
#include "platform/linux/glib_ptr.h"

#include <gtest/gtest.h>

namespace chimewell {
namespace {

TEST(DbusCallTest, WithoutABusTheArgumentsAreStillConsumed)
{
    // The starter bus is the one only a service started by D-Bus has: here there is none.
    g_unsetenv("DBUS_STARTER_ADDRESS");
    g_unsetenv("DBUS_STARTER_BUS_TYPE");
    // A floating value plus a reference of the test's own, to see afterwards whether it was sunk.
    GVariant* args = g_variant_ref(g_variant_new("(s)", "org.freedesktop.DBus"));
    GVariantPtr held(args);
    auto reply = dbus_call(G_BUS_TYPE_STARTER,
        { "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", args,
            G_VARIANT_TYPE("(b)") });
    ASSERT_FALSE(reply);
    EXPECT_FALSE(reply.error_message().empty());
    EXPECT_FALSE(g_variant_is_floating(held.get()));
}

}
}
