#pragma once
// A crash-report ingestion endpoint on 127.0.0.1 for the tests: accepts HTTP/1.1 posts on an ephemeral
// port, records each request and answers it with a fixed status. One request per connection.

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace chimewell::testing {

class FakeIngestion {
public:
    struct Request {
        std::string request_line;
        std::vector<std::string> headers;
        std::string body;

        std::string header(std::string_view name) const
        {
            for (auto const& line : headers) {
                if (line.size() > name.size() && line[name.size()] == ':'
                    && strncasecmp(line.data(), name.data(), name.size()) == 0)
                    return line.substr(line.find_first_not_of(' ', name.size() + 1));
            }
            return {};
        }
    };

    explicit FakeIngestion(int status = 200)
        : m_status(status)
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || listen(m_listener, 16) != 0
            || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("fake ingestion: cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~FakeIngestion()
    {
        m_stop = true;
        m_thread.join();
        close(m_listener);
    }

    uint16_t port() const { return m_port; }
    std::string dsn(std::string_view key = "0123456789abcdef0123456789abcdef", std::string_view project = "42") const
    {
        return "http://" + std::string(key) + "@127.0.0.1:" + std::to_string(m_port) + "/" + std::string(project);
    }

    // Waits until `count` requests have arrived, at most `timeout`; answers what arrived.
    std::vector<Request> wait_for(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(m_mutex);
        m_arrived.wait_for(lock, timeout, [&] { return m_requests.size() >= count; });
        return m_requests;
    }

    std::vector<Request> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd waiting { m_listener, POLLIN, 0 };
            if (poll(&waiting, 1, 50) <= 0)
                continue;
            int const connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            handle(connection);
            close(connection);
        }
    }

    // Reads with a bounded wait so that a silent client cannot hold the thread.
    bool read_more(int connection, std::string& buffer)
    {
        pollfd waiting { connection, POLLIN, 0 };
        if (poll(&waiting, 1, 5000) <= 0)
            return false;
        char chunk[8192];
        ssize_t const got = recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(got));
        return true;
    }

    void handle(int connection)
    {
        std::string buffer;
        size_t header_end;
        while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!read_more(connection, buffer))
                return;
        }
        Request request;
        size_t position = 0;
        for (bool first = true;; first = false) {
            size_t const end = buffer.find("\r\n", position);
            if (end > header_end || end == std::string::npos)
                break;
            std::string line = buffer.substr(position, end - position);
            (first ? request.request_line : request.headers.emplace_back()) = std::move(line);
            position = end + 2;
        }
        size_t const length = std::stoul("0" + request.header("Content-Length"));
        request.body = buffer.substr(header_end + 4);
        while (request.body.size() < length) {
            if (!read_more(connection, request.body))
                return;
        }
        std::string const answer = "HTTP/1.1 " + std::to_string(m_status)
            + " Fake\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
        send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(std::move(request));
        }
        m_arrived.notify_all();
    }

    int m_status;
    int m_listener { -1 };
    uint16_t m_port { 0 };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<Request> m_requests;
};

}
