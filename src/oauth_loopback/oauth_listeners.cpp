#include "oauth_loopback/oauth_listeners.h"

#include "lib/log.h"
#include "oauth_loopback/redirect_request.h"

#include <condition_variable>
#include <optional>
#include <system_error>
#include <thread>

namespace chimewell {

namespace {

using ListenerSet = std::vector<std::unique_ptr<TcpListener>>;

struct ListenerContext {
    ListenerSet listeners;
    std::string expected_state;
    CancelFlag cancel;
    App app;
    uint16_t port;
    std::string provider;
    std::string event;
    std::shared_ptr<Clock> clock;
};

// What the listener shares with the threads that serve its connections.
struct Serving {
    std::string expected_state;
    std::shared_ptr<Clock> clock;
    std::mutex mutex;
    std::condition_variable changed;
    size_t open { 0 }; // connections being served
    std::optional<std::string> query; // the first redirect that ended the listener
};

constexpr int MICROSOFT_BIND_ATTEMPTS = 8;

std::chrono::milliseconds ceil_ms(MonotonicInstant::duration left)
{
    return std::chrono::ceil<std::chrono::milliseconds>(left);
}

// Serves one accepted connection on a thread of its own, within its own read time; the first
// redirect that ends the listener leaves its raw query for it.
void serve_connection(std::shared_ptr<Serving> serving, std::unique_ptr<TcpStream> stream, MonotonicInstant deadline)
{
    (void)stream->set_blocking();
    auto read_deadline = std::min(deadline, serving->clock->monotonic_now() + CONNECTION_READ_TIME);
    auto request = read_request(*stream, *serving->clock, read_deadline);
    auto verdict = judge_redirect_request(request, serving->expected_state);
    if (verdict.reply == RedirectReply::WrongState)
        log::line("⚠️ Ignored a sign-in redirect with another state");
    (void)stream->write_all(redirect_response(verdict.reply));
    stream.reset();
    std::lock_guard lock(serving->mutex);
    if (verdict.ends_listener() && !serving->query)
        serving->query = verdict.query;
    --serving->open;
    serving->changed.notify_all();
}

void run_loopback_listener(ListenerContext context)
{
    auto& clock = *context.clock;
    auto deadline = clock.monotonic_now() + LISTENER_LIFE;
    for (auto& listener : context.listeners)
        (void)listener->set_nonblocking();

    // Connections are served side by side, so that idle ones cannot keep the browser's redirect
    // waiting; past the bound, new ones wait in the sockets' queues until a served one ends.
    auto serving = std::make_shared<Serving>();
    serving->expected_state = context.expected_state;
    serving->clock = context.clock;
    auto ended = [&] {
        std::lock_guard lock(serving->mutex);
        return serving->query.has_value();
    };
    while (!ended()) {
        if (clock.monotonic_now() >= deadline || context.cancel->load())
            break;
        bool accepted_any = false;
        for (auto& listener : context.listeners) {
            {
                std::lock_guard lock(serving->mutex);
                if (serving->open >= MAX_CONNECTIONS_SERVED)
                    break;
            }
            auto stream = listener->try_accept();
            if (!stream)
                continue;
            accepted_any = true;
            {
                std::lock_guard lock(serving->mutex);
                ++serving->open;
            }
            try {
                std::thread(serve_connection, serving, std::move(stream), deadline).detach();
            } catch (std::system_error const&) {
                // No thread to serve it: the connection closes unanswered, as a full queue would.
                std::lock_guard lock(serving->mutex);
                --serving->open;
            }
        }
        if (!accepted_any && !ended())
            clock.sleep_for(LISTENER_IDLE_SLEEP);
    }

    context.listeners.clear();
    std::optional<std::string> query;
    {
        std::lock_guard lock(serving->mutex);
        query = serving->query;
    }
    if (auto listeners = context.app.try_state<OAuthListeners>())
        listeners->remove_if_owned(context.port, context.cancel);
    if (!query)
        log::line("⏱️ " + context.provider + " sign-in ended without a redirect (timeout or cancel)");
    Json payload = Json::object();
    payload["query"] = query ? Json(*query) : Json(nullptr);
    payload["port"] = context.port;
    (void)context.app.emit_to(PANEL_LABEL, context.event, payload);

    // The connections still open end within their read time; the listener's thread outlives them,
    // so that nothing it handed them goes before they do.
    std::unique_lock lock(serving->mutex);
    serving->changed.wait(lock, [&] { return serving->open == 0; });
}

Result<uint16_t> start_listener(App const& app, ListenerSet listeners, std::string const& expected_state,
    std::string const& event, std::string const& provider, ListenerEnvironment const& env)
{
    // Returning early drops `listeners`, which closes the sockets.
    if (!is_valid_sign_in_state(expected_state))
        return make_error("invalid sign-in state");
    if (listeners.empty())
        return make_error("no listener");
    auto port = listeners.front()->local_port();
    if (!port.ok())
        return make_error(port.error().text());
    auto registry = app.try_state<OAuthListeners>();
    if (!registry)
        return make_error("sign-in listeners are not set up");

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    registry->insert(port.value(), cancel);
    std::string addresses = listeners.size() == 1 ? "127.0.0.1" : "127.0.0.1 + [::1]";
    ListenerContext context { std::move(listeners), expected_state, cancel, app, port.value(), provider, event,
        env.clock };
    std::thread(run_loopback_listener, std::move(context)).detach();
    log::line("🔑 " + provider + " sign-in listening on " + addresses + " port " + std::to_string(port.value()));
    return port.value();
}

}

void OAuthListeners::insert(uint16_t port, CancelFlag flag)
{
    std::lock_guard lock(m_mutex);
    m_flags[port] = std::move(flag);
}

void OAuthListeners::stop(uint16_t port)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_flags.find(port); it != m_flags.end())
        it->second->store(true);
}

void OAuthListeners::remove_if_owned(uint16_t port, CancelFlag const& flag)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_flags.find(port); it != m_flags.end() && it->second == flag)
        m_flags.erase(it);
}

bool OAuthListeners::contains(uint16_t port) const
{
    std::lock_guard lock(m_mutex);
    return m_flags.contains(port);
}

ListenerEnvironment program_listener_environment(std::shared_ptr<LoopbackSocket> network)
{
    // The system clock lives for the whole process; the listener threads share it without owning it.
    std::shared_ptr<Clock> clock(&SystemClock::instance(), [](Clock*) {});
    return { std::move(network), clock };
}

bool is_valid_sign_in_state(std::string_view state)
{
    if (state.size() < 16 || state.size() > 128)
        return false;
    for (char c : state) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

std::string read_request(TcpStream& stream, Clock& clock, MonotonicInstant read_deadline)
{
    std::string buffer;
    char piece[REQUEST_READ_PIECE];
    while (buffer.size() <= REQUEST_BUFFER_LIMIT) {
        auto now = clock.monotonic_now();
        if (now >= read_deadline)
            break;
        (void)stream.set_read_timeout(ceil_ms(read_deadline - now));
        auto n = stream.read(std::span<char>(piece, sizeof piece));
        if (!n || *n == 0)
            break;
        buffer.append(piece, *n);
        if (buffer.size() >= 4 && buffer.find("\r\n\r\n") != std::string::npos)
            break;
    }
    return buffer;
}

Result<uint16_t> google_oauth_listen(App const& app, std::string const& expected_state, ListenerEnvironment const& env)
{
    auto bound = env.network->bind_v4();
    if (!bound.ok())
        return make_error(bound.error().text());
    ListenerSet listeners;
    listeners.push_back(std::move(bound.value()));
    return start_listener(app, std::move(listeners), expected_state, "google-oauth-redirect", "Google", env);
}

Result<uint16_t> microsoft_oauth_listen(
    App const& app, std::string const& expected_state, ListenerEnvironment const& env)
{
    ListenerSet listeners;
    for (int attempt = 0; attempt < MICROSOFT_BIND_ATTEMPTS && listeners.empty(); ++attempt) {
        auto v4 = env.network->bind_v4();
        if (!v4.ok())
            return make_error(v4.error().text());
        auto port = v4.value()->local_port();
        if (!port.ok())
            return make_error(port.error().text());
        auto v6 = env.network->bind_v6(port.value());
        if (v6.ok()) {
            listeners.push_back(std::move(v4.value()));
            listeners.push_back(std::move(v6.value()));
            break;
        }
        auto kind = v6.error().kind;
        if (kind == SocketErrorKind::AddressInUse || kind == SocketErrorKind::PermissionDenied)
            continue; // The 127.0.0.1 socket closes here; the next attempt gets a new port.
        log::line("⚠️ No IPv6 loopback (" + v6.error().kind_description + "), listening on 127.0.0.1 only");
        listeners.push_back(std::move(v4.value()));
    }
    if (listeners.empty())
        return make_error("no loopback port free on both 127.0.0.1 and [::1]");
    return start_listener(app, std::move(listeners), expected_state, "microsoft-oauth-redirect", "Microsoft", env);
}

void register_oauth_loopback_commands(CommandRouter& router, std::shared_ptr<LoopbackSocket> network)
{
    auto listen_body = [network](auto listen) {
        return [listen, network](CommandCall const& call) -> Result<Json> {
            auto port = TRY(listen(call.app, call.args.text("expectedState"), program_listener_environment(network)));
            return Json(port);
        };
    };
    auto cancel_body = [](CommandCall const& call) -> Result<Json> {
        if (auto listeners = call.app.try_state<OAuthListeners>())
            listeners->stop(call.args.uint16("port"));
        return Json(nullptr);
    };
    router.set_body("google_oauth_listen", listen_body(google_oauth_listen));
    router.set_body("microsoft_oauth_listen", listen_body(microsoft_oauth_listen));
    router.set_body("google_oauth_cancel", cancel_body);
    router.set_body("microsoft_oauth_cancel", cancel_body);
}

}
