#include "platform/loopback_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace chimewell {

namespace {

std::string system_message(int code)
{
    char buffer[256] = {};
    // The GNU variant may return a static string instead of filling the buffer.
    char const* text = strerror_r(code, buffer, sizeof buffer);
    return text ? std::string(text) : std::string("Unknown error ") + std::to_string(code);
}

// The short kind descriptions follow the usual standard-library wording, so that the same failure
// reads the same on every platform.
std::pair<SocketErrorKind, std::string> classify(int code)
{
    switch (code) {
    case EADDRINUSE:
        return { SocketErrorKind::AddressInUse, "address in use" };
    case EACCES:
    case EPERM:
        return { SocketErrorKind::PermissionDenied, "permission denied" };
    case EADDRNOTAVAIL:
        return { SocketErrorKind::Other, "address not available" };
    case EINVAL:
        return { SocketErrorKind::Other, "invalid input parameter" };
    case ECONNREFUSED:
        return { SocketErrorKind::Other, "connection refused" };
    case ECONNRESET:
        return { SocketErrorKind::Other, "connection reset" };
    case ENETDOWN:
        return { SocketErrorKind::Other, "network down" };
    case ENETUNREACH:
        return { SocketErrorKind::Other, "network unreachable" };
    case ENOMEM:
        return { SocketErrorKind::Other, "out of memory" };
    case ENOSYS:
        return { SocketErrorKind::Other, "unsupported" };
    default:
        return { SocketErrorKind::Other, "uncategorized error" };
    }
}

SocketError error_from(int code)
{
    auto [kind, description] = classify(code);
    return SocketError { kind, code, system_message(code), std::move(description) };
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(FileDescriptor const&) = delete;
    FileDescriptor& operator=(FileDescriptor const&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

bool set_nonblocking_flag(int fd, bool on)
{
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

class PosixStream final : public TcpStream {
public:
    explicit PosixStream(int fd)
        : m_fd(fd)
    {
    }

    bool set_blocking() override { return set_nonblocking_flag(m_fd.get(), false); }

    bool set_read_timeout(std::chrono::milliseconds timeout) override
    {
        if (timeout.count() <= 0)
            return false;
        timeval tv {};
        tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
        return ::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
    }

    std::optional<size_t> read(std::span<char> into) override
    {
        for (;;) {
            ssize_t n = ::recv(m_fd.get(), into.data(), into.size(), 0);
            if (n >= 0)
                return static_cast<size_t>(n);
            if (errno != EINTR)
                return std::nullopt;
        }
    }

    bool write_all(std::string_view bytes) override
    {
        while (!bytes.empty()) {
            ssize_t n = ::send(m_fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

private:
    FileDescriptor m_fd;
};

class PosixListener final : public TcpListener {
public:
    explicit PosixListener(int fd)
        : m_fd(fd)
    {
    }

    SocketResult<uint16_t> local_port() override
    {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        if (::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return error_from(errno);
        if (address.ss_family == AF_INET)
            return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        if (address.ss_family == AF_INET6)
            return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
        return error_from(EAFNOSUPPORT);
    }

    bool set_nonblocking() override { return set_nonblocking_flag(m_fd.get(), true); }

    std::unique_ptr<TcpStream> try_accept() override
    {
        sockaddr_storage peer {};
        socklen_t length = sizeof peer;
        int fd = ::accept4(m_fd.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0)
            return nullptr;
        auto stream = std::make_unique<PosixStream>(fd);
        if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6)
            return nullptr;
        return stream;
    }

private:
    FileDescriptor m_fd;
};

// Binds and listens like the usual standard-library listener: address reuse on, backlog 128.
SocketResult<std::unique_ptr<TcpListener>> bind_and_listen(int family, sockaddr const* address, socklen_t length)
{
    FileDescriptor fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return error_from(errno);
    int on = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return error_from(errno);
    if (::bind(fd.get(), address, length) != 0)
        return error_from(errno);
    if (::listen(fd.get(), 128) != 0)
        return error_from(errno);
    return std::unique_ptr<TcpListener>(std::make_unique<PosixListener>(fd.release()));
}

class PosixLoopbackSocket final : public LoopbackSocket {
public:
    SocketResult<std::unique_ptr<TcpListener>> bind_v4() override
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = 0;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return bind_and_listen(AF_INET, reinterpret_cast<sockaddr const*>(&address), sizeof address);
    }

    SocketResult<std::unique_ptr<TcpListener>> bind_v6(uint16_t port) override
    {
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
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
    static auto network = std::make_shared<PosixLoopbackSocket>();
    return network;
}

}
