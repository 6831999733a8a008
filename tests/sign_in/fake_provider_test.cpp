// The core's side of a sign-in against the fake provider server (tools/fake-provider): the real
// loopback listener receives the redirect that the fake's authorisation page sends a browser to,
// and the real token posts exchange the code over HTTPS with the PKCE verifier, refresh it with
// rotation, and get the fake's error replies. The refresh token is stored under the page's key in
// the secret store (over an in-memory vault; the real keyring is the session tests' business).

#include "google_oauth/google_token_post.h"
#include "microsoft_oauth/microsoft_token_post.h"
#include "oauth_loopback/oauth_listeners.h"
#include "secret_store/fake_vault.h"
#include "secret_store/secret_store.h"
#include "support/fake_shell.h"
#include "support/tls_server_process.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace chimewell {
namespace {

using namespace std::chrono_literals;

// The client ids that the fake's default scenario expects, and RFC 7636's example verifier with
// its challenge, so that the test needs no hashing of its own.
constexpr char const* GOOGLE_CLIENT = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
constexpr char const* MICROSOFT_CLIENT = "0f1e2d3c-4b5a-6978-8a9b-acbdcedf0011";
constexpr char const* VERIFIER = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr char const* CHALLENGE = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
constexpr char const* STATE = "fake-provider-state-0123";

std::string source(std::string const& relative) { return std::string(CHIMEWELL_SOURCE_DIR) + "/" + relative; }

// The fake provider as a child process, over HTTPS with a certificate made for this run only.
class FakeProviderProcess {
public:
    FakeProviderProcess()
        : m_process({ "node", source("tools/fake-provider/server.mjs"), "--cert", "{cert}", "--key", "{key}",
            "--until-stdin-closes" })
        , origin(m_process.first_line)
        , ca_file(m_process.ca_file)
    {
        EXPECT_EQ(origin.rfind("https://127.0.0.1:", 0), 0u) << origin;
    }

    // A browser stand-in opens the address and follows its redirects to the loopback listener.
    int follow(std::string const& url) const
    {
        auto command = "NODE_EXTRA_CA_CERTS='" + ca_file + "' node '" + source("tools/fake-provider/follow.mjs") + "' '"
            + url + "' >/dev/null 2>&1";
        return std::system(command.c_str());
    }

private:
    testing::TlsServerProcess m_process;

public:
    std::string origin;
    std::string ca_file;
};

std::string query_value(std::string const& query, std::string const& name)
{
    auto start = query.find(name + "=");
    if (start == std::string::npos)
        return {};
    start += name.size() + 1;
    return query.substr(start, query.find('&', start) - start);
}

class FakeProviderSignInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::point_token_posts_at(fake.origin, fake.ca_file);
        app.app.manage(listeners);
        register_oauth_loopback_commands(router, make_loopback_socket());
        register_google_oauth_commands(router);
        register_microsoft_oauth_commands(router);
    }

    std::pair<bool, Json> call(std::string command, Json args)
    {
        auto answer = std::make_shared<std::promise<std::pair<bool, Json>>>();
        auto responder = std::make_shared<Responder>([answer](bool ok, Json value) {
            answer->set_value({ ok, value });
        });
        router.invoke_handler(Invocation { std::move(command), std::move(args), false, "panel", responder });
        auto future = answer->get_future();
        EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
        return future.get();
    }

    Json token_reply(std::pair<bool, Json> const& answer, int status)
    {
        EXPECT_TRUE(answer.first) << answer.second;
        EXPECT_EQ(answer.second.at("status"), status) << answer.second;
        return Json::parse(answer.second.at("body").get<std::string>());
    }

    // Listens, lets the browser stand-in follow the authorisation address, and returns the query
    // of the redirect event the listener sent.
    std::string authorize(std::string const& provider, std::string const& path, std::string const& client,
        std::string const& redirect_host)
    {
        auto [ok, port] = call(provider + "_oauth_listen", { { "expectedState", STATE } });
        EXPECT_TRUE(ok) << port;
        auto redirect = "http%3A%2F%2F" + redirect_host + "%3A" + std::to_string(port.get<int>());
        auto url = fake.origin + path + "?client_id=" + client + "&redirect_uri=" + redirect
            + "&response_type=code&scope=calendar&code_challenge=" + CHALLENGE
            + "&code_challenge_method=S256&state=" + STATE;
        EXPECT_EQ(fake.follow(url), 0);
        auto until = std::chrono::steady_clock::now() + 15s;
        while (app.shell->events().empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        auto events = app.shell->events();
        EXPECT_EQ(events.size(), 1u);
        if (events.empty())
            return {};
        EXPECT_EQ(events[0].event, provider + "-oauth-redirect");
        EXPECT_EQ(events[0].payload.at("port"), port);
        redirect_uri = "http://" + redirect_host + ":" + std::to_string(port.get<int>());
        return events[0].payload.at("query").get<std::string>();
    }

    FakeProviderProcess fake;
    testing::FakeApp app;
    std::shared_ptr<OAuthListeners> listeners = std::make_shared<OAuthListeners>();
    CommandRouter router { app.app };
    std::string redirect_uri;
};

TEST_F(FakeProviderSignInTest, GoogleCodeExchangeRefreshAndSecret)
{
    auto query = authorize("google", "/o/oauth2/v2/auth", GOOGLE_CLIENT, "127.0.0.1");
    EXPECT_EQ(query_value(query, "state"), STATE);
    auto code = query_value(query, "code");
    ASSERT_FALSE(code.empty()) << query;

    auto exchange = [&](std::string const& verifier) {
        return call("google_token_post",
            { { "path", "/token" },
                { "form",
                    { { "client_id", GOOGLE_CLIENT }, { "grant_type", "authorization_code" }, { "code", code },
                        { "code_verifier", verifier }, { "redirect_uri", redirect_uri } } } });
    };
    auto granted = token_reply(exchange(VERIFIER), 200);
    // A code serves once, as at the real endpoint.
    EXPECT_EQ(token_reply(exchange(VERIFIER), 400).at("error"), "invalid_grant");
    auto refresh = granted.at("refresh_token").get<std::string>();
    EXPECT_FALSE(granted.at("access_token").get<std::string>().empty());

    testing::FakeVault vault;
    SecretStore secrets(vault);
    ASSERT_TRUE(secrets.set("google/ada@example.com", refresh));
    EXPECT_EQ(secrets.get("google/ada@example.com").value(), std::optional<std::string>(refresh));

    auto rotate = [&](std::string const& token) {
        return call("google_token_post",
            { { "path", "/token" },
                { "form",
                    { { "client_id", GOOGLE_CLIENT }, { "grant_type", "refresh_token" },
                        { "refresh_token", token } } } });
    };
    auto rotated = token_reply(rotate(refresh), 200);
    EXPECT_NE(rotated.at("refresh_token"), refresh);
    EXPECT_EQ(token_reply(rotate(refresh), 400).at("error"), "invalid_grant");

    auto revoke = call(
        "google_token_post", { { "path", "/revoke" }, { "form", { { "token", rotated.at("refresh_token") } } } });
    token_reply(revoke, 200);
}

TEST_F(FakeProviderSignInTest, MicrosoftCodeExchangeOverTheLocalhostRedirect)
{
    auto query = authorize("microsoft", "/common/oauth2/v2.0/authorize", MICROSOFT_CLIENT, "localhost");
    auto code = query_value(query, "code");
    ASSERT_FALSE(code.empty()) << query;
    auto granted = token_reply(call("microsoft_token_post",
                                   { { "form",
                                       { { "client_id", MICROSOFT_CLIENT }, { "grant_type", "authorization_code" },
                                           { "code", code }, { "code_verifier", VERIFIER },
                                           { "redirect_uri", redirect_uri }, { "scope", "offline_access" } } } }),
        200);
    testing::FakeVault vault;
    ASSERT_TRUE(SecretStore(vault).set(
        "microsoft/00000000-0000-0000-aaaa-123456789abc", granted.at("refresh_token").get<std::string>()));
}

}
}
