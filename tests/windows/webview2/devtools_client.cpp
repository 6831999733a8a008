// Winsock before anything that brings windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "windows/webview2/devtools_client.h"

#include <cstring>
#include <random>

namespace chimewell::stand_in {

namespace {

// A screenshot of a full-screen page is a few MiB of Base64; anything far larger is not an answer.
constexpr uint64_t MAX_MESSAGE = 64ull << 20;
constexpr size_t MAX_HANDSHAKE = 16 << 10;

bool send_all(SOCKET socket, char const* data, size_t size)
{
    while (size > 0) {
        int const sent = ::send(socket, data, static_cast<int>(size > 65536 ? 65536 : size), 0);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

}

std::unique_ptr<DevToolsClient> DevToolsClient::connect(
    std::string const& address, Deliver deliver, EventSink events, std::string& error)
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        error = "Winsock could not be started";
        return nullptr;
    }
    auto const slash = address.find('/');
    auto const host_port = address.substr(0, slash);
    auto const path = slash == std::string::npos ? std::string("/") : address.substr(slash);
    auto const colon = host_port.rfind(':');
    if (colon == std::string::npos) {
        error = "no port in the DevTools address " + address;
        return nullptr;
    }
    auto const host = host_port.substr(0, colon);
    auto const port = host_port.substr(colon + 1);
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        error = "the DevTools address " + address + " does not resolve";
        return nullptr;
    }
    // Loopback only: the browser is the test's own.
    auto const* ip = reinterpret_cast<sockaddr_in const*>(found->ai_addr);
    if ((ntohl(ip->sin_addr.s_addr) >> 24) != 127) {
        freeaddrinfo(found);
        error = "the DevTools address " + address + " is not on loopback";
        return nullptr;
    }
    SOCKET made = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (made == INVALID_SOCKET || ::connect(made, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
        freeaddrinfo(found);
        if (made != INVALID_SOCKET)
            closesocket(made);
        error = "no browser answers at " + host_port;
        return nullptr;
    }
    freeaddrinfo(found);

    std::random_device random;
    unsigned char nonce[16];
    for (auto& byte : nonce)
        byte = static_cast<unsigned char>(random());
    static constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string key;
    for (size_t i = 0; i < sizeof nonce; i += 3) {
        uint32_t chunk = nonce[i] << 16 | (i + 1 < sizeof nonce ? nonce[i + 1] << 8 : 0)
            | (i + 2 < sizeof nonce ? nonce[i + 2] : 0);
        key += BASE64[chunk >> 18 & 63];
        key += BASE64[chunk >> 12 & 63];
        key += i + 1 < sizeof nonce ? BASE64[chunk >> 6 & 63] : '=';
        key += i + 2 < sizeof nonce ? BASE64[chunk & 63] : '=';
    }
    auto const request = "GET " + path + " HTTP/1.1\r\nHost: " + host_port
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key
        + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::string answer;
    if (send_all(made, request.data(), request.size())) {
        char buffer[1024];
        while (answer.find("\r\n\r\n") == std::string::npos && answer.size() < MAX_HANDSHAKE) {
            int const got = recv(made, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(got));
        }
    }
    auto const end = answer.find("\r\n\r\n");
    if (end == std::string::npos || answer.compare(0, 12, "HTTP/1.1 101") != 0) {
        closesocket(made);
        error = "the browser refused the DevTools connection: " + answer.substr(0, answer.find('\r'));
        return nullptr;
    }
    auto client = std::unique_ptr<DevToolsClient>(
        new DevToolsClient(static_cast<uintptr_t>(made), std::move(deliver), std::move(events)));
    client->m_buffered = answer.substr(end + 4);
    client->m_reader = std::thread([raw = client.get()] { raw->read_loop(); });
    return client;
}

DevToolsClient::DevToolsClient(uintptr_t socket, Deliver deliver, EventSink events)
    : m_socket(socket)
    , m_deliver(std::move(deliver))
    , m_events(std::move(events))
{
}

DevToolsClient::~DevToolsClient()
{
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    shutdown(m_socket, SD_BOTH);
    closesocket(m_socket);
    if (m_reader.joinable())
        m_reader.join();
}

bool DevToolsClient::connected() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

void DevToolsClient::send(std::string const& method, Message params, std::string const& session, Reply reply)
{
    Message command { { "method", method }, { "params", params.is_null() ? Message::object() : std::move(params) } };
    if (!session.empty())
        command["sessionId"] = session;
    bool sent = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_open) {
            auto const id = m_next++;
            command["id"] = id;
            m_waiting[id] = reply;
            sent = write_frame(1, command.dump(-1, ' ', false, Message::error_handler_t::replace));
            if (!sent)
                m_waiting.erase(id);
        }
    }
    if (!sent && reply) {
        m_deliver([reply] {
            reply(Message { { "error", { { "code", -1 }, { "message", "the DevTools connection is closed" } } } });
        });
    }
}

// Called with the mutex held. Frames from a client are masked (RFC 6455, 5.3).
bool DevToolsClient::write_frame(int opcode, std::string const& payload)
{
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    auto const size = payload.size();
    if (size < 126) {
        frame += static_cast<char>(0x80 | size);
    } else if (size < 65536) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xff);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((static_cast<uint64_t>(size) >> shift) & 0xff);
    }
    static std::minstd_rand random { std::random_device {}() };
    char mask[4];
    for (auto& byte : mask)
        byte = static_cast<char>(random());
    frame.append(mask, 4);
    auto const start = frame.size();
    frame += payload;
    for (size_t i = 0; i < size; ++i)
        frame[start + i] = static_cast<char>(frame[start + i] ^ mask[i % 4]);
    return send_all(m_socket, frame.data(), frame.size());
}

bool DevToolsClient::read_exactly(char* into, size_t size)
{
    auto const from_buffer = std::min(size, m_buffered.size());
    std::memcpy(into, m_buffered.data(), from_buffer);
    m_buffered.erase(0, from_buffer);
    into += from_buffer;
    size -= from_buffer;
    while (size > 0) {
        int const got = recv(m_socket, into, static_cast<int>(size > 65536 ? 65536 : size), 0);
        if (got <= 0)
            return false;
        into += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

void DevToolsClient::read_loop()
{
    std::string message;
    for (;;) {
        unsigned char head[2];
        if (!read_exactly(reinterpret_cast<char*>(head), 2))
            break;
        bool const final = head[0] & 0x80;
        int const opcode = head[0] & 0x0f;
        bool const masked = head[1] & 0x80;
        uint64_t size = head[1] & 0x7f;
        if (size >= 126) {
            unsigned char extended[8];
            size_t const bytes = size == 126 ? 2 : 8;
            if (!read_exactly(reinterpret_cast<char*>(extended), bytes))
                break;
            size = 0;
            for (size_t i = 0; i < bytes; ++i)
                size = size << 8 | extended[i];
        }
        // A server never masks; a frame past the limit is not one we can take.
        if (masked || size > MAX_MESSAGE || message.size() + size > MAX_MESSAGE)
            break;
        std::string payload(size, '\0');
        if (size > 0 && !read_exactly(payload.data(), size))
            break;
        if (opcode == 8)
            break;
        if (opcode == 9) {
            std::lock_guard lock(m_mutex);
            write_frame(10, payload);
            continue;
        }
        if (opcode == 10)
            continue;
        message += payload;
        if (!final)
            continue;
        auto parsed = Message::parse(std::exchange(message, {}), nullptr, false);
        if (!parsed.is_object())
            continue;
        if (parsed.contains("id") && parsed["id"].is_number_integer()) {
            Reply reply;
            {
                std::lock_guard lock(m_mutex);
                auto it = m_waiting.find(parsed["id"].get<int64_t>());
                if (it == m_waiting.end())
                    continue;
                reply = std::move(it->second);
                m_waiting.erase(it);
            }
            if (reply)
                m_deliver([reply, parsed = std::move(parsed)] { reply(parsed); });
        } else if (parsed.contains("method")) {
            m_deliver([events = m_events, parsed = std::move(parsed)] { events(parsed); });
        }
    }
    closed();
}

// Every command still waiting is answered: the browser is gone.
void DevToolsClient::closed()
{
    std::map<int64_t, Reply> waiting;
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
        waiting = std::exchange(m_waiting, {});
    }
    for (auto& [id, reply] : waiting) {
        if (reply) {
            m_deliver([reply] {
                reply(Message { { "error", { { "code", -1 }, { "message", "the DevTools connection closed" } } } });
            });
        }
    }
}

}
