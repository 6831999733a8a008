#pragma once
// Port: TCP sockets on the loopback interface, as the sign-in redirect listener needs them.
// The Linux adapter uses POSIX sockets; failures carry the system's code and texts.

#include "lib/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace chimewell {

// The kinds of socket failure that callers tell apart; every other kind is Other.
enum class SocketErrorKind { AddressInUse, PermissionDenied, Other };

struct SocketError {
    SocketErrorKind kind { SocketErrorKind::Other };
    int code { 0 };
    std::string message; // the system's message for the code
    std::string kind_description; // the standard short text of the failure's kind ("address in use")

    // The message followed by " (os error " code ")".
    std::string text() const { return message + " (os error " + std::to_string(code) + ")"; }
};

template<typename T>
using SocketResult = Result<T, SocketError>;

class TcpStream {
public:
    virtual ~TcpStream() = default;
    virtual bool set_blocking() = 0;
    // Sets the receive time-out; a zero duration is refused by the adapter.
    virtual bool set_read_timeout(std::chrono::milliseconds timeout) = 0;
    // Bytes read into `into`; 0 when the peer closed; nothing on a failure (a time-out included).
    virtual std::optional<size_t> read(std::span<char> into) = 0;
    // Writes all of `bytes`; false on a failure.
    virtual bool write_all(std::string_view bytes) = 0;
};

class TcpListener {
public:
    virtual ~TcpListener() = default;
    virtual SocketResult<uint16_t> local_port() = 0;
    virtual bool set_nonblocking() = 0;
    // A connection that was waiting, or null when none waited or accepting failed. Connections whose
    // peer is neither IPv4 nor IPv6 are closed unread and also give null.
    virtual std::unique_ptr<TcpStream> try_accept() = 0;
};

class LoopbackSocket {
public:
    virtual ~LoopbackSocket() = default;
    // A listening socket on 127.0.0.1 at a port that the system picks.
    virtual SocketResult<std::unique_ptr<TcpListener>> bind_v4() = 0;
    // A listening socket on [::1] at the given port (flow information 0, scope 0).
    virtual SocketResult<std::unique_ptr<TcpListener>> bind_v6(uint16_t port) = 0;
};

// The machine's own network.
std::shared_ptr<LoopbackSocket> make_loopback_socket();

}
