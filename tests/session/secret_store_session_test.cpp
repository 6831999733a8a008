// The secret store against the real Secret Service (gnome-keyring in the private test session).

#include "lib/commands.h"
#include "secret_store/secret_store.h"
#include "support/fake_shell.h"

#include <cstdio>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace chimewell {
namespace {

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

    std::shared_ptr<platform::CredentialVault> vault = platform::system_credential_vault();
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
    register_secret_store_commands(router);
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

}
}
