#pragma once
// A DevTools-protocol client for the stand-in's Chromium-backed mode: one WebSocket (RFC 6455) to a
// browser on loopback, spoken through Winsock from inside Wine. Sessions of targets are flattened
// into the browser's connection (Target.attachToTarget with "flatten"), so one socket carries every
// view's commands and events.
//
// Commands are sent from the runtime's thread; the socket is read on a thread of its own, and every
// reply and event is handed to `deliver`, which the stand-in makes a job of the runtime's thread, so
// that replies and events arrive there in the order Chromium sent them.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace chimewell::stand_in {

class DevToolsClient {
public:
    using Message = nlohmann::json;
    // A command's answer: the whole message, with "result" or "error".
    using Reply = std::function<void(Message const& message)>;
    // An event: {"method", "params", "sessionId" when it is a target's}.
    using EventSink = std::function<void(Message const& message)>;
    // Runs a job on the runtime's thread.
    using Deliver = std::function<void(std::function<void()>)>;

    // `address` is host:port followed by the browser's path ("127.0.0.1:9222/devtools/browser/…").
    // Fails with a text saying why.
    static std::unique_ptr<DevToolsClient> connect(
        std::string const& address, Deliver deliver, EventSink events, std::string& error);
    ~DevToolsClient();
    DevToolsClient(DevToolsClient const&) = delete;
    DevToolsClient& operator=(DevToolsClient const&) = delete;

    // Sends a command (to a target's session when `session` is not empty). A command whose answer
    // never comes (the socket closed) is answered with an error of our own.
    void send(std::string const& method, Message params, std::string const& session, Reply reply);
    bool connected() const;

private:
    DevToolsClient(uintptr_t socket, Deliver deliver, EventSink events);
    void read_loop();
    bool read_exactly(char* into, size_t size);
    bool write_frame(int opcode, std::string const& payload);
    void closed();

    // A Winsock SOCKET, kept as its integer type so that this header needs no Winsock header.
    uintptr_t m_socket;
    Deliver m_deliver;
    EventSink m_events;
    mutable std::mutex m_mutex;
    std::map<int64_t, Reply> m_waiting;
    int64_t m_next { 1 };
    bool m_open { true };
    std::string m_buffered;
    std::thread m_reader;
};

}
