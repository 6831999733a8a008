#include "oauth_loopback/oauth_listeners.h"
#include "oauth_loopback/redirect_request.h"
#include "support/fake_clock.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

// The same client runs over POSIX sockets and over Winsock (the Windows build runs these tests too).
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using NativeSocket = SOCKET;
constexpr int SEND_FLAGS = 0;
constexpr int SHUTDOWN_WRITE = SD_SEND;
inline void close_socket(NativeSocket socket) { closesocket(socket); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using NativeSocket = int;
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
constexpr int SHUTDOWN_WRITE = SHUT_WR;
inline void close_socket(NativeSocket socket) { ::close(socket); }
#endif

namespace chimewell {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr std::string_view STATE = "S_state-0123456789";

// Real time, but the monotonic clock can be jumped ahead, so the listener's 300 seconds pass at once.
class JumpingClock : public Clock {
public:
    int64_t now_unix_ms() override { return chimewell::now_unix_ms(); }
    MonotonicInstant monotonic_now() override { return std::chrono::steady_clock::now() + offset(); }
    void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
    void jump(std::chrono::seconds by)
    {
        std::lock_guard lock(m_mutex);
        m_offset += by;
    }

private:
    std::chrono::steady_clock::duration offset()
    {
        std::lock_guard lock(m_mutex);
        return m_offset;
    }
    std::mutex m_mutex;
    std::chrono::steady_clock::duration m_offset {};
};

// The machine's network, with the IPv6 bind answering a chosen failure a given number of times.
class IPv6FailingNetwork : public LoopbackSocket {
public:
    IPv6FailingNetwork(SocketError error, int failures)
        : m_error(std::move(error))
        , m_failures(failures)
    {
    }
    SocketResult<std::unique_ptr<TcpListener>> bind_v4() override { return make_loopback_socket()->bind_v4(); }
    SocketResult<std::unique_ptr<TcpListener>> bind_v6(uint16_t port) override
    {
        ++v6_attempts;
        if (m_failures-- > 0)
            return m_error;
        return make_loopback_socket()->bind_v6(port);
    }
    int v6_attempts { 0 };

private:
    SocketError m_error;
    int m_failures;
};

// A blocking client with a bounded receive time.
class Client {
public:
    explicit Client(uint16_t port, int family = AF_INET)
    {
        m_fd = ::socket(family, SOCK_STREAM, 0);
#ifdef _WIN32
        DWORD tv = 10'000;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char const*>(&tv), sizeof tv);
#else
        timeval tv { 10, 0 };
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
        int rc;
        if (family == AF_INET) {
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            rc = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        } else {
            sockaddr_in6 address {};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(port);
            address.sin6_addr = in6addr_loopback;
            rc = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        EXPECT_EQ(rc, 0);
    }
    ~Client() { close_socket(m_fd); }

    bool send(std::string_view bytes)
    {
        return ::send(m_fd, bytes.data(), int(bytes.size()), SEND_FLAGS) == int(bytes.size());
    }

    // Everything until the listener closes the connection.
    std::string response()
    {
        std::string out;
        char buffer[4096];
        for (;;) {
            auto n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            out.append(buffer, size_t(n));
        }
        return out;
    }

    NativeSocket fd() const { return m_fd; }

private:
    NativeSocket m_fd {};
};

std::string round_trip(uint16_t port, std::string_view request, int family = AF_INET)
{
    Client client(port, family);
    client.send(request);
    return client.response();
}

std::string status_of(std::string const& response) { return response.substr(0, response.find("\r\n")); }

class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override { fake.app.manage(listeners); }

    ListenerEnvironment environment(std::shared_ptr<LoopbackSocket> network = make_loopback_socket())
    {
        return { std::move(network), clock };
    }

    // Waits (bounded) for the redirect events sent so far to reach `count`.
    std::vector<testing::EmittedEvent> wait_for_events(size_t count)
    {
        auto until = std::chrono::steady_clock::now() + 15s;
        while (fake.shell->events().size() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        return fake.shell->events();
    }

    Json payload(std::optional<std::string> query, uint16_t port)
    {
        Json json = Json::object();
        json["query"] = query ? Json(*query) : Json(nullptr);
        json["port"] = port;
        return json;
    }

    testing::LogCapture logs;
    testing::FakeApp fake;
    std::shared_ptr<OAuthListeners> listeners = std::make_shared<OAuthListeners>();
    std::shared_ptr<JumpingClock> clock = std::make_shared<JumpingClock>();
};

TEST_F(ListenerTest, IgnoresOtherRequestsUntilTheRedirect)
{
    auto port = google_oauth_listen(fake.app, std::string(STATE), environment());
    ASSERT_TRUE(port.ok()) << port.error_message();
    EXPECT_THAT(logs.out(), Contains("🔑 Google sign-in listening on 127.0.0.1 port " + std::to_string(*port)));
    EXPECT_TRUE(listeners->contains(*port));

    std::string s(STATE);
    struct Case {
        std::string request;
        std::string want_status;
    };
    Case const cases[] = {
        { "GET /favicon.ico HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found" },
        { "POST /?code=a&state=" + s + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found" },
        { "get /?code=a&state=" + s + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found" },
        { "GET /callback?code=a&state=" + s + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found" },
        { "GET /?state=" + s + " HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found" },
        { "GET /?code=a&state=another-state-00000 HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request" },
        { "GET /?code=a HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(status_of(round_trip(*port, c.request)), c.want_status) << c.request;
    auto lines = logs.out();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "⚠️ Ignored a sign-in redirect with another state"), 2);
    EXPECT_TRUE(fake.shell->events().empty());

    std::string query = "code=abc%2F1&state=" + s;
    auto reply = round_trip(*port, "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(reply, redirect_response(RedirectReply::Connected));

    auto events = wait_for_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "panel");
    EXPECT_EQ(events[0].event, "google-oauth-redirect");
    EXPECT_EQ(events[0].payload, payload(query, *port));
    // The entry goes before the event is sent.
    EXPECT_FALSE(listeners->contains(*port));
}

TEST_F(ListenerTest, EndingRedirectsSendTheirQuery)
{
    std::string s(STATE);
    struct Case {
        std::string query;
        RedirectReply want;
    };
    Case const cases[] = {
        { "error=access_denied&state=" + s, RedirectReply::ReturnToApp },
        { "code=&state=" + s, RedirectReply::ReturnToApp },
        { "error=&code=x&state=" + s, RedirectReply::Connected },
    };
    size_t sent = 0;
    for (auto const& c : cases) {
        auto port = microsoft_oauth_listen(fake.app, s, environment());
        ASSERT_TRUE(port.ok()) << port.error_message();
        EXPECT_EQ(round_trip(*port, "GET /?" + c.query + " HTTP/1.1\r\n\r\n"), redirect_response(c.want)) << c.query;
        auto events = wait_for_events(++sent);
        ASSERT_EQ(events.size(), sent);
        EXPECT_EQ(events.back().event, "microsoft-oauth-redirect");
        EXPECT_EQ(events.back().payload, payload(c.query, *port));
    }
    auto lines = logs.out();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
        [](auto const& line) { return line.find("ended without a redirect") != std::string::npos; }));
}

TEST_F(ListenerTest, MicrosoftListensOnBothLoopbacks)
{
    auto port = microsoft_oauth_listen(fake.app, std::string(STATE), environment());
    ASSERT_TRUE(port.ok()) << port.error_message();
    EXPECT_THAT(
        logs.out(), Contains("🔑 Microsoft sign-in listening on 127.0.0.1 + [::1] port " + std::to_string(*port)));
    EXPECT_EQ(status_of(round_trip(*port, "GET /favicon.ico HTTP/1.1\r\n\r\n", AF_INET)), "HTTP/1.1 404 Not Found");
    auto query = "code=x&state=" + std::string(STATE);
    EXPECT_EQ(status_of(round_trip(*port, "GET /?" + query + " HTTP/1.1\r\n\r\n", AF_INET6)), "HTTP/1.1 200 OK");
    auto events = wait_for_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, payload(query, *port));
}

TEST_F(ListenerTest, MicrosoftFallsBackOrRetriesOnIPv6Failures)
{
    auto error = [](SocketErrorKind kind, int code, std::string description) {
        return SocketError { kind, code, "some failure", std::move(description) };
    };
    struct Case {
        SocketError error;
        int failures;
        std::optional<std::string> warning;
        int want_attempts;
        std::string want_addresses;
    };
    Case const cases[] = {
        { error(SocketErrorKind::Other, 99, "address not available"), 1,
            "⚠️ No IPv6 loopback (address not available), listening on 127.0.0.1 only", 1, "127.0.0.1" },
        { error(SocketErrorKind::Other, 97, "uncategorized error"), 1,
            "⚠️ No IPv6 loopback (uncategorized error), listening on 127.0.0.1 only", 1, "127.0.0.1" },
        { error(SocketErrorKind::AddressInUse, 98, "address in use"), 3, std::nullopt, 4, "127.0.0.1 + [::1]" },
        { error(SocketErrorKind::PermissionDenied, 13, "permission denied"), 7, std::nullopt, 8, "127.0.0.1 + [::1]" },
    };
    for (auto const& c : cases) {
        testing::LogCapture case_logs;
        auto network = std::make_shared<IPv6FailingNetwork>(c.error, c.failures);
        auto port = microsoft_oauth_listen(fake.app, std::string(STATE), environment(network));
        ASSERT_TRUE(port.ok()) << port.error_message();
        EXPECT_EQ(network->v6_attempts, c.want_attempts);
        if (c.warning) {
            EXPECT_THAT(case_logs.out(), Contains(*c.warning));
        }
        EXPECT_THAT(case_logs.out(),
            Contains("🔑 Microsoft sign-in listening on " + c.want_addresses + " port " + std::to_string(*port)));
        EXPECT_EQ(status_of(round_trip(*port, "GET /?code=x&state=" + std::string(STATE) + " HTTP/1.1\r\n\r\n")),
            "HTTP/1.1 200 OK");
    }
    wait_for_events(std::size(cases));

    auto busy = std::make_shared<IPv6FailingNetwork>(error(SocketErrorKind::AddressInUse, 98, "address in use"), 100);
    auto port = microsoft_oauth_listen(fake.app, std::string(STATE), environment(busy));
    ASSERT_FALSE(port.ok());
    EXPECT_EQ(port.error_message(), "no loopback port free on both 127.0.0.1 and [::1]");
    EXPECT_EQ(busy->v6_attempts, 8);
}

TEST_F(ListenerTest, RefusesInvalidStatesWithoutListening)
{
    std::string const states[] = { std::string(15, 'a'), std::string(129, 'a'), "abcdefghijklmnop.",
        "abcdefghijklmnop=", "abcdefghijklmnop ", "abcdefghijklmnop\xC3\xA9" };
    for (auto const& state : states) {
        for (auto listen : { google_oauth_listen, microsoft_oauth_listen }) {
            auto port = listen(fake.app, state, environment());
            ASSERT_FALSE(port.ok()) << state;
            EXPECT_EQ(port.error_message(), "invalid sign-in state");
        }
    }
    for (auto const& state : { std::string(16, 'a'), std::string(128, 'Z'), std::string("aZ09-_aZ09-_aZ09") })
        EXPECT_TRUE(is_valid_sign_in_state(state)) << state;
    EXPECT_TRUE(logs.out().empty());
}

TEST_F(ListenerTest, CancelEndsWithoutQuery)
{
    auto port = google_oauth_listen(fake.app, std::string(STATE), environment());
    ASSERT_TRUE(port.ok());
    listeners->stop(uint16_t(*port + 1 == 0 ? 1 : *port + 1)); // an unknown port changes nothing
    EXPECT_TRUE(listeners->contains(*port));
    listeners->stop(*port);
    auto events = wait_for_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, payload(std::nullopt, *port));
    EXPECT_THAT(logs.out(), Contains("⏱️ Google sign-in ended without a redirect (timeout or cancel)"));
    EXPECT_FALSE(listeners->contains(*port));
}

TEST_F(ListenerTest, EndsAfterItsLife)
{
    auto port = microsoft_oauth_listen(fake.app, std::string(STATE), environment());
    ASSERT_TRUE(port.ok());
    // An answered request shows that the listener runs and has taken its deadline.
    EXPECT_EQ(status_of(round_trip(*port, "GET /favicon.ico HTTP/1.1\r\n\r\n")), "HTTP/1.1 404 Not Found");
    clock->jump(299s);
    EXPECT_EQ(status_of(round_trip(*port, "GET /favicon.ico HTTP/1.1\r\n\r\n")), "HTTP/1.1 404 Not Found");
    clock->jump(1s);
    auto events = wait_for_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, payload(std::nullopt, *port));
    EXPECT_THAT(logs.out(), Contains("⏱️ Microsoft sign-in ended without a redirect (timeout or cancel)"));
}

TEST_F(ListenerTest, SlowAndSilentClientsAreCutOffAfterTwoSeconds)
{
    auto port = google_oauth_listen(fake.app, std::string(STATE), environment());
    ASSERT_TRUE(port.ok());

    Client silent(*port);
    EXPECT_EQ(silent.response(), redirect_response(RedirectReply::NotFound));

    Client slow(*port);
    std::string slow_request = "GET /?code=x&state=" + std::string(STATE) + " HTTP/1.1\r\n\r\n";
    std::thread trickle([&] {
        for (char c : slow_request) {
            if (!slow.send(std::string_view(&c, 1)))
                break;
            std::this_thread::sleep_for(100ms);
        }
    });
    auto slow_reply = slow.response();
    trickle.join();
    // Two seconds cut the request before its state was complete, so it was not accepted.
    EXPECT_EQ(status_of(slow_reply), "HTTP/1.1 400 Bad Request");
    EXPECT_TRUE(fake.shell->events().empty());

    // A request line ended by a lone LF is served when the client closes its side.
    Client lone_lf(*port);
    lone_lf.send("GET /?code=y&state=" + std::string(STATE) + "\n");
    ::shutdown(lone_lf.fd(), SHUTDOWN_WRITE);
    EXPECT_EQ(lone_lf.response(), redirect_response(RedirectReply::Connected));
    auto events = wait_for_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, payload("code=y&state=" + std::string(STATE), *port));
}

// Connections are served side by side, each within its own read time: idle ones that any local
// user can open do not keep the browser's redirect waiting behind them, even past the number served
// at once.
TEST_F(ListenerTest, IdleConnectionsDoNotHoldUpTheRedirect)
{
    auto port = google_oauth_listen(fake.app, std::string(STATE), environment());
    ASSERT_TRUE(port.ok());
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 150; ++i)
        idle.push_back(std::make_unique<Client>(*port));

    auto query = "code=x&state=" + std::string(STATE);
    EXPECT_EQ(round_trip(*port, "GET /?" + query + " HTTP/1.1\r\n\r\n"), redirect_response(RedirectReply::Connected));
    auto events = wait_for_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload, payload(query, *port));
    // The idle ones are answered too, at the end of their own read time.
    EXPECT_EQ(idle.front()->response(), redirect_response(RedirectReply::NotFound));
    auto lines = logs.out();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
        [](auto const& line) { return line.find("ended without a redirect") != std::string::npos; }));
}

TEST_F(ListenerTest, OversizedRequestIsReadOnlyUpToTheLimit)
{
    auto port = google_oauth_listen(fake.app, std::string(STATE), environment());
    ASSERT_TRUE(port.ok());
    Client client(*port);
    // No blank line and the connection stays open: the listener stops reading at the buffer limit.
    client.send("GET /?code=x&state=" + std::string(STATE) + " HTTP/1.1\r\nX-Padding: " + std::string(40000, 'a'));
    EXPECT_EQ(client.response(), redirect_response(RedirectReply::Connected));
    EXPECT_EQ(wait_for_events(1).size(), 1u);
}

// A connection that always has more to give, recording the time-outs it is given.
class EndlessStream : public TcpStream {
public:
    explicit EndlessStream(std::vector<std::string> pieces)
        : m_pieces(std::move(pieces))
    {
    }
    bool set_blocking() override { return true; }
    bool set_read_timeout(std::chrono::milliseconds timeout) override
    {
        timeouts.push_back(timeout);
        return true;
    }
    std::optional<size_t> read(std::span<char> into) override
    {
        auto const& piece = m_pieces[std::min(reads++, m_pieces.size() - 1)];
        size_t n = std::min(piece.size(), into.size());
        std::copy_n(piece.data(), n, into.data());
        return n;
    }
    bool write_all(std::string_view) override { return true; }

    size_t reads { 0 };
    std::vector<std::chrono::milliseconds> timeouts;

private:
    std::vector<std::string> m_pieces;
};

TEST(ReadRequestTest, StopsAtTheLimitTheBlankLineOrTheDeadline)
{
    testing::FakeClock clock;
    auto deadline = clock.monotonic_now() + 2s;

    EndlessStream endless({ std::string(1000, 'a') });
    EXPECT_EQ(read_request(endless, clock, deadline).size(), 17000u);
    EXPECT_EQ(endless.timeouts.front(), 2000ms);

    EndlessStream big_pieces({ std::string(5000, 'a') });
    EXPECT_EQ(read_request(big_pieces, clock, deadline).size(), 8u * REQUEST_READ_PIECE);

    EndlessStream split_blank_line({ "GET / HTTP/1.1\r\n", "\r", "\n", "never read" });
    EXPECT_EQ(read_request(split_blank_line, clock, deadline), "GET / HTTP/1.1\r\n\r\n");

    clock.advance(1500ms);
    EndlessStream late({ "x" });
    (void)read_request(late, clock, deadline);
    EXPECT_EQ(late.timeouts.front(), 500ms);

    clock.advance(1s);
    EndlessStream expired({ "x" });
    EXPECT_EQ(read_request(expired, clock, deadline), "");
    EXPECT_EQ(expired.reads, 0u);
}

TEST(OAuthListenersTest, RemovesOnlyItsOwnFlag)
{
    OAuthListeners listeners;
    auto older = std::make_shared<std::atomic<bool>>(false);
    auto newer = std::make_shared<std::atomic<bool>>(false);
    listeners.insert(5000, older);
    listeners.insert(5000, newer);
    listeners.remove_if_owned(5000, older); // equal value, other object
    EXPECT_TRUE(listeners.contains(5000));
    listeners.stop(5000);
    EXPECT_TRUE(newer->load());
    EXPECT_FALSE(older->load());
    EXPECT_TRUE(listeners.contains(5000));
    listeners.remove_if_owned(5000, newer);
    EXPECT_FALSE(listeners.contains(5000));
}

}
}

namespace chimewell {
namespace {

TEST_F(ListenerTest, CommandsShareOneMapAcrossProviders)
{
    CommandRouter router(fake.app);
    register_oauth_loopback_commands(router, make_loopback_socket());
    auto call = [&](std::string command, Json args) {
        std::pair<bool, Json> answer;
        auto responder = std::make_shared<Responder>([&](bool ok, Json value) { answer = { ok, value }; });
        router.invoke_handler(Invocation { std::move(command), std::move(args), false, "panel", responder });
        return answer; // synchronous commands answer before invoke_handler returns
    };
    auto [ok, port] = call("google_oauth_listen", { { "expectedState", std::string(STATE) } });
    ASSERT_TRUE(ok) << port;
    EXPECT_EQ(call("google_oauth_listen", { { "expectedState", "short" } }),
        std::make_pair(false, Json("invalid sign-in state")));
    EXPECT_EQ(call("google_oauth_cancel", { { "port", 0 } }), std::make_pair(true, Json(nullptr)));
    // Either cancel stops whichever listener owns the port.
    EXPECT_EQ(call("microsoft_oauth_cancel", { { "port", port } }), std::make_pair(true, Json(nullptr)));
    auto events = wait_for_events(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "google-oauth-redirect");
    EXPECT_EQ(events[0].payload, payload(std::nullopt, port.get<uint16_t>()));
}

}
}
