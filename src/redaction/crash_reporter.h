#pragma once
// The crash-report client: records breadcrumbs, captures events and sends them to the crash-report
// service as envelopes of its ingestion protocol, from a transport thread of its own. Every
// breadcrumb and event passes the caller's hooks on the recording thread, before anything is queued.
// When given a folder, it also reports fatal signals: the dying process leaves a minimal report
// there, and the next start scrubs it with the same hooks and sends it.

#include "lib/json.h"
#include "lib/result.h"
#include "redaction/dsn.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chimewell {

struct HttpRequest {
    std::string url;
    std::vector<std::string> headers; // "Name: value"
    std::string body;
};

class CrashTransport {
public:
    virtual ~CrashTransport() = default;
    // Posts one request and answers the HTTP status, or an error when no answer came.
    virtual Result<long> post(HttpRequest const& request) = 0;
    // Makes a post in progress give up soon; called from another thread when the client stops.
    virtual void cancel() = 0;
};

// HTTPS (and, for loopback addresses, HTTP) through libcurl, with bounded connect and transfer times.
std::unique_ptr<CrashTransport> make_http_transport();

using EventHook = std::function<Json(Json)>;

// The fatal-signal handler's two calls (the fatal_signal port); start-up hands in the system's.
struct FatalSignalHandler {
    std::function<Result<void>(std::string const& report_path, std::string const& first_line)> install;
    std::function<void()> uninstall;
};

struct CrashReporterOptions {
    Dsn dsn;
    std::string release;
    std::string environment;
    EventHook before_send; // every event, before it is queued
    EventHook before_breadcrumb; // every breadcrumb, before it is kept
    size_t max_breadcrumbs { 100 };
    // Where fatal-signal reports wait for the next start; none leaves fatal signals unreported.
    std::optional<std::string> fatal_report_directory;
    // Writes those reports; without an install call fatal signals go unreported as well.
    FatalSignalHandler fatal_signal;
    std::unique_ptr<CrashTransport> transport; // libcurl when none is given
};

class CrashReporter {
public:
    // Starts the transport thread, sends the reports that earlier runs left behind, and installs the
    // fatal-signal handler.
    static CrashReporter start(CrashReporterOptions options);

    CrashReporter(CrashReporter&&) noexcept;
    CrashReporter& operator=(CrashReporter&&) noexcept;
    // Removes the fatal-signal handler, gives queued events a short time to go out, and stops.
    ~CrashReporter();

    // Records a breadcrumb (a JSON object: message, category, level, type, data); the last
    // `max_breadcrumbs` are attached to every event captured afterwards.
    void add_breadcrumb(Json breadcrumb);

    // Captures an event (a JSON object in the service's event form) and queues it; answers its id.
    std::string capture_event(Json event);
    std::string capture_message(std::string_view message, std::string_view level = "info");

    // Waits until everything queued has been handed to the service, at most `timeout`.
    bool flush(std::chrono::milliseconds timeout);

    struct State;

private:
    explicit CrashReporter(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// The event that a fatal-signal report describes, from the report file's text.
Result<Json> event_from_fatal_report(std::string_view report);

// The envelope that carries one event: envelope header, item header and the event, one line each.
std::string make_envelope(Json const& event, Dsn const& dsn);

}
