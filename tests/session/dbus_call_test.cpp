// The one D-Bus call helper against the session bus of tools/test-session: a reply, the error text
// of a call that fails, and the arguments consumed whether the call is made or not (the sanitizer
// build's leak check sees a floating GVariant left behind).
#include "platform/linux/glib_ptr.h"

#include <gtest/gtest.h>

#include <string>

namespace chimewell {
namespace {

TEST(DbusCallSessionTest, AnswersWithTheReplyOrTheCallsErrorText)
{
    struct Case {
        char const* name;
        char const* method;
        char const* argument;
        char const* reply_type;
        GDBusCallFlags flags;
        char const* error_part; // null: the call succeeds
    };
    Case const cases[] = {
        { "org.freedesktop.DBus", "NameHasOwner", "org.freedesktop.DBus", "(b)", G_DBUS_CALL_FLAGS_NONE, nullptr },
        // A reply of another type than asked for is the call's failure, not a reply.
        { "org.freedesktop.DBus", "NameHasOwner", "org.freedesktop.DBus", "(s)", G_DBUS_CALL_FLAGS_NONE, "(b)" },
        { "org.example.Missing", "NameHasOwner", "org.freedesktop.DBus", "(b)", G_DBUS_CALL_FLAGS_NO_AUTO_START,
            "org.example.Missing" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.reply_type);
        auto reply = dbus_call(G_BUS_TYPE_SESSION,
            { c.name, "/org/freedesktop/DBus", "org.freedesktop.DBus", c.method, g_variant_new("(s)", c.argument),
                G_VARIANT_TYPE(c.reply_type), c.flags, 2000 });
        if (!c.error_part) {
            ASSERT_TRUE(reply) << reply.error_message();
            gboolean owned = FALSE;
            g_variant_get(reply->get(), "(b)", &owned);
            EXPECT_TRUE(owned);
        } else {
            ASSERT_FALSE(reply);
            EXPECT_NE(reply.error_message().find(c.error_part), std::string::npos) << reply.error_message();
        }
    }
}

TEST(DbusCallSessionTest, ACallOnAClosedConnectionFailsWithItsReason)
{
    GErrorPtr error;
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    ASSERT_TRUE(address) << error_text(error, "no address");
    GObjectPtr<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(address.get(),
        GDBusConnectionFlags(
            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    ASSERT_TRUE(bus) << error_text(error, "no connection");
    ASSERT_TRUE(g_dbus_connection_close_sync(bus.get(), nullptr, nullptr));
    auto reply = dbus_call(bus.get(),
        { "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.freedesktop.DBus"), G_VARIANT_TYPE("(b)") });
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error_message().find("closed"), std::string::npos) << reply.error_message();
}

}
}
