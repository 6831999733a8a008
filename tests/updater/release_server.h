#pragma once
// A release host on 127.0.0.1 for the update tests: it answers requests from a table of request
// targets (status, body and an optional redirect) over real sockets and records what it was asked.
// A request's body is read and dropped. One request per connection.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace chimewell::testing {

class ReleaseServer {
public:
    struct Response {
        int status { 200 };
        std::string body;
        // Bytes of filler sent after the body, made up as they go so that huge answers cost the
        // test nothing to hold.
        size_t filler { 0 };
        std::string location; // sent as the Location header when not empty
    };

    ReleaseServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 16) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("release server: cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~ReleaseServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    std::string url(std::string const& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    void set(std::string const& path, Response response)
    {
        std::lock_guard lock(m_mutex);
        m_routes[path] = std::move(response);
    }

    std::vector<std::string> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void serve()
    {
        // Polls with a short time-out so that the destructor's stop request is seen promptly.
        while (!m_stop) {
            pollfd ready { m_listener, POLLIN, 0 };
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            answer(client);
            ::close(client);
        }
    }

    void answer(int client)
    {
        std::string request;
        for (int reads = 0; reads < 64 && request.find("\r\n\r\n") == std::string::npos; ++reads) {
            if (!receive(client, request))
                return;
        }
        // Reads the body too: closing with unread bytes would reset the connection under the answer.
        auto head_end = request.find("\r\n\r\n");
        if (head_end == std::string::npos)
            return;
        size_t body_length = 0;
        if (auto at = lowercase(request).find("\r\ncontent-length:"); at != std::string::npos && at < head_end)
            body_length = std::strtoul(request.c_str() + at + 17, nullptr, 10);
        while (request.size() < head_end + 4 + body_length) {
            if (!receive(client, request))
                return;
        }
        auto first_space = request.find(' ');
        auto second_space = request.find(' ', first_space + 1);
        std::string path = request.substr(first_space + 1, second_space - first_space - 1);

        Response response { 404, "not found" };
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(path);
            if (auto it = m_routes.find(path); it != m_routes.end())
                response = it->second;
        }
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Status\r\nContent-Length: "
            + std::to_string(response.body.size() + response.filler) + "\r\nConnection: close\r\n"
            + (response.location.empty() ? "" : "Location: " + response.location + "\r\n") + "\r\n";
        if (!send_all(client, head + response.body))
            return;
        std::string const filler(size_t(64) << 10, 'x');
        for (size_t left = response.filler; left > 0;) {
            size_t piece = std::min(left, filler.size());
            if (!send_all(client, std::string_view(filler).substr(0, piece)))
                return;
            left -= piece;
        }
    }

    // Appends what arrives within two seconds; false when nothing more will.
    static bool receive(int client, std::string& request)
    {
        pollfd ready { client, POLLIN, 0 };
        if (::poll(&ready, 1, 2000) <= 0)
            return false;
        char buffer[4096];
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        request.append(buffer, size_t(n));
        return true;
    }

    static std::string lowercase(std::string text)
    {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        return text;
    }

    static bool send_all(int client, std::string_view bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }

    int m_listener { -1 };
    uint16_t m_port { 0 };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<std::string, Response> m_routes;
    std::vector<std::string> m_requests;
};

}
