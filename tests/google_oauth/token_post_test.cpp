/*
 * Tests the form posts behind OAuth token requests: URL-standard form encoding, proxy choice from
 * environment variables, and how a transport outcome becomes a status-and-body result or an error.
 * The fixture tests start a Python HTTPS fake with a certificate for this run and point the token
 * posts at it in SetUp, so every post reaches the fake's echo, error, size and redirect routes.
 * The fake's /requests route reports how many requests it served, which lets tests prove that
 * refused arguments or a downgraded redirect sent nothing further. Router tests register both
 * command sets and wait on a promise for the responder's answer.
 */
#include "google_oauth/form_post.h"
#include "google_oauth/google_token_post.h"
#include "microsoft_oauth/microsoft_token_post.h"
#include "support/fake_shell.h"
#include "support/tls_server_process.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace chimewell {
namespace {

using namespace std::chrono_literals;

TEST(FormEncodingTest, EncodesLikeTheUrlStandard)
{
    struct Case {
        FormMap form;
        std::string want;
    };
    // Space becomes '+', keys are encoded like values, pairs are joined by '&', and only '*', '-',
    // '.' and '_' pass unescaped among the punctuation here; '~' and the others get upper-case
    // hex, and non-ASCII bytes are escaped one byte at a time.
    Case const cases[] = {
        { {}, "" },
        { { { "a", "b" } }, "a=b" },
        { { { "code", "a b+c&d=e" } }, "code=a+b%2Bc%26d%3De" },
        { { { "k", "*-._~!'()/" } }, "k=*-._%7E%21%27%28%29%2F" },
        { { { "name", "J\xC3\xBCrgen \xE2\x82\xAC" } }, "name=J%C3%BCrgen+%E2%82%AC" },
        { { { "a b", "" }, { "c", "1" } }, "a+b=&c=1" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(form_urlencode(c.form), c.want);
}

TEST(ProxyChoiceTest, FirstValidVariableInOrderWins)
{
    struct Case {
        std::map<std::string, std::string> environment;
        std::optional<std::string> want;
    };
    // Upper-case HTTPS_PROXY wins over lower-case http_proxy, an empty ALL_PROXY does not stop
    // all_proxy from winning over https_proxy, an unparsable ALL_PROXY falls through to a
    // scheme-less HTTP_PROXY, and a value that never parses gives no proxy.
    Case const cases[] = {
        { {}, std::nullopt },
        { { { "http_proxy", "http://p1:3128" }, { "HTTPS_PROXY", "http://p2:3128" } }, "http://p2:3128" },
        { { { "all_proxy", "socks5://s:1080" }, { "ALL_PROXY", "" }, { "https_proxy", "http://h:1" } },
            "socks5://s:1080" },
        { { { "ALL_PROXY", "http://[bad" }, { "HTTP_PROXY", "proxy.example:8080" } }, "proxy.example:8080" },
        { { { "ALL_PROXY", "::::" } }, std::nullopt },
    };
    for (auto const& c : cases) {
        // The lookup stands in for the environment: a name missing from the case's map reads as
        // unset.
        auto chosen = choose_proxy([&](char const* name) -> std::optional<std::string> {
            auto it = c.environment.find(name);
            return it == c.environment.end() ? std::nullopt : std::optional(it->second);
        });
        EXPECT_EQ(chosen, c.want);
    }
}

TEST(PostResponseTest, TurnsOutcomesIntoResults)
{
    auto outcome = [](bool ok, long status, std::string body, bool too_big = false, bool headers = true) {
        PostOutcome o;
        o.transport_ok = ok;
        o.headers_complete = headers;
        o.status = status;
        o.body = std::move(body);
        o.body_too_big = too_big;
        // A failed transport always carries this text, so the cases below can tell when the
        // failure itself is what comes back.
        o.failure = ok ? "" : "Recv failure: Connection reset by peer";
        return o;
    };
    auto json = [](long status, std::string body) { return Json { { "status", status }, { "body", body } }; };

    // A body byte that is not valid UTF-8 comes back replaced instead of failing the result.
    EXPECT_EQ(read_post_response(outcome(true, 200, "ok\xFF")).value(), json(200, "ok\xEF\xBF\xBD"));
    // An oversized body is an error below 400; from 400 on, the status is kept and the body is
    // emptied.
    EXPECT_EQ(read_post_response(outcome(false, 200, "x", true)).error_message(), "response too big for into_string");
    EXPECT_EQ(read_post_response(outcome(false, 401, "x", true)).value(), json(401, ""));
    // A read failure after the headers: an error below 400, an empty body from 400 on.
    EXPECT_EQ(
        read_post_response(outcome(false, 200, "part")).error_message(), "Recv failure: Connection reset by peer");
    EXPECT_EQ(read_post_response(outcome(false, 500, "part")).value(), json(500, ""));
    // When the headers never completed, the failure text is the error whatever the status.
    EXPECT_EQ(read_post_response(outcome(false, 0, "", false, false)).error_message(),
        "Recv failure: Connection reset by peer");
}

// The HTTPS fake with a certificate made for this test run only.
class HttpsFake {
public:
    HttpsFake()
        : m_process(
            { "python3", std::string(CHIMEWELL_SOURCE_DIR) + "/tests/google_oauth/https_fake.py", "{cert}", "{key}" })
        , port(uint16_t(std::atoi(m_process.first_line.c_str())))
        , origin("https://127.0.0.1:" + std::to_string(port))
        , ca_file(m_process.ca_file)
    {
        // atoi gives 0 when the fake's first line is not a number, so a fake that failed to start
        // shows up here.
        EXPECT_NE(port, 0);
    }

    // Requests the fake served so far, read through the client under test.
    int served()
    {
        auto count = post_form(origin + "/requests", {});
        // -1 marks a count that could not be fetched, which no real count equals.
        return count ? std::atoi(count->at("body").get<std::string>().c_str()) : -1;
    }

private:
    // Declared before port, origin and ca_file, which the constructor derives from it; members
    // initialize in declaration order, so moving it below them would read an unstarted process.
    testing::TlsServerProcess m_process;

public:
    uint16_t port { 0 };
    std::string origin;
    std::string ca_file;
};

class TokenPostTest : public ::testing::Test {
protected:
    // Runs before each test, so every token post in it goes to this run's fake and trusts its
    // certificate file.
    void SetUp() override { testing::point_token_posts_at(fake.origin, fake.ca_file); }

    // Unwraps a 200 result whose body is the fake's JSON echo of the request; on failure it
    // records the error and returns an empty Json, so the test goes on with failing comparisons.
    Json echoed(Result<Json> const& result)
    {
        EXPECT_TRUE(result.ok()) << (result ? "" : result.error_message());
        if (!result)
            return {};
        EXPECT_EQ(result->at("status"), 200);
        return Json::parse(result->at("body").get<std::string>());
    }

    // Routes a command as a page would, through a fresh router holding both command sets, and
    // blocks on the responder's answer.
    std::pair<bool, Json> call(std::string command, Json args)
    {
        CommandRouter router(app.app);
        register_google_oauth_commands(router);
        register_microsoft_oauth_commands(router);
        std::promise<std::pair<bool, Json>> answer;
        // The promise carries the responder's ok flag and value back to this thread, whichever
        // thread answers.
        auto responder = std::make_shared<Responder>([&](bool ok, Json value) { answer.set_value({ ok, value }); });
        router.invoke_handler(Invocation { std::move(command), std::move(args), false, "panel", responder });
        auto future = answer.get_future();
        EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
        return future.get();
    }

    HttpsFake fake;
    testing::FakeApp app;
};

TEST_F(TokenPostTest, PostsTheEncodedFormAndPassesStatusAndBody)
{
    // The expected body lists the keys sorted, not in the order written, because the form is
    // encoded in FormMap's own order.
    FormMap form { { "code", "a b+c&d=e" }, { "name", "J\xC3\xBCrgen" }, { "grant_type", "authorization_code" } };
    auto request = echoed(google_token_post(app.app, "/token", form));
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], "/token");
    EXPECT_EQ(request["contentType"], "application/x-www-form-urlencoded");
    EXPECT_EQ(request["body"], "code=a+b%2Bc%26d%3De&grant_type=authorization_code&name=J%C3%BCrgen");

    EXPECT_EQ(echoed(google_token_post(app.app, "/revoke", { { "token", "t" } }))["path"], "/revoke");
    // An empty form sends an empty body to the fixed token path of the Microsoft post.
    auto microsoft = echoed(microsoft_token_post(app.app, {}));
    EXPECT_EQ(microsoft["path"], "/common/oauth2/v2.0/token");
    EXPECT_EQ(microsoft["body"], "");

    // An error status is not a failure: the 400 comes back as a value with the fake's body intact.
    auto refused = post_form(fake.origin + "/error400", form);
    ASSERT_TRUE(refused.ok());
    EXPECT_EQ(*refused,
        (Json { { "status", 400 }, { "body", R"({"error":"invalid_grant","error_description":"Bad Request"})" } }));
    EXPECT_EQ(post_form(fake.origin + "/latin1", {})->at("body"), "caf\xEF\xBF\xBD");
}

TEST_F(TokenPostTest, BodyLimit)
{
    // Exactly TOKEN_RESPONSE_LIMIT bytes is accepted; a larger body fails under 400 and is emptied
    // at 400.
    auto exact = post_form(fake.origin + "/exact200", {});
    ASSERT_TRUE(exact.ok()) << exact.error_message();
    EXPECT_EQ(exact->at("body").get<std::string>().size(), TOKEN_RESPONSE_LIMIT);
    EXPECT_EQ(post_form(fake.origin + "/big200", {}).error_message(), "response too big for into_string");
    EXPECT_EQ(*post_form(fake.origin + "/big400", {}), (Json { { "status", 400 }, { "body", "" } }));
}

TEST_F(TokenPostTest, FollowsRedirects)
{
    // A 307 keeps the method and the body; a 302 still reaches the echo route.
    auto kept = echoed(post_form(fake.origin + "/redirect307", { { "a", "1" } }));
    EXPECT_EQ(kept["method"], "POST");
    EXPECT_EQ(kept["body"], "a=1");
    EXPECT_EQ(echoed(post_form(fake.origin + "/redirect302", { { "a", "1" } }))["path"], "/echo");
    auto loop = post_form(fake.origin + "/loop", {});
    ASSERT_FALSE(loop.ok());
    // The loop route keeps redirecting, so the client stops after five and names that limit.
    EXPECT_NE(loop.error_message().find("Maximum (5) redirects followed"), std::string::npos) << loop.error_message();
    // A redirect never takes the form off TLS.
    auto downgrade = post_form(fake.origin + "/tohttp", { { "refresh_token", "secret" } });
    ASSERT_FALSE(downgrade.ok());
    EXPECT_NE(downgrade.error_message().find("http"), std::string::npos) << downgrade.error_message();
    // Two requests each for the 307 and 302 cases, six for the loop (the first request plus five
    // redirects), one for the downgrade.
    EXPECT_EQ(fake.served(), 2 + 2 + 6 + 1); // the downgrade went no further than its first leg
}

TEST_F(TokenPostTest, TransportFailuresAreTheClientsDescription)
{
    // A port that nothing listens on: bind one, then close it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname reads it back, and closing the socket
    // leaves nothing listening there, so the post is refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    auto port = std::to_string(ntohs(address.sin_port));
    auto refused = post_form("https://127.0.0.1:" + port + "/token", {});
    ASSERT_FALSE(refused.ok());
    // The client's own transport description passes through, and it names the port.
    EXPECT_NE(refused.error_message().find("port " + port), std::string::npos) << refused.error_message();

    // Certificates are checked: without the test's trust the fake's certificate is refused.
    ::unsetenv("CHIMEWELL_TEST_CA_FILE");
    auto untrusted = post_form(fake.origin + "/token", {});
    ASSERT_FALSE(untrusted.ok());
    EXPECT_NE(untrusted.error_message().find("certificate"), std::string::npos) << untrusted.error_message();
}

TEST_F(TokenPostTest, CommandsThroughTheRouter)
{
    // A router result wraps the fake's echo: its body field is the echo's JSON text, whose own
    // body field holds the form as sent.
    auto [ok, result] = call("google_token_post", { { "path", "/token" }, { "form", { { "code", "x" } } } });
    ASSERT_TRUE(ok) << result;
    EXPECT_EQ(Json::parse(result["body"].get<std::string>())["body"], "code=x");
    std::tie(ok, result) = call("microsoft_token_post", { { "form", { { "refresh_token", "r t" } } } });
    ASSERT_TRUE(ok) << result;
    // The space in the value reaches the wire as '+'.
    EXPECT_EQ(Json::parse(result["body"].get<std::string>())["body"], "refresh_token=r+t");

    int before = fake.served();
    // Only the exact path passes: a trailing slash, different case, empty text, a leading space or
    // a query are each refused.
    for (std::string path : { "/token/", "/TOKEN", "", " /token", "/token?x" }) {
        std::tie(ok, result) = call("google_token_post", { { "path", path }, { "form", Json::object() } });
        EXPECT_FALSE(ok);
        EXPECT_EQ(result, "unsupported Google OAuth path") << path;
    }
    std::tie(ok, result) = call("microsoft_token_post", { { "form", { { "n", 1 } } } });
    EXPECT_FALSE(ok);
    // A number where a string belongs fails argument checking, with the argument and command named
    // in the message.
    EXPECT_TRUE(result.get<std::string>().starts_with("invalid args `form` for command `microsoft_token_post`: "))
        << result;
    // An unchanged count shows that no refused call reached the fake.
    EXPECT_EQ(fake.served(), before);
}

}
}
