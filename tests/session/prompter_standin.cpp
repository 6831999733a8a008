// Test-only program: stands in for the desktop's keyring prompter. It owns the bus name that
// gnome-keyring calls for its unlock prompt and answers the prompter protocol, but shows nothing:
//
//   chimewell_prompter_standin refuse   refuses every prompt at once
//   chimewell_prompter_standin wait     leaves every prompt open until SIGUSR1, then refuses it
//   chimewell_prompter_standin unlock   unlocks the login collection with the session's password
//                                       (tools/test-session) without a prompt, then exits
//
// It prints "ready" once it owns the name, "prompt" when a prompt opens, "refused" when it has
// refused one and "stopped" when the keyring closes a prompt, each on its own line.

#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char const* PROMPTER_NAME = "org.gnome.keyring.SystemPrompter";
constexpr char const* PROMPTER_PATH = "/org/gnome/keyring/Prompter";

// The prompter's interface in its two versions, which differ in how the secret travels.
std::string prompter_interface(std::string const& name, std::string const& secret_argument)
{
    return "<interface name='" + name
        + "'>"
          "<method name='BeginPrompting'><arg type='o' name='callback' direction='in'/></method>"
          "<method name='PerformPrompt'><arg type='o' name='callback' direction='in'/>"
          "<arg type='s' name='type' direction='in'/><arg type='a{sv}' name='properties' direction='in'/>"
        + secret_argument
        + "</method>"
          "<method name='StopPrompting'><arg type='o' name='callback' direction='in'/></method>"
          "</interface>";
}

struct Caller {
    std::string sender;
    std::string callback;
    bool second_protocol { false };
};

bool g_wait = false;
GDBusConnection* g_bus = nullptr;
std::vector<Caller> g_open;

void say(char const* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// PromptReady on the caller's callback object: "" when ready for a prompt, "no" to refuse one.
void ready(Caller const& caller, char const* reply)
{
    GVariant* arguments = caller.second_protocol
        ? g_variant_new("(s@a{sv})", reply, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0))
        : g_variant_new("(s@a{sv}s)", reply, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), "");
    g_dbus_connection_call(g_bus, caller.sender.c_str(), caller.callback.c_str(),
        caller.second_protocol ? "org.gnome.keyring.internal.Prompter.Callback2"
                               : "org.gnome.keyring.internal.Prompter.Callback",
        "PromptReady", arguments, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void refuse_open_prompts()
{
    for (auto const& caller : g_open) {
        ready(caller, "no");
        say("refused");
    }
    g_open.clear();
}

void on_call(GDBusConnection*, char const* sender, char const*, char const* interface, char const* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer)
{
    char const* callback = nullptr;
    g_variant_get_child(parameters, 0, "&o", &callback);
    Caller caller { sender, callback, std::strcmp(interface, "org.gnome.keyring.internal.Prompter2") == 0 };
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (std::strcmp(method, "BeginPrompting") == 0) {
        ready(caller, "");
    } else if (std::strcmp(method, "PerformPrompt") == 0) {
        say("prompt");
        g_open.push_back(caller);
        if (!g_wait)
            refuse_open_prompts();
    } else if (std::strcmp(method, "StopPrompting") == 0) {
        std::erase_if(g_open, [&](Caller const& open) { return open.callback == caller.callback; });
        g_dbus_connection_call(g_bus, caller.sender.c_str(), caller.callback.c_str(),
            caller.second_protocol ? "org.gnome.keyring.internal.Prompter.Callback2"
                                   : "org.gnome.keyring.internal.Prompter.Callback",
            "PromptDone", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        say("stopped");
    }
}

}

// The keyring's own unlock call: its session must live on the caller's connection, which a
// command-line D-Bus call cannot keep.
int unlock_login()
{
    GError* error = nullptr;
    GVariant* opened = g_dbus_connection_call_sync(g_bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    GVariant* reply = nullptr;
    if (opened) {
        char const* session = nullptr;
        g_variant_get_child(opened, 1, "&o", &session);
        auto bytes = [](char const* text) {
            return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text, std::strlen(text), 1);
        };
        reply = g_dbus_connection_call_sync(g_bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
            g_variant_new("(o(o@ay@ays))", "/org/freedesktop/secrets/collection/login", session, bytes(""),
                bytes("session"), "text/plain"),
            nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        g_variant_unref(opened);
    }
    if (!reply) {
        std::fprintf(stderr, "unlock failed: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    g_variant_unref(reply);
    say("unlocked");
    return 0;
}

int main(int argc, char** argv)
{
    bool const known = argc == 2
        && (std::strcmp(argv[1], "refuse") == 0 || std::strcmp(argv[1], "wait") == 0
            || std::strcmp(argv[1], "unlock") == 0);
    if (!known) {
        std::fprintf(stderr, "usage: %s refuse|wait|unlock\n", argv[0]);
        return 2;
    }
    g_wait = std::strcmp(argv[1], "wait") == 0;
    GError* error = nullptr;
    g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!g_bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    if (std::strcmp(argv[1], "unlock") == 0)
        return unlock_login();
    auto const interfaces = "<node>"
        + prompter_interface("org.gnome.keyring.internal.Prompter", "<arg type='s' name='exchange' direction='in'/>")
        + prompter_interface("org.gnome.keyring.internal.Prompter2", "<arg type='h' name='fd' direction='in'/>")
        + "</node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interfaces.c_str(), &error);
    static GDBusInterfaceVTable const vtable { on_call, nullptr, nullptr, {} };
    for (GDBusInterfaceInfo** interface = node->interfaces; *interface; ++interface)
        g_dbus_connection_register_object(g_bus, PROMPTER_PATH, *interface, &vtable, nullptr, nullptr, nullptr);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(
        g_bus, PROMPTER_NAME, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, char const*, gpointer) { say("ready"); },
        [](GDBusConnection*, char const*, gpointer data) {
            say("name lost");
            g_main_loop_quit(static_cast<GMainLoop*>(data));
        },
        loop, nullptr);
    g_unix_signal_add(
        SIGUSR1,
        [](gpointer) -> gboolean {
            refuse_open_prompts();
            return G_SOURCE_CONTINUE;
        },
        nullptr);
    g_unix_signal_add(
        SIGTERM,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_dbus_node_info_unref(node);
    return 0;
}
