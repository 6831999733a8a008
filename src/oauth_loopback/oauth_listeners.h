#pragma once
// The sign-in redirect listener: a minimal HTTP listener on the loopback interface that waits for
// the browser's one redirect after a sign-in, answers it with a small page and hands the raw query to
// the panel page in an event.

#include "commands/commands.h"
#include "desktop/app.h"
#include "lib/clock.h"
#include "lib/result.h"
#include "platform/loopback_socket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace chimewell {

inline constexpr std::chrono::seconds LISTENER_LIFE { 300 };
inline constexpr std::chrono::milliseconds LISTENER_IDLE_SLEEP { 100 };
inline constexpr std::chrono::seconds CONNECTION_READ_TIME { 2 };
// Connections served at once, each on its own thread within its own read time: far more than a
// browser opens (a redirect, perhaps a favicon and a preconnect), so that idle connections of
// another local user leave room for the browser's redirect.
inline constexpr size_t MAX_CONNECTIONS_SERVED = 128;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Shared state: the cancel flag of every running listener, by port, for both providers. Start-up
// registers one (`app.manage`); the listen commands fail while none is registered.
class OAuthListeners {
public:
    // Adds the port's entry, replacing an older one.
    void insert(uint16_t port, CancelFlag flag);
    // Sets the flag of the port's listener, if any; the entry stays until the listener ends.
    void stop(uint16_t port);
    // Removes the port's entry only when it still holds `flag` (the same object, not an equal value),
    // so that a newer listener that got the same port keeps its own entry.
    void remove_if_owned(uint16_t port, CancelFlag const& flag);
    bool contains(uint16_t port) const;

private:
    mutable std::mutex m_mutex;
    std::map<uint16_t, CancelFlag> m_flags;
};

// What a listener needs from outside: the network and the clock (tests inject both).
struct ListenerEnvironment {
    std::shared_ptr<LoopbackSocket> network;
    std::shared_ptr<Clock> clock;
};

// The program's: the given network and the system clock.
ListenerEnvironment program_listener_environment(std::shared_ptr<LoopbackSocket> network);

// 16 to 128 bytes, each an ASCII letter or digit, "-" or "_".
bool is_valid_sign_in_state(std::string_view state);

// Reads one request from a connection: pieces of at most 2048 bytes while the buffer holds at most
// 16383 bytes, until the end of the headers, the peer's close, a failure, or the read deadline.
std::string read_request(TcpStream& stream, Clock& clock, MonotonicInstant read_deadline);

Result<uint16_t> google_oauth_listen(App const& app, std::string const& expected_state, ListenerEnvironment const& env);
Result<uint16_t> microsoft_oauth_listen(
    App const& app, std::string const& expected_state, ListenerEnvironment const& env);

// Installs `google_oauth_listen`, `google_oauth_cancel`, `microsoft_oauth_listen` and
// `microsoft_oauth_cancel`.
void register_oauth_loopback_commands(CommandRouter& router, std::shared_ptr<LoopbackSocket> network);

}
