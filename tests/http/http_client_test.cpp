#include "google_oauth/form_post.h"
#include "http/curl_library.h"
#include "http/http_client.h"
#include "redaction/crash_reporter.h"
#include "support/tls_server_process.h"
#include "updater/http_fetch.h"
#include "updater/release_server.h"

#include <arpa/inet.h>
#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace chimewell {
namespace {

using namespace std::chrono_literals;
using testing::ReleaseServer;

// Every caller of the client, reduced to one question: the status that a request to this address
// answers, or the failure.
struct Caller {
    char const* name;
    std::function<Result<long>(std::string const& url)> request;
};

Caller const CALLERS[] = {
    { "update fetch",
        [](std::string const& url) -> Result<long> {
            auto response = http_get(url, FetchOptions { 10s, size_t(1) << 20, true });
            if (!response)
                return response.error();
            return response->status;
        } },
    { "token post",
        [](std::string const& url) -> Result<long> {
            auto response = post_form(url, { { "refresh_token", "secret" } });
            if (!response)
                return response.error();
            return response->at("status").get<long>();
        } },
    { "crash transport",
        [](std::string const& url) {
            return make_http_transport()->post({ url, {}, "{}" });
        } },
};

std::string describe(Result<long> const& result)
{
    return result ? std::to_string(result.value()) : "failed: " + result.error_message();
}

// A plain-HTTP host and the HTTPS token fake (whose certificate this test build trusts), with no
// proxy in the environment.
class HttpClientTest : public ::testing::Test {
protected:
    HttpClientTest()
        : tls({ "python3", std::string(CHIMEWELL_SOURCE_DIR) + "/tests/google_oauth/https_fake.py", "{cert}", "{key}" })
        , https_origin("https://127.0.0.1:" + tls.first_line)
    {
        testing::point_token_posts_at(https_origin, tls.ca_file);
        for (char const* name : { "NO_PROXY", "no_proxy" })
            ::unsetenv(name);
    }

    ~HttpClientTest() override
    {
        for (char const* name : { "ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy" })
            ::unsetenv(name);
    }

    testing::TlsServerProcess tls;
    std::string https_origin;
    ReleaseServer host;
};

// A redirect is followed only by the callers that ask for it, and only to https: a form with a
// refresh token, or an update package, never goes over plain http because a host said so.
TEST_F(HttpClientTest, RedirectsLeadToHttpsOnly)
{
    host.set("/ok", { 200, "ok" });
    host.set("/moved", { 302, "", 0, host.url("/ok") });
    struct Case {
        std::string url;
        std::array<char const*, 3> want; // update fetch, token post, crash transport
    };
    Case const cases[] = {
        { https_origin + "/redirect302", { "200", "200", "302" } },
        { https_origin + "/tohttp", { "refused", "refused", "307" } },
        { host.url("/moved"), { "refused", "refused", "302" } },
    };
    for (auto const& c : cases) {
        for (size_t i = 0; i < std::size(CALLERS); ++i) {
            auto result = CALLERS[i].request(c.url);
            std::string want = c.want[i];
            if (want == "refused") {
                ASSERT_FALSE(result.ok()) << CALLERS[i].name << " " << c.url << ": " << describe(result);
                EXPECT_NE(result.error_message().find("\"http\""), std::string::npos)
                    << CALLERS[i].name << " " << c.url << ": " << describe(result);
            } else {
                EXPECT_EQ(describe(result), want) << CALLERS[i].name << " " << c.url;
            }
        }
    }
    // The plain-HTTP target of the redirect was never asked.
    EXPECT_EQ(host.requests(), std::vector<std::string>(3, "/moved"));
}

TEST_F(HttpClientTest, BodyOverTheLimitStopsTheTransfer)
{
    struct Case {
        int status;
        size_t body_bytes;
        bool refused;
    };
    Case const cases[] = {
        { 200, 1000, false }, { 200, 1001, true }, { 404, 1001, true }, // an error answer counts as much as a success
        { 200, size_t(1) << 30, true }, // stops early: the test would not finish otherwise
    };
    HttpOptions options;
    options.max_body_bytes = 1000;
    options.plain_http = PlainHttp::Allowed;
    for (auto const& c : cases) {
        host.set("/body", { c.status, "", c.body_bytes });
        size_t received = 0;
        auto outcome = http_exchange({ host.url("/body"), {}, {} }, options, [&](long, std::string_view piece) {
            received += piece.size();
            return Result<void> {};
        });
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.body_too_large, c.refused) << c.body_bytes;
        EXPECT_LE(received, options.max_body_bytes);
        if (c.refused)
            EXPECT_EQ(describe(outcome.completed()),
                "failed: the response from " + host.url("/body") + " is larger than 1000 bytes");
        else
            EXPECT_EQ(received, c.body_bytes);
    }

    // The crash transport states its own limit: the service's answer is a short id, not a stream.
    host.set("/api/1/envelope/", { 200, "", size_t(1) << 20 });
    auto crash = make_http_transport()->post({ host.url("/api/1/envelope/"), {}, "{}" });
    EXPECT_FALSE(crash.ok()) << describe(crash);
}

// The socket inodes of this process's TCP connections and listeners.
std::set<std::string> tcp_socket_inodes()
{
    std::set<std::string> inodes;
    for (char const* table : { "/proc/net/tcp", "/proc/net/tcp6" }) {
        std::ifstream lines(table);
        std::string line;
        std::getline(lines, line); // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string field;
            for (int i = 0; i < 10 && fields >> field; ++i) { } // the inode is the tenth field
            inodes.insert("socket:[" + field + "]");
        }
    }
    return inodes;
}

// The connection is closed on exec: a program started while a request runs (a web process, the user's
// browser) does not inherit it. (libcurl's own wake-up socket pair is not: that one it makes itself.)
TEST_F(HttpClientTest, NoConnectionReachesAProgramStartedMeanwhile)
{
    host.set("/ok", { 200, "ok" });
    HttpOptions options;
    options.max_body_bytes = 1000;
    options.plain_http = PlainHttp::Allowed;
    std::vector<std::string> inheritable;
    int connections = 0;
    auto outcome = http_exchange({ host.url("/ok"), {}, {} }, options, [&](long, std::string_view) {
        auto const tcp = tcp_socket_inodes();
        for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            auto target = std::filesystem::read_symlink(entry.path(), error).string();
            if (!tcp.contains(target))
                continue;
            ++connections;
            std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
            std::string field;
            std::string flags;
            while (info >> field >> flags && field != "flags:") { }
            if (!(std::stoul(flags, nullptr, 8) & O_CLOEXEC))
                inheritable.push_back(entry.path().filename().string() + " " + target);
        }
        return Result<void> {};
    });
    EXPECT_EQ(describe(outcome.completed()), "200");
    EXPECT_GE(connections, 2); // the host's listener and the client's connection at least
    EXPECT_EQ(inheritable, std::vector<std::string> {});
}

// A redirect's body counts against the limit like the final answer's: the library reads and drops
// it before it follows, so a host could otherwise make a caller read without end.
TEST_F(HttpClientTest, ARedirectsBodyCountsAgainstTheLimit)
{
    auto served = [this] {
        auto answer = http_get(https_origin + "/requests", FetchOptions { 10s, 100, false });
        return answer ? std::stoi(answer->body) : -1;
    };
    int const before = served();
    std::string const url = https_origin + "/redirectbig";
    struct Case {
        Caller const& caller;
        std::string want;
    };
    Case const cases[] = {
        { CALLERS[0], "failed: the response from " + url + " is larger than 1048576 bytes" },
        { CALLERS[1], "failed: response too big for into_string" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(describe(c.caller.request(url)), c.want) << c.caller.name;
    // Neither went on to the redirect's target.
    EXPECT_EQ(served(), before + int(std::size(cases)));
}

// A host that takes the request and then says nothing: with a floor under the speed, as the token
// posts have, the exchange fails instead of waiting for ever.
TEST_F(HttpClientTest, AStalledExchangeStopsAtTheSpeedFloor)
{
    // Listens but never accepts: the system completes the connection and takes the request, and
    // no answer ever comes.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string const url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/token";

    HttpOptions options;
    options.method = HttpMethod::Post;
    options.max_body_bytes = TOKEN_RESPONSE_LIMIT;
    options.plain_http = PlainHttp::Allowed;
    // The token posts' floor, over a second instead of their minute.
    options.low_speed = { TOKEN_POST_LOW_SPEED.bytes_per_second, 1s };
    auto outcome = http_exchange(
        { url, {}, "grant_type=refresh_token" }, options, [](long, std::string_view) { return Result<void> {}; });
    ::close(listener);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(describe(outcome.completed()),
        "failed: Operation too slow. Less than 100 bytes/sec transferred the last 1 seconds");
}

// Each caller goes through the proxy that the environment names (the first valid of ALL_PROXY,
// HTTPS_PROXY, HTTP_PROXY in either case) and past it for the hosts that NO_PROXY names.
TEST_F(HttpClientTest, EveryCallerTakesTheEnvironmentsProxy)
{
    ReleaseServer proxy;
    host.set("/ok", { 200, "direct" });
    // A proxy is asked for the whole address; its answer tells it apart from the host's.
    proxy.set(host.url("/ok"), { 203, "proxied" });
    auto proxy_address = proxy.url("");

    struct Case {
        std::vector<std::pair<char const*, std::string>> environment;
        long want;
    };
    Case const cases[] = {
        { {}, 200 },
        { { { "HTTP_PROXY", proxy_address } }, 203 },
        { { { "all_proxy", proxy_address } }, 203 },
        { { { "http_proxy", proxy_address }, { "NO_PROXY", "127.0.0.1" } }, 200 },
    };
    for (auto const& c : cases) {
        for (auto const& [name, value] : c.environment)
            ::setenv(name, value.c_str(), 1);
        for (auto const& caller : CALLERS)
            EXPECT_EQ(describe(caller.request(host.url("/ok"))), std::to_string(c.want))
                << caller.name << " with " << (c.environment.empty() ? "no proxy" : c.environment[0].first);
        for (auto const& [name, value] : c.environment)
            ::unsetenv(name);
    }
}

// Windows keeps the user's proxy as one text for every scheme or as entries per scheme, and a list of
// hosts reached directly; this is how a request's proxy is read from them.
TEST(UserProxySettingsTest, PicksTheSchemesProxyUnlessTheHostIsReachedDirectly)
{
    struct Case {
        char const* scheme;
        char const* host;
        char const* proxy;
        char const* bypass;
        std::optional<std::string> want;
    };
    Case const cases[] = {
        { "https", "www.googleapis.com", "proxy.corp:8080", "", "proxy.corp:8080" },
        { "https", "www.googleapis.com", "http://proxy.corp:8080", "", "http://proxy.corp:8080" },
        // Entries per scheme: a scheme without one goes direct, unless there is a SOCKS server.
        { "https", "graph.microsoft.com", "http=h:80;https=s:443", "", "s:443" },
        { "http", "graph.microsoft.com", "HTTP=h:80 https=s:443", "", "h:80" },
        { "https", "graph.microsoft.com", "http=h:80", "", std::nullopt },
        { "https", "graph.microsoft.com", "http=h:80;socks=s:1080", "", "socks4://s:1080" },
        { "https", "graph.microsoft.com", "", "", std::nullopt },
        // The bypass list: wildcards, case, "<local>" for names without a dot.
        { "https", "Login.Example.COM", "p:1", "*.example.com", std::nullopt },
        { "https", "example.com", "p:1", "*.example.com", "p:1" },
        { "https", "10.1.2.3", "p:1", "intranet; 10.*", std::nullopt },
        { "https", "intranet", "p:1", "<local>", std::nullopt },
        { "https", "intranet.corp", "p:1", "<local>", "p:1" },
        // Loopback is always reached directly, unless the user asked otherwise.
        { "http", "127.0.0.1", "p:1", "", std::nullopt },
        { "http", "localhost", "p:1", "", std::nullopt },
        { "http", "[::1]", "p:1", "", std::nullopt },
        { "http", "127.0.0.1", "p:1", "<-loopback>", "p:1" },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(proxy_from_user_settings(c.scheme, c.host, c.proxy, c.bypass), c.want)
            << c.scheme << "://" << c.host << " with proxy \"" << c.proxy << "\" bypass \"" << c.bypass << "\"";
    }
}

// libcurl is opened when first needed; a system without it (or with a library that lacks a function)
// must make each exchange fail with a reason, not stop the program when the first request is made.
TEST(CurlLibraryTest, AMissingLibraryIsAnErrorNamingIt)
{
    auto missing = load_curl_library("libcurl-not-installed.so.4");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error_message().find("libcurl-not-installed.so.4 could not be loaded"), std::string::npos)
        << missing.error_message();

    // Any shared object without curl's functions: the C library is always there.
    auto wrong = load_curl_library("libc.so.6");
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error_message().find("lacks curl_global_init"), std::string::npos) << wrong.error_message();

    auto loaded = curl_library();
    ASSERT_TRUE(loaded) << loaded.error_message();
    EXPECT_NE((*loaded)->version_info(CURLVERSION_NOW), nullptr);
}

}
}
