#include "redaction/crash_reporter.h"

#include "lib/clock.h"
#include "lib/json.h"
#include "lib/log.h"
#include "lib/product.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace chimewell {

namespace {

constexpr size_t MAX_QUEUED = 64;
constexpr size_t MAX_FATAL_REPORTS_PER_START = 16;
constexpr auto SHUTDOWN_FLUSH = std::chrono::seconds(2);
constexpr std::string_view FATAL_REPORT_SUFFIX = ".crash";
// A report is the event line written at start-up (a few kilobytes), the signal, the time and at most
// 64 frames: far below this. A larger file is no report of ours and is not read.
constexpr size_t MAX_FATAL_REPORT_BYTES = 256 * 1024;
constexpr std::string_view SDK_NAME = "chimewell.native";

std::string dump(Json const& value)
{
    // Texts from paths and crash details need not be valid UTF-8; replace rather than throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string new_event_id()
{
    std::random_device device;
    std::uniform_int_distribution<unsigned> nibble(0, 15);
    std::string id(32, '0');
    for (char& c : id)
        c = "0123456789abcdef"[nibble(device)];
    return id;
}

double timestamp_seconds() { return static_cast<double>(now_unix_ms()) / 1000.0; }

struct QueuedEnvelope {
    HttpRequest request;
    std::optional<std::filesystem::path> fatal_report; // removed once the service has answered
};

// The service's answer settles a report unless it asks to be tried again later.
bool settled(Result<long> const& status)
{
    if (!status)
        return false;
    long const code = *status;
    return (code >= 200 && code < 300) || (code >= 400 && code < 500 && code != 429);
}

}

std::string make_envelope(Json const& event, Dsn const& dsn)
{
    std::string const payload = dump(event);
    Json header = Json::object();
    if (event.is_object() && event.contains("event_id"))
        header["event_id"] = event["event_id"];
    header["dsn"] = dsn.text;
    Json const item = { { "type", "event" }, { "length", payload.size() } };
    return dump(header) + "\n" + dump(item) + "\n" + payload + "\n";
}

Result<Json> event_from_fatal_report(std::string_view report)
{
    std::istringstream lines { std::string(report) };
    std::string line;
    if (!std::getline(lines, line))
        return make_error("empty fatal report");
    auto parsed = parse_outside_json(line);
    if (!parsed || !parsed->is_object())
        return make_error("fatal report without its event");
    Json event = std::move(parsed).value();

    Json exception = { { "type", "Fatal signal" }, { "value", "Fatal signal" } };
    Json mechanism = { { "type", "signalhandler" }, { "handled", false }, { "synthetic", true } };
    Json frames = Json::array();
    bool has_signal = false;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "signal") {
            long number = 0;
            std::string name;
            fields >> number >> name;
            exception["type"] = name;
            exception["value"] = "Fatal signal " + std::to_string(number) + " (" + name + ")";
            mechanism["meta"] = { { "signal", { { "number", number }, { "name", name } } } };
            has_signal = true;
        } else if (key == "time") {
            long long seconds = 0;
            if (fields >> seconds)
                event["timestamp"] = seconds;
        } else if (key == "frame") {
            std::string address;
            if (fields >> address)
                frames.push_back({ { "instruction_addr", address } });
        }
    }
    if (!has_signal)
        return make_error("fatal report without its signal");
    // The service lists frames outermost first; the report has them innermost first.
    std::reverse(frames.begin(), frames.end());
    exception["mechanism"] = std::move(mechanism);
    if (!frames.empty())
        exception["stacktrace"] = { { "frames", std::move(frames) } };
    event["exception"] = { { "values", Json::array({ std::move(exception) }) } };
    return event;
}

struct CrashReporter::State {
    CrashReporterOptions options;

    std::mutex breadcrumbs_mutex;
    std::deque<Json> breadcrumbs;

    std::mutex queue_mutex;
    std::condition_variable queue_changed;
    std::deque<QueuedEnvelope> queue;
    bool sending { false };
    bool stopping { false };
    std::thread transport_thread;

    bool fatal_handler_installed { false };

    Json base_event(std::string_view level)
    {
        return {
            { "event_id", new_event_id() },
            { "timestamp", timestamp_seconds() },
            { "platform", "native" },
            { "level", level },
            { "release", options.release },
            { "environment", options.environment },
            { "sdk", { { "name", SDK_NAME }, { "version", PRODUCT_VERSION } } },
        };
    }

    HttpRequest request_for(Json const& event) const
    {
        return HttpRequest {
            options.dsn.envelope_url(),
            {
                "Content-Type: application/x-sentry-envelope",
                "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=" + std::string(SDK_NAME) + "/"
                    + std::string(PRODUCT_VERSION) + ", sentry_key=" + options.dsn.public_key,
            },
            make_envelope(event, options.dsn),
        };
    }

    void enqueue(QueuedEnvelope envelope)
    {
        {
            std::lock_guard lock(queue_mutex);
            // A burst beyond the queue's bound is not reported; the program never waits on the service.
            if (stopping || queue.size() >= MAX_QUEUED)
                return;
            queue.push_back(std::move(envelope));
        }
        queue_changed.notify_all();
    }

    // Runs on the transport thread.
    void transport_loop()
    {
        for (;;) {
            QueuedEnvelope envelope;
            {
                std::unique_lock lock(queue_mutex);
                queue_changed.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping)
                    return;
                envelope = std::move(queue.front());
                queue.pop_front();
                sending = true;
            }
            Result<long> const status = options.transport->post(envelope.request);
            if (envelope.fatal_report && settled(status)) {
                std::error_code ignored;
                std::filesystem::remove(*envelope.fatal_report, ignored);
            }
            {
                std::lock_guard lock(queue_mutex);
                sending = false;
            }
            queue_changed.notify_all();
        }
    }

    // Queues the fatal reports that earlier runs left, oldest first. A report stays on disk until the
    // service has answered it, so one that could not be sent is tried again at the next start.
    void queue_fatal_reports(std::filesystem::path const& directory)
    {
        std::error_code error;
        std::vector<std::filesystem::path> reports;
        for (auto const& entry : std::filesystem::directory_iterator(directory, error)) {
            if (entry.is_regular_file(error) && entry.path().extension() == FATAL_REPORT_SUFFIX)
                reports.push_back(entry.path());
        }
        std::sort(reports.begin(), reports.end(), [](auto const& a, auto const& b) {
            std::error_code ignored;
            return std::filesystem::last_write_time(a, ignored) < std::filesystem::last_write_time(b, ignored);
        });
        if (reports.size() > MAX_FATAL_REPORTS_PER_START)
            reports.resize(MAX_FATAL_REPORTS_PER_START);
        for (auto const& path : reports) {
            std::ifstream file(path, std::ios::binary);
            std::string text(MAX_FATAL_REPORT_BYTES + 1, '\0');
            file.read(text.data(), std::streamsize(text.size()));
            text.resize(size_t(file.gcount()));
            if (text.size() > MAX_FATAL_REPORT_BYTES) {
                // Read up to the bound only; like an unreadable report, it would only pile up.
                log::line("⚠️ Removed a fatal report larger than " + std::to_string(MAX_FATAL_REPORT_BYTES / 1024)
                    + " KiB: " + path.filename().string());
                std::filesystem::remove(path, error);
                continue;
            }
            Result<Json> event = event_from_fatal_report(text);
            if (!event) {
                // A report that cannot be read now never will be; it would only pile up.
                std::filesystem::remove(path, error);
                continue;
            }
            Json scrubbed = options.before_send ? options.before_send(std::move(*event)) : std::move(*event);
            if (scrubbed.is_null())
                continue;
            enqueue(QueuedEnvelope { request_for(scrubbed), path });
        }
    }

    void install_fatal_handler(std::filesystem::path const& directory)
    {
        Json event = base_event("fatal");
        std::string const id = event["event_id"].get<std::string>();
        std::string const path = (directory / (id + std::string(FATAL_REPORT_SUFFIX))).string();
        fatal_handler_installed = options.fatal_signal.install && options.fatal_signal.install(path, dump(event)).ok();
    }
};

CrashReporter::CrashReporter(std::unique_ptr<State> state)
    : m_state(std::move(state))
{
}

CrashReporter::CrashReporter(CrashReporter&&) noexcept = default;
CrashReporter& CrashReporter::operator=(CrashReporter&&) noexcept = default;

CrashReporter CrashReporter::start(CrashReporterOptions options)
{
    auto state = std::make_unique<State>();
    if (!options.transport)
        options.transport = make_http_transport();
    state->options = std::move(options);
    State* raw = state.get();
    raw->transport_thread = std::thread([raw] { raw->transport_loop(); });

    if (raw->options.fatal_report_directory) {
        std::filesystem::path const directory(*raw->options.fatal_report_directory);
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        std::filesystem::permissions(directory, std::filesystem::perms::owner_all, error);
        raw->queue_fatal_reports(directory);
        raw->install_fatal_handler(directory);
    }
    return CrashReporter(std::move(state));
}

CrashReporter::~CrashReporter()
{
    if (!m_state)
        return;
    if (m_state->fatal_handler_installed && m_state->options.fatal_signal.uninstall)
        m_state->options.fatal_signal.uninstall();
    flush(SHUTDOWN_FLUSH);
    {
        std::lock_guard lock(m_state->queue_mutex);
        m_state->stopping = true;
    }
    m_state->queue_changed.notify_all();
    m_state->options.transport->cancel();
    m_state->transport_thread.join();
}

void CrashReporter::add_breadcrumb(Json breadcrumb)
{
    if (!breadcrumb.is_object())
        return;
    if (!breadcrumb.contains("timestamp"))
        breadcrumb["timestamp"] = timestamp_seconds();
    if (m_state->options.before_breadcrumb)
        breadcrumb = m_state->options.before_breadcrumb(std::move(breadcrumb));
    if (breadcrumb.is_null())
        return;
    std::lock_guard lock(m_state->breadcrumbs_mutex);
    m_state->breadcrumbs.push_back(std::move(breadcrumb));
    while (m_state->breadcrumbs.size() > m_state->options.max_breadcrumbs)
        m_state->breadcrumbs.pop_front();
}

std::string CrashReporter::capture_event(Json event)
{
    if (!event.is_object())
        event = Json::object();
    Json full = m_state->base_event("error");
    for (auto& item : event.items())
        full[item.key()] = std::move(item.value());
    if (!full.contains("breadcrumbs")) {
        std::lock_guard lock(m_state->breadcrumbs_mutex);
        if (!m_state->breadcrumbs.empty()) {
            Json values = Json::array();
            for (Json const& breadcrumb : m_state->breadcrumbs)
                values.push_back(breadcrumb);
            full["breadcrumbs"] = { { "values", std::move(values) } };
        }
    }
    std::string id = full["event_id"].is_string() ? full["event_id"].get<std::string>() : std::string();
    if (m_state->options.before_send)
        full = m_state->options.before_send(std::move(full));
    if (full.is_null())
        return id;
    m_state->enqueue(QueuedEnvelope { m_state->request_for(full), std::nullopt });
    return id;
}

std::string CrashReporter::capture_message(std::string_view message, std::string_view level)
{
    return capture_event({ { "message", message }, { "level", level } });
}

bool CrashReporter::flush(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_state->queue_mutex);
    return m_state->queue_changed.wait_for(
        lock, timeout, [&] { return m_state->stopping || (m_state->queue.empty() && !m_state->sending); });
}

}
