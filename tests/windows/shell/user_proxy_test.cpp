// The HTTP client over libcurl and Schannel under Wine, with the user's proxy set in Windows' own
// settings (the binary value that Internet Options writes and WinHTTP reads).
#include "http/http_client.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace chimewell {
namespace {

using namespace std::chrono_literals;

constexpr wchar_t CONNECTIONS_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr wchar_t SETTINGS_VALUE[] = L"DefaultConnectionSettings";

// Internet Options' "DefaultConnectionSettings": a version, a counter, the flags (2: a proxy server
// is set), then the proxy, the bypass list and the configuration script's address, each as a
// length and its characters.
std::vector<BYTE> connection_settings(std::string const& proxy, std::string const& bypass)
{
    std::vector<BYTE> bytes;
    auto word = [&](DWORD value) {
        BYTE raw[4];
        std::memcpy(raw, &value, 4);
        bytes.insert(bytes.end(), raw, raw + 4);
    };
    auto text = [&](std::string const& value) {
        word(static_cast<DWORD>(value.size()));
        bytes.insert(bytes.end(), value.begin(), value.end());
    };
    word(0x46);
    word(1);
    word(2 | 1);
    text(proxy);
    text(bypass);
    text("");
    bytes.resize(bytes.size() + 32, 0);
    return bytes;
}

// A proxy (or a server) on a loopback port that reads one request and answers it; it keeps the
// request's first line.
class LoopbackProxy {
public:
    LoopbackProxy()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listener, 1);
        int length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~LoopbackProxy()
    {
        closesocket(m_listener);
        m_thread.join();
        WSACleanup();
    }
    int port { 0 };
    std::string first_line;

private:
    void serve()
    {
        SOCKET client = accept(m_listener, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            return;
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            int got = recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, size_t(got));
        }
        first_line = request.substr(0, request.find("\r\n"));
        std::string const answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        send(client, answer.data(), int(answer.size()), 0);
        shutdown(client, SD_SEND);
        closesocket(client);
    }
    SOCKET m_listener { INVALID_SOCKET };
    std::thread m_thread;
};

TEST(UserProxyTest, RequestGoesThroughTheProxyOfTheUsersSettingsWhenTheEnvironmentNamesNone)
{
    for (char const* name : { "ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy" })
        _putenv_s(name, "");
    LoopbackProxy proxy;
    LoopbackProxy server;
    // Loopback addresses go through the proxy too ("<-loopback>"), except the name "localhost": so
    // every request stays on this machine, whichever way it goes.
    auto const settings = connection_settings(
        "http=127.0.0.1:" + std::to_string(proxy.port) + ";https=127.0.0.1:1", "<-loopback>;localhost");
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, CONNECTIONS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    struct Restore {
        HKEY key;
        std::optional<std::vector<BYTE>> before;
        ~Restore()
        {
            if (before)
                RegSetValueExW(key, SETTINGS_VALUE, 0, REG_BINARY, before->data(), DWORD(before->size()));
            else
                RegDeleteValueW(key, SETTINGS_VALUE);
            RegCloseKey(key);
        }
    } restore { key, std::nullopt };
    DWORD size = 0;
    if (RegQueryValueExW(key, SETTINGS_VALUE, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        restore.before.emplace(size);
        RegQueryValueExW(key, SETTINGS_VALUE, nullptr, nullptr, restore.before->data(), &size);
    }
    ASSERT_EQ(
        RegSetValueExW(key, SETTINGS_VALUE, 0, REG_BINARY, settings.data(), DWORD(settings.size())), ERROR_SUCCESS);

    std::string body;
    HttpOptions options;
    options.max_body_bytes = 1024;
    options.plain_http = PlainHttp::Allowed;
    options.connect_timeout = 20s;
    options.total_timeout = 60s;
    auto sink = [&](long, std::string_view piece) -> Result<void> {
        body += piece;
        return {};
    };
    auto const address = "http://127.0.0.1:" + std::to_string(server.port) + "/latest.json";
    auto outcome = http_exchange(HttpRequest { address }, options, sink);
    ASSERT_FALSE(outcome.failure) << outcome.failure->message;
    EXPECT_EQ(outcome.status, 200);
    EXPECT_EQ(body, "ok");
    EXPECT_EQ(proxy.first_line, "GET " + address + " HTTP/1.1") << "the proxy is asked for the whole address";

    // A host of the bypass list is reached directly.
    body.clear();
    auto direct = http_exchange(
        HttpRequest { "http://localhost:" + std::to_string(server.port) + "/latest.json" }, options, sink);
    ASSERT_FALSE(direct.failure) << direct.failure->message;
    EXPECT_EQ(body, "ok");
    EXPECT_EQ(server.first_line, "GET /latest.json HTTP/1.1");
}

}
}
