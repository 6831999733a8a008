// Loopback TCP sockets over Winsock 2.
#include "platform/loopback_socket.h"

#include "platform/windows/wide_text.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

namespace chimewell {

namespace {

// Winsock is started once for the whole process and stays up until it ends.
bool winsock_ready()
{
    // A function-local static is set up only once, even with several threads. The result of the
    // first WSAStartup is kept, so a failure is never retried.
    static bool const ready = [] {
        WSADATA data {};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

// Asks the system to allocate the text for the code, converts it to UTF-8, frees the buffer and
// trims trailing line breaks and spaces. When there is no text, it reads "Unknown error <code>".
std::string system_message(int code)
{
    wchar_t* buffer = nullptr;
    DWORD const length
        = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer)
        text = platform::windows::to_utf8(std::wstring_view(buffer, length));
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "Unknown error " + std::to_string(code) : text;
}

// The short kind descriptions follow the usual standard-library wording, so that the same failure
// reads the same on every platform.
std::pair<SocketErrorKind, std::string> classify(int code)
{
    // Only two codes get a kind of their own. All other codes are Other and differ only in their
    // description.
    switch (code) {
    case WSAEADDRINUSE:
        return { SocketErrorKind::AddressInUse, "address in use" };
    case WSAEACCES:
        return { SocketErrorKind::PermissionDenied, "permission denied" };
    case WSAEADDRNOTAVAIL:
        return { SocketErrorKind::Other, "address not available" };
    case WSAEINVAL:
        return { SocketErrorKind::Other, "invalid input parameter" };
    case WSAECONNREFUSED:
        return { SocketErrorKind::Other, "connection refused" };
    case WSAECONNRESET:
        return { SocketErrorKind::Other, "connection reset" };
    case WSAENETDOWN:
        return { SocketErrorKind::Other, "network down" };
    case WSAENETUNREACH:
        return { SocketErrorKind::Other, "network unreachable" };
    default:
        return { SocketErrorKind::Other, "uncategorized error" };
    }
}

SocketError error_from(int code)
{
    auto [kind, description] = classify(code);
    return SocketError { kind, code, system_message(code), std::move(description) };
}

// Must run right after the failing Winsock call, before another call on this thread replaces the
// error code.
SocketError last_error() { return error_from(WSAGetLastError()); }

// Owns one socket and closes it when destroyed; release hands the socket over and leaves this
// owner empty.
class Socket {
public:
    explicit Socket(SOCKET socket)
        : m_socket(socket)
    {
    }
    ~Socket()
    {
        if (m_socket != INVALID_SOCKET)
            closesocket(m_socket);
    }
    Socket(Socket const&) = delete;
    Socket& operator=(Socket const&) = delete;
    SOCKET get() const { return m_socket; }
    SOCKET release() { return std::exchange(m_socket, INVALID_SOCKET); }

private:
    SOCKET m_socket;
};

bool set_nonblocking_mode(SOCKET socket, bool on)
{
    // FIONBIO set to 1 makes calls return at once instead of waiting; 0 makes them block again.
    u_long mode = on ? 1 : 0;
    return ioctlsocket(socket, FIONBIO, &mode) == 0;
}

class WinsockStream final : public TcpStream {
public:
    explicit WinsockStream(SOCKET socket)
        : m_socket(socket)
    {
    }

    bool set_blocking() override { return set_nonblocking_mode(m_socket.get(), false); }

    bool set_read_timeout(std::chrono::milliseconds timeout) override
    {
        // Zero or negative timeouts are refused, since SO_RCVTIMEO of 0 would mean waiting
        // forever.
        if (timeout.count() <= 0)
            return false;
        // Longer timeouts are clamped to MAXDWORD milliseconds.
        DWORD const milliseconds = timeout.count() > MAXDWORD ? MAXDWORD : DWORD(timeout.count());
        return setsockopt(m_socket.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char const*>(&milliseconds),
                   sizeof milliseconds)
            == 0;
    }

    std::optional<size_t> read(std::span<char> into) override
    {
        // Asks for at most INT_MAX bytes per call. A result of 0 means the peer closed; any socket
        // error, a timeout included, gives nullopt.
        int const wanted = into.size() > size_t(INT_MAX) ? INT_MAX : int(into.size());
        int const n = recv(m_socket.get(), into.data(), wanted, 0);
        if (n == SOCKET_ERROR)
            return std::nullopt;
        return size_t(n);
    }

    bool write_all(std::string_view bytes) override
    {
        while (!bytes.empty()) {
            int const chunk = bytes.size() > size_t(INT_MAX) ? INT_MAX : int(bytes.size());
            // send may take fewer bytes than offered, so the loop drops what was sent and sends
            // the rest.
            int const n = send(m_socket.get(), bytes.data(), chunk, 0);
            if (n == SOCKET_ERROR)
                return false;
            bytes.remove_prefix(size_t(n));
        }
        return true;
    }

private:
    Socket m_socket;
};

class WinsockListener final : public TcpListener {
public:
    explicit WinsockListener(SOCKET socket)
        : m_socket(socket)
    {
    }

    // Reads the port from the bound address, which is how the port the system picked for port 0 is
    // found.
    SocketResult<uint16_t> local_port() override
    {
        sockaddr_storage address {};
        int length = sizeof address;
        if (getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return last_error();
        if (address.ss_family == AF_INET)
            return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        if (address.ss_family == AF_INET6)
            return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        return error_from(WSAEAFNOSUPPORT);
    }

    bool set_nonblocking() override { return set_nonblocking_mode(m_socket.get(), true); }

    // A failed accept gives null, including when a non-blocking listener has no connection
    // waiting.
    std::unique_ptr<TcpStream> try_accept() override
    {
        sockaddr_storage peer {};
        int length = sizeof peer;
        SOCKET accepted = accept(m_socket.get(), reinterpret_cast<sockaddr*>(&peer), &length);
        if (accepted == INVALID_SOCKET)
            return nullptr;
        // The accepted socket is wrapped first, so that a peer of another family is closed when
        // the stream goes out of scope.
        auto stream = std::make_unique<WinsockStream>(accepted);
        if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6)
            return nullptr;
        return stream;
    }

private:
    Socket m_socket;
};

// Binds and listens like the usual standard-library listener on Windows: no address reuse (on
// Windows it would let another program take over a port in use), backlog 128.
SocketResult<std::unique_ptr<TcpListener>> bind_and_listen(int family, sockaddr const* address, int length)
{
    if (!winsock_ready())
        return last_error();
    // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes from inheriting the socket.
    Socket socket(
        WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
    // On each early return the wrapper closes the socket.
    if (socket.get() == INVALID_SOCKET)
        return last_error();
    if (bind(socket.get(), address, length) != 0)
        return last_error();
    if (listen(socket.get(), 128) != 0)
        return last_error();
    return std::unique_ptr<TcpListener>(std::make_unique<WinsockListener>(socket.release()));
}

class WinsockLoopbackSocket final : public LoopbackSocket {
public:
    SocketResult<std::unique_ptr<TcpListener>> bind_v4() override
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        // Port 0 lets the system choose a free port on 127.0.0.1.
        address.sin_port = 0;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return bind_and_listen(AF_INET, reinterpret_cast<sockaddr const*>(&address), sizeof address);
    }

    SocketResult<std::unique_ptr<TcpListener>> bind_v6(uint16_t port) override
    {
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        // Binds the given port on ::1; port 0 lets the system choose.
        address.sin6_port = htons(port);
        address.sin6_flowinfo = 0;
        address.sin6_addr = in6addr_loopback;
        address.sin6_scope_id = 0;
        return bind_and_listen(AF_INET6, reinterpret_cast<sockaddr const*>(&address), sizeof address);
    }
};

}

std::shared_ptr<LoopbackSocket> make_loopback_socket()
{
    // Made on the first call, then shared by every caller.
    static auto network = std::make_shared<WinsockLoopbackSocket>();
    return network;
}

}
