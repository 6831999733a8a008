// The secret store against the real Secret Service (gnome-keyring in the private test session),
// unlocked and with its login collection locked behind a prompter stand-in that refuses or waits;
// also across a restart of the keyring daemon, and with no keyring at all.

#include "commands/commands.h"
#include "platform/linux/secret_service_vault.h"
#include "secret_store/secret_store.h"
#include "support/fake_shell.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace chimewell {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

std::string pattern_value(size_t size)
{
    std::string value;
    for (size_t i = 0; i < size; ++i)
        value.push_back(char('A' + i % 26));
    return value;
}

// What another Secret Service client sees: the credential names of our items.
std::vector<std::string> stored_names_seen_by_secret_tool()
{
    std::vector<std::string> names;
    FILE* pipe = ::popen("secret-tool search --all application Chimewell 2>&1", "r");
    if (!pipe)
        return names;
    char line[4096];
    std::string const marker = "attribute.target = ";
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (text.starts_with(marker))
            names.push_back(text.substr(marker.size(), text.find_last_not_of('\n') + 1 - marker.size()));
    }
    ::pclose(pipe);
    return names;
}

class SecretServiceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (auto const& key : { "session/plain", "session/long" })
            (void)store.remove(key);
    }

    std::shared_ptr<CredentialVault> vault = make_credential_vault();
    SecretStore store { *vault };
};

TEST_F(SecretServiceTest, RoundTripsEveryForm)
{
    for (auto const& value : { std::string(), std::string("refresh-token"), pattern_value(2560), pattern_value(2561),
             pattern_value(40960), std::string("Chimewell-chunks:v1:1:1"), std::string("caf\xC3\xA9 \x01 token") }) {
        ASSERT_TRUE(store.set("session/long", value).ok()) << value.size();
        auto read = store.get("session/long");
        ASSERT_TRUE(read.ok()) << read.error_message();
        ASSERT_TRUE(read->has_value());
        EXPECT_EQ(read->value(), value) << value.size();
    }
}

TEST_F(SecretServiceTest, StoresOneItemPerCredentialName)
{
    ASSERT_TRUE(store.set("session/plain", "short").ok());
    ASSERT_TRUE(store.set("session/long", pattern_value(3000)).ok());
    ASSERT_TRUE(store.set("session/long", pattern_value(6000)).ok());
    EXPECT_THAT(stored_names_seen_by_secret_tool(),
        UnorderedElementsAre("Chimewell:session/plain", "Chimewell:session/long", "Chimewell:session/long#2.0",
            "Chimewell:session/long#2.1", "Chimewell:session/long#2.2"));
    auto names = vault->names_with_prefix("Chimewell:session/long#");
    ASSERT_TRUE(names.ok());
    EXPECT_THAT(*names,
        UnorderedElementsAre("Chimewell:session/long#2.0", "Chimewell:session/long#2.1", "Chimewell:session/long#2.2"));

    ASSERT_TRUE(store.set("session/long", "short again").ok());
    ASSERT_TRUE(store.remove("session/plain").ok());
    EXPECT_THAT(stored_names_seen_by_secret_tool(), UnorderedElementsAre("Chimewell:session/long"));
    ASSERT_TRUE(store.remove("session/long").ok());
    EXPECT_TRUE(stored_names_seen_by_secret_tool().empty());
    EXPECT_FALSE(store.get("session/long")->has_value());
    EXPECT_TRUE(store.remove("session/never").ok());
}

TEST_F(SecretServiceTest, CommandsGoThroughTheRouter)
{
    testing::FakeApp fake;
    CommandRouter router(fake.app);
    register_secret_store_commands(router, make_credential_vault());
    auto call = [&](std::string command, Json args) {
        std::promise<std::pair<bool, Json>> answer;
        auto responder = std::make_shared<Responder>([&](bool ok, Json value) { answer.set_value({ ok, value }); });
        router.invoke_handler(Invocation { command, std::move(args), false, "panel", responder });
        return answer.get_future().get();
    };
    EXPECT_EQ(
        call("secret_set", { { "key", "session/plain" }, { "value", "tok" } }), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(call("secret_get", { { "key", "session/plain" } }), std::make_pair(true, Json("tok")));
    EXPECT_EQ(call("secret_delete", { { "key", "session/plain" } }), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(call("secret_get", { { "key", "session/plain" } }), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(call("secret_get", { { "key", "bad key" } }), std::make_pair(false, Json("invalid secret key")));
    EXPECT_EQ(call("secret_set", { { "key", "session/plain" }, { "value", std::string(40961, 'x') } }),
        std::make_pair(false, Json("secret too large")));
}

// The prompter stand-in (tests/session/prompter_standin.cpp) in its own process.
class PrompterStandIn {
public:
    explicit PrompterStandIn(char const* mode)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            execl(CHIMEWELL_PROMPTER_STANDIN, CHIMEWELL_PROMPTER_STANDIN, mode, nullptr);
            _exit(127);
        }
        ::close(out[1]);
        m_out = out[0];
    }
    ~PrompterStandIn()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }

    // Whether the stand-in printed `line` (a bounded wait; earlier lines are passed over).
    bool said(std::string const& line, std::chrono::seconds limit = std::chrono::seconds(30))
    {
        auto const end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto newline = m_buffer.find('\n'); newline != std::string::npos) {
                auto next = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                if (next == line)
                    return true;
                continue;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd ready { m_out, POLLIN, 0 };
            if (left.count() <= 0 || poll(&ready, 1, int(left.count())) <= 0)
                return false;
            char chunk[256];
            auto n = read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            m_buffer.append(chunk, size_t(n));
        }
    }
    void refuse() { kill(m_pid, SIGUSR1); }

private:
    pid_t m_pid { -1 };
    int m_out { -1 };
    std::string m_buffer;
};

GVariant* call_keyring(
    GDBusConnection* bus, char const* path, char const* interface, char const* method, GVariant* arguments)
{
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method, arguments,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (error) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    return reply;
}

constexpr char const* LOGIN = "/org/freedesktop/secrets/collection/login";

// Locks the login collection as a screen lock or the user would; unlocks it with the session's
// password (tools/test-session) without a prompt, through gnome-keyring's own unlock call.
void set_login_locked(bool locked)
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    if (locked) {
        GVariant* paths = g_variant_new_objv(&LOGIN, 1);
        if (auto* reply = call_keyring(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                g_variant_new_tuple(&paths, 1)))
            g_variant_unref(reply);
    } else if (auto* opened = call_keyring(bus, "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                   "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")))) {
        char const* session = nullptr;
        g_variant_get_child(opened, 1, "&o", &session);
        std::string_view password = "session";
        auto bytes = [](std::string_view text) {
            return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, text.data(), text.size(), 1);
        };
        if (auto* reply = call_keyring(bus, "/org/freedesktop/secrets",
                "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                g_variant_new("(o(o@ay@ays))", LOGIN, session, bytes(""), bytes(password), "text/plain")))
            g_variant_unref(reply);
        g_variant_unref(opened);
    }
    g_object_unref(bus);
}

// The unique bus name of the keyring daemon that serves the Secret Service now ("" for none).
std::string keyring_owner()
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string owner;
    if (GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr)) {
        char const* name = nullptr;
        g_variant_get(reply, "(&s)", &name);
        owner = name;
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owner;
}

// Replaces the session's keyring daemon with a new one that reads the keyrings from disk, as after a
// log-in where nothing unlocked them; with `unlock`, the new daemon opens the login keyring with the
// session's password (tools/test-session), creating it when there is none.
void restart_keyring(bool unlock)
{
    auto const before = keyring_owner();
    std::string command = "gnome-keyring-daemon --replace --components=secrets --daemonize >/dev/null 2>&1";
    if (unlock)
        command = "printf session | gnome-keyring-daemon --replace --unlock --components=secrets --daemonize "
                  ">/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The new daemon owns the name before it answers; this waits on that, never on time.
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (auto owner = keyring_owner(); owner == before || owner.empty(); owner = keyring_owner()) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the keyring daemon was not replaced";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Drops libsecret's shared proxy, which still calls the replaced daemon: a test that does this after a
// restart sees what a process that started after it sees.
void forget_shared_proxy() { secret_service_disconnect(); }

class LockedKeyringTest : public SecretServiceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(store.set("session/plain", "refresh-token").ok());
        ASSERT_TRUE(store.set("session/long", pattern_value(3000)).ok());
    }
    void TearDown() override
    {
        set_login_locked(false);
        SecretServiceTest::TearDown();
    }

    // With the prompter refusing: every command fails as locked after the keyring asked to unlock,
    // and none passes a locked item over as "nothing stored".
    void expect_every_command_fails_locked(PrompterStandIn& prompter)
    {
        struct Case {
            char const* what;
            std::function<Result<void>()> run;
        };
        std::vector<Case> const cases {
            { "get",
                [&]() -> Result<void> {
                    auto read = store.get("session/plain");
                    return read ? Result<void>() : Result<void>(read.error());
                } },
            { "get chunked",
                [&]() -> Result<void> {
                    auto read = store.get("session/long");
                    return read ? Result<void>() : Result<void>(read.error());
                } },
            { "set", [&] { return store.set("session/plain", "other"); } },
            { "delete", [&] { return store.remove("session/plain"); } },
            { "delete chunked", [&] { return store.remove("session/long"); } },
        };
        for (auto const& c : cases) {
            auto result = c.run();
            ASSERT_FALSE(result.ok()) << c.what;
            EXPECT_EQ(result.error_message(), "the keyring is locked: Unlock failed (2)") << c.what;
            EXPECT_TRUE(prompter.said("refused")) << c.what << ": the keyring did not ask to unlock";
        }
    }

    // What the store held before the keyring was locked, all of it.
    void expect_everything_kept()
    {
        EXPECT_EQ(store.get("session/plain").value(), std::optional<std::string>("refresh-token"));
        EXPECT_EQ(store.get("session/long").value(), std::optional<std::string>(pattern_value(3000)));
    }
};

// The child nodes of `path` on the keyring daemon, as its introspection lists them.
std::vector<std::string> keyring_children(char const* path)
{
    std::vector<std::string> children;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (GVariant* reply = call_keyring(bus, path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr)) {
        char const* xml = nullptr;
        g_variant_get(reply, "(&s)", &xml);
        if (GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr)) {
            for (auto** child = node->nodes; child && *child; ++child)
                children.emplace_back((*child)->path);
            g_dbus_node_info_unref(node);
        }
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return children;
}

// How many sessions the keyring daemon holds open for all its clients: each is an object under its
// session path, which exists only while there is one.
size_t open_keyring_sessions()
{
    auto top = keyring_children("/org/freedesktop/secrets");
    if (std::find(top.begin(), top.end(), "session") == top.end())
        return 0;
    return keyring_children("/org/freedesktop/secrets/session").size();
}

// The daemon frees a session only when its client closes it or the client's bus connection ends,
// and ours lasts as long as the program: every operation closes the session it opened, whether it
// succeeds or fails.
TEST_F(LockedKeyringTest, NoOperationLeavesASessionOpenInTheKeyringDaemon)
{
    auto const before = open_keyring_sessions();
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(store.get("session/long").ok());
        ASSERT_TRUE(store.set("session/plain", "token " + std::to_string(round)).ok());
        ASSERT_TRUE(store.set("session/long", pattern_value(3000 + size_t(round))).ok());
        ASSERT_TRUE(vault->names_with_prefix("Chimewell:session/").ok());
        ASSERT_TRUE(store.remove("session/never").ok());
    }
    EXPECT_LE(open_keyring_sessions(), before) << "after operations that succeeded";

    PrompterStandIn prompter("refuse");
    ASSERT_TRUE(prompter.said("ready"));
    set_login_locked(true);
    expect_every_command_fails_locked(prompter);
    EXPECT_LE(open_keyring_sessions(), before) << "after operations that failed";
}

TEST_F(LockedKeyringTest, AStoreThatStaysLockedFailsEveryCommandAndKeepsWhatItHolds)
{
    PrompterStandIn prompter("refuse");
    ASSERT_TRUE(prompter.said("ready"));
    set_login_locked(true);
    expect_every_command_fails_locked(prompter);

    set_login_locked(false);
    expect_everything_kept();
}

// After a log-in where nothing unlocked the keyring (autologin, startx), the daemon reads it from
// disk, locked: the stored items are still found, never read as "nothing stored".
TEST_F(LockedKeyringTest, AKeyringRestartedLockedStillHoldsEveryItem)
{
    set_login_locked(true);
    restart_keyring(false);
    forget_shared_proxy();
    PrompterStandIn prompter("refuse");
    ASSERT_TRUE(prompter.said("ready"));

    expect_every_command_fails_locked(prompter);
    // The names are hidden until the keyring is unlocked: the listing asks for that too.
    auto hidden = vault->names_with_prefix("Chimewell:session/");
    ASSERT_FALSE(hidden.ok());
    EXPECT_EQ(hidden.error_message(), "the keyring is locked: Unlock failed (2)");
    EXPECT_TRUE(prompter.said("refused"));

    set_login_locked(false);
    expect_everything_kept();
    auto names = vault->names_with_prefix("Chimewell:session/");
    ASSERT_TRUE(names.ok()) << names.error_message();
    EXPECT_THAT(*names,
        UnorderedElementsAre("Chimewell:session/plain", "Chimewell:session/long", "Chimewell:session/long#1.0",
            "Chimewell:session/long#1.1"));
    ASSERT_TRUE(store.remove("session/long").ok());
    EXPECT_THAT(stored_names_seen_by_secret_tool(), UnorderedElementsAre("Chimewell:session/plain"));
}

// The program outlives a restart of the keyring daemon: its calls reach the new one.
TEST_F(SecretServiceTest, EveryCommandReachesAKeyringDaemonStartedAfterTheProgram)
{
    ASSERT_TRUE(store.set("session/plain", "before").ok());
    restart_keyring(true);
    auto read = store.get("session/plain");
    ASSERT_TRUE(read.ok()) << read.error_message();
    EXPECT_EQ(read.value(), std::optional<std::string>("before"));
    ASSERT_TRUE(store.set("session/long", pattern_value(3000)).ok());
    EXPECT_THAT(stored_names_seen_by_secret_tool(),
        UnorderedElementsAre("Chimewell:session/plain", "Chimewell:session/long", "Chimewell:session/long#1.0",
            "Chimewell:session/long#1.1"));
    ASSERT_TRUE(store.remove("session/plain").ok());
    EXPECT_EQ(store.get("session/plain").value(), std::nullopt);
}

TEST_F(LockedKeyringTest, APromptLeftOpenEndsTheCallAtItsLimitAndStaysWithTheUser)
{
    PrompterStandIn prompter("wait");
    ASSERT_TRUE(prompter.said("ready"));
    set_login_locked(true);
    auto short_limit_vault = platform::linux::secret_service_vault(std::chrono::seconds(1));
    auto read = std::async(std::launch::async, [&] { return SecretStore(*short_limit_vault).get("session/plain"); });
    ASSERT_TRUE(prompter.said("prompt"));
    auto status = read.wait_for(std::chrono::seconds(60));
    if (status != std::future_status::ready)
        prompter.refuse(); // lets the call end, so that the test does not hang on it
    ASSERT_EQ(status, std::future_status::ready) << "the call still waits on the prompt";
    auto result = read.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error_message(), "the keyring's prompt was not answered in time: Unlock failed (24)");

    // The prompt is still the user's to answer, and the keyring still serves.
    prompter.refuse();
    EXPECT_TRUE(prompter.said("refused"));
    set_login_locked(false);
    EXPECT_EQ(store.get("session/plain").value(), std::optional<std::string>("refresh-token"));
}

// A session whose keyring daemon has no keyring at all, as on a first log-in without a login keyring:
// a write asks the user to create the default keyring. The session's own keyring comes back after.
class NoDefaultCollectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char const* data = std::getenv("XDG_DATA_HOME");
        ASSERT_NE(data, nullptr);
        m_keyrings = std::filesystem::path(data) / "keyrings";
        m_aside = std::filesystem::path(data) / "keyrings.aside";
        std::filesystem::rename(m_keyrings, m_aside);
        restart_keyring(false);
        forget_shared_proxy();
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_keyrings);
        std::filesystem::rename(m_aside, m_keyrings);
        restart_keyring(true);
    }

    // Starts a command through the router; its answer comes in the future.
    std::future<std::pair<bool, Json>> start(CommandRouter& router, std::string command, Json args)
    {
        auto answer = std::make_shared<std::promise<std::pair<bool, Json>>>();
        auto responder = std::make_shared<Responder>([answer](bool ok, Json value) {
            answer->set_value({ ok, value });
        });
        router.invoke_handler(Invocation { std::move(command), std::move(args), false, "panel", responder });
        return answer->get_future();
    }

    std::filesystem::path m_keyrings;
    std::filesystem::path m_aside;
};

TEST_F(NoDefaultCollectionTest, AnUnansweredPromptToCreateTheKeyringEndsTheCallAtItsLimit)
{
    PrompterStandIn prompter("wait");
    ASSERT_TRUE(prompter.said("ready"));
    testing::FakeApp fake;
    CommandRouter router(fake.app);
    register_secret_store_commands(router, platform::linux::secret_service_vault(std::chrono::seconds(1)));
    // The secret commands run one at a time in arrival order: the read waits behind the write.
    auto set = start(router, "secret_set", { { "key", "session/plain" }, { "value", "tok" } });
    auto get = start(router, "secret_get", { { "key", "session/plain" } });
    ASSERT_TRUE(prompter.said("prompt"));
    auto status = get.wait_for(std::chrono::seconds(60));
    if (status != std::future_status::ready)
        prompter.refuse(); // lets the calls end, so that the test does not hang on them
    ASSERT_EQ(status, std::future_status::ready) << "the calls still wait on the prompt";
    EXPECT_EQ(
        set.get(), std::make_pair(false, Json("the keyring's prompt was not answered in time: Unlock failed (24)")));
    EXPECT_EQ(get.get(), std::make_pair(true, Json(nullptr)));

    // The prompt is still the user's to answer.
    prompter.refuse();
    EXPECT_TRUE(prompter.said("refused"));
}

TEST_F(NoDefaultCollectionTest, ARefusedPromptToCreateTheKeyringFailsTheWriteAndStoresNothing)
{
    PrompterStandIn prompter("refuse");
    ASSERT_TRUE(prompter.said("ready"));
    auto vault = make_credential_vault();
    SecretStore store(*vault);
    auto written = store.set("session/plain", "tok");
    EXPECT_TRUE(prompter.said("refused"));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error_message(), "secret_collection_create failed (19)");
    EXPECT_EQ(store.get("session/plain").value(), std::nullopt);
}

}
}
