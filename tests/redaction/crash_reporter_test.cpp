#include "app/crash_reporting.h"
#include "platform/fatal_signal.h"
#include "redaction/crash_reporter.h"
#include "redaction/dsn.h"
#include "redaction/redaction.h"
#include "support/fake_ingestion.h"
#include "support/log_capture.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace chimewell {
namespace {

namespace fs = std::filesystem;
using testing::FakeIngestion;

struct Envelope {
    Json header;
    Json item;
    Json event;
    size_t payload_size { 0 };
};

Envelope parse_envelope(std::string const& body)
{
    std::istringstream lines(body);
    std::string header, item, payload;
    std::getline(lines, header);
    std::getline(lines, item);
    std::getline(lines, payload);
    return Envelope { Json::parse(header), Json::parse(item), Json::parse(payload), payload.size() };
}

std::string make_temp_dir()
{
    std::string pattern = ::testing::TempDir() + "chimewell-crash-XXXXXX";
    char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    return pattern;
}

size_t files_in(fs::path const& directory)
{
    size_t count = 0;
    for (auto const& entry : fs::directory_iterator(directory)) {
        (void)entry;
        ++count;
    }
    return count;
}

CrashReporterOptions options_for(std::string const& address, std::optional<std::string> fatal_directory = {})
{
    CrashReporterOptions options;
    options.dsn = *parse_dsn(address);
    options.release = "chimewell-windows@0.1.1";
    options.environment = "direct";
    options.before_send = redact_event;
    options.before_breadcrumb = redact_breadcrumb;
    options.fatal_report_directory = std::move(fatal_directory);
    options.fatal_signal = { install_fatal_signal_handler, uninstall_fatal_signal_handler };
    return options;
}

TEST(ParseDsn, AcceptsCrashReportAddresses)
{
    auto const dsn = parse_dsn("https://0123456789abcdef0123456789abcdef@o123.ingest.example.io/4501234");
    ASSERT_TRUE(dsn);
    EXPECT_EQ(dsn->public_key, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(dsn->host, "o123.ingest.example.io");
    EXPECT_FALSE(dsn->port);
    EXPECT_EQ(dsn->project_id, "4501234");
    EXPECT_EQ(dsn->envelope_url(), "https://o123.ingest.example.io/api/4501234/envelope/");

    auto const local = parse_dsn("http://key:secret@127.0.0.1:8080/7");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->public_key, "key");
    EXPECT_EQ(local->envelope_url(), "http://127.0.0.1:8080/api/7/envelope/");

    EXPECT_TRUE(parse_dsn("HTTPS://k@[::1]:9/1"));
    EXPECT_TRUE(parse_dsn("http://k@localhost/1"));
}

TEST(ParseDsn, RefusesWhatIsNotAnAddress)
{
    char const* const wrong[] {
        "",
        "not a dsn",
        "https://o1.ingest.example.io/1", // no public key
        "https://@o1.ingest.example.io/1",
        "https://key@/1", // no host
        "https://key@o1.ingest.example.io", // no project
        "https://key@o1.ingest.example.io/",
        "https://key@o1.ingest.example.io/abc", // project id not numeric
        "https://key@o1.ingest.example.io/api/1",
        "https://key@o1.ingest.example.io/1?x=1",
        "https://key@o1.ingest.example.io:0/1",
        "https://key@o1.ingest.example.io:99999/1",
        "https://key@o1.ingest.example.io:/1",
        "ftp://key@o1.ingest.example.io/1",
        "http://key@o1.ingest.example.io/1", // plain HTTP only to this machine
        "https://key@ho st/1",
    };
    for (char const* text : wrong)
        EXPECT_FALSE(parse_dsn(text)) << text;
}

class CrashReportingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_state_home = make_temp_dir();
        char const* previous = std::getenv("XDG_STATE_HOME");
        if (previous)
            m_previous_state_home = previous;
        setenv("XDG_STATE_HOME", m_state_home.c_str(), 1);
    }
    void TearDown() override
    {
        if (m_previous_state_home)
            setenv("XDG_STATE_HOME", m_previous_state_home->c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
        fs::remove_all(m_state_home);
    }

    std::string m_state_home;
    std::optional<std::string> m_previous_state_home;
};

TEST_F(CrashReportingTest, WrongAddressKeepsReportingOffSilently)
{
    char const* const wrong[] { "", "   \t\n", "https://example.com", "http://key@example.com/1", "sentry" };
    for (char const* address : wrong) {
        testing::LogCapture log;
        EXPECT_FALSE(start_crash_reporting(address)) << address;
        EXPECT_TRUE(log.out().empty()) << address;
        EXPECT_TRUE(log.err().empty()) << address;
    }
    // Nothing at all was written for a start without reporting.
    EXPECT_EQ(files_in(m_state_home), 0u);
}

// An event and a breadcrumb holding an e-mail address, a token and a profile path reach the ingestion
// endpoint scrubbed, in an envelope the service accepts.
TEST_F(CrashReportingTest, EventsReachTheServiceScrubbed)
{
    FakeIngestion ingestion;
    testing::LogCapture log;
    std::optional<CrashReporter> reporter = start_crash_reporting("  " + ingestion.dsn() + "\n");
    ASSERT_TRUE(reporter);
    EXPECT_EQ(log.out(), std::vector<std::string> { "🛰️ Sentry enabled (direct)" });

    reporter->add_breadcrumb({ { "type", "http" }, { "category", "sign-in" }, { "level", "info" },
        { "message", "token for jane@example.com: Bearer ya29.a0AfH6SMB" },
        { "data", { { "refresh_token", "1//0gSecret" } } } });
    std::string const id = reporter->capture_event({
        { "message", "sync failed for jane@example.com reading C:\\Users\\jane\\cache.json with token=abc123" },
        { "user", { { "email", "jane@example.com" } } },
        { "server_name", "janes-pc" },
        { "tags", { { "account", "jane@example.com" } } },
        { "extra", { { "token", "ya29.a0AfH6SMB" } } },
    });
    EXPECT_TRUE(reporter->flush(std::chrono::seconds(10)));

    auto const requests = ingestion.wait_for(1);
    ASSERT_EQ(requests.size(), 1u);
    auto const& request = requests[0];
    EXPECT_EQ(request.request_line, "POST /api/42/envelope/ HTTP/1.1");
    EXPECT_EQ(request.header("Content-Type"), "application/x-sentry-envelope");
    EXPECT_NE(request.header("X-Sentry-Auth").find("sentry_key=0123456789abcdef0123456789abcdef"), std::string::npos);
    for (char const* secret : { "jane@", "ya29.", "1//0g", "abc123", "janes-pc", "\\\\Users\\\\jane" })
        EXPECT_EQ(request.body.find(secret), std::string::npos) << secret << " in " << request.body;

    Envelope const envelope = parse_envelope(request.body);
    EXPECT_EQ(envelope.header["event_id"], id);
    EXPECT_EQ(envelope.item["type"], "event");
    EXPECT_EQ(envelope.item["length"], envelope.payload_size);
    Json const& event = envelope.event;
    EXPECT_EQ(event["event_id"], id);
    EXPECT_EQ(event["release"], "chimewell-windows@0.1.1");
    EXPECT_EQ(event["environment"], "direct");
    EXPECT_EQ(
        event["message"], "sync failed for [Filtered] reading C:\\Users\\[Filtered]\\cache.json with token=[Filtered]");
    EXPECT_FALSE(event.contains("user"));
    EXPECT_FALSE(event.contains("server_name"));
    EXPECT_EQ(event["extra"], Json::object());
    EXPECT_EQ(event["tags"]["account"], "[Filtered]");
    Json const& breadcrumb = event["breadcrumbs"]["values"].at(0);
    EXPECT_EQ(breadcrumb["message"], "token for [Filtered]: Bearer [Filtered]");
    EXPECT_EQ(breadcrumb["data"], Json::object());
    EXPECT_EQ(breadcrumb["category"], "sign-in");
}

class RecordingTransport final : public CrashTransport {
public:
    explicit RecordingTransport(std::vector<HttpRequest>& sent)
        : m_sent(sent)
    {
    }
    Result<long> post(HttpRequest const& request) override
    {
        m_sent.push_back(request);
        return 200L;
    }
    void cancel() override { }

private:
    std::vector<HttpRequest>& m_sent;
};

TEST(CrashReporter, KeepsTheLastHundredBreadcrumbs)
{
    std::vector<HttpRequest> sent;
    CrashReporterOptions options = options_for("https://key@ingest.example.io/1");
    options.transport = std::make_unique<RecordingTransport>(sent);
    {
        CrashReporter reporter = CrashReporter::start(std::move(options));
        for (int i = 0; i < 150; ++i)
            reporter.add_breadcrumb({ { "message", "step " + std::to_string(i) } });
        reporter.capture_message("done");
        ASSERT_TRUE(reporter.flush(std::chrono::seconds(10)));
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].url, "https://ingest.example.io/api/1/envelope/");
    Json const breadcrumbs = parse_envelope(sent[0].body).event["breadcrumbs"]["values"];
    ASSERT_EQ(breadcrumbs.size(), 100u);
    EXPECT_EQ(breadcrumbs.front()["message"], "step 50");
    EXPECT_EQ(breadcrumbs.back()["message"], "step 149");
}

// A fatal failure of any of the program's threads leaves a report that the next start sends.
TEST_F(CrashReportingTest, FatalFailuresAreReportedAtTheNextStart)
{
    struct Case {
        char const* name;
        int signal_number;
        char const* signal_name;
        void (*fail)();
    };
    Case const cases[] {
        { "fault on the main thread", SIGSEGV, "SIGSEGV", [] { std::raise(SIGSEGV); } },
        { "abort on another thread", SIGABRT, "SIGABRT", [] { std::thread([] { std::abort(); }).join(); } },
        { "exception escaping another thread", SIGABRT, "SIGABRT",
            [] { std::thread([] { throw std::runtime_error("lost at /Users/jane"); }).join(); } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const directory = m_state_home + "/crash-reports-" + c.signal_name + std::to_string(&c - cases);
        // The child process dies; the unreachable address means it sends nothing itself.
        EXPECT_EXIT(
            {
                CrashReporter reporter = CrashReporter::start(options_for("http://key@127.0.0.1:9/1", directory));
                c.fail();
            },
            ::testing::KilledBySignal(c.signal_number), "");
        ASSERT_EQ(files_in(directory), 1u);

        FakeIngestion ingestion;
        {
            CrashReporter reporter = CrashReporter::start(options_for(ingestion.dsn(), directory));
            EXPECT_TRUE(reporter.flush(std::chrono::seconds(10)));
        }
        auto const requests = ingestion.wait_for(1);
        ASSERT_EQ(requests.size(), 1u);
        Json const event = parse_envelope(requests[0].body).event;
        EXPECT_EQ(event["level"], "fatal");
        EXPECT_EQ(event["release"], "chimewell-windows@0.1.1");
        EXPECT_EQ(event["environment"], "direct");
        Json const& exception = event["exception"]["values"].at(0);
        EXPECT_EQ(exception["type"], c.signal_name);
        EXPECT_EQ(exception["mechanism"]["handled"], false);
        EXPECT_FALSE(exception["stacktrace"]["frames"].empty());
        // Sent once: the report is gone, and the second run's own handler has written nothing.
        EXPECT_EQ(files_in(directory), 0u);
    }
}

TEST_F(CrashReportingTest, LeftReportsAreScrubbedAndKeptUntilAnswered)
{
    std::string const directory = m_state_home + "/crash-reports";
    fs::create_directories(directory);
    std::ofstream(directory + "/a.crash")
        << R"({"event_id":"0123456789abcdef0123456789abcdef","level":"fatal","message":"at /Users/jane/x for jane@example.com"})"
        << "\nsignal 6 SIGABRT\ntime 1765700000\nframe 0x1234\nframe 0x5678\n";
    std::ofstream(directory + "/broken.crash") << "not a report";
    std::ofstream(directory + "/unrelated.txt") << "kept";

    {
        // The service is down: the report waits for the next start; the unreadable one is dropped.
        FakeIngestion failing(503);
        CrashReporter reporter = CrashReporter::start(options_for(failing.dsn(), directory));
        EXPECT_TRUE(reporter.flush(std::chrono::seconds(10)));
        EXPECT_EQ(failing.wait_for(1).size(), 1u);
    }
    EXPECT_TRUE(fs::exists(directory + "/a.crash"));
    EXPECT_FALSE(fs::exists(directory + "/broken.crash"));

    FakeIngestion ingestion;
    {
        CrashReporter reporter = CrashReporter::start(options_for(ingestion.dsn(), directory));
        EXPECT_TRUE(reporter.flush(std::chrono::seconds(10)));
    }
    auto const requests = ingestion.wait_for(1);
    ASSERT_EQ(requests.size(), 1u);
    Json const event = parse_envelope(requests[0].body).event;
    EXPECT_EQ(event["event_id"], "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(event["message"], "at /Users/[Filtered]/x for [Filtered]");
    EXPECT_EQ(event["timestamp"], 1765700000);
    Json const& exception = event["exception"]["values"].at(0);
    EXPECT_EQ(exception["type"], "SIGABRT");
    EXPECT_EQ(exception["value"], "Fatal signal 6 (SIGABRT)");
    // Outermost frame first, as the service lists them.
    EXPECT_EQ(exception["stacktrace"]["frames"],
        Json::parse(R"([{"instruction_addr":"0x5678"},{"instruction_addr":"0x1234"}])"));
    EXPECT_FALSE(fs::exists(directory + "/a.crash"));
    EXPECT_TRUE(fs::exists(directory + "/unrelated.txt"));
}

// A report file is read only up to a bound far above any real report: a larger one, however well
// formed, is never read whole or sent, and goes with a log line; the others are sent as ever.
TEST_F(CrashReportingTest, ReportFilesPastTheBoundAreRemovedUnread)
{
    std::string const directory = m_state_home + "/crash-reports";
    fs::create_directories(directory);
    auto report = [](std::string const& id, size_t frames) {
        std::string text = R"({"event_id":")" + id + R"(","level":"fatal"})" + "\nsignal 11 SIGSEGV\n";
        for (size_t i = 0; i < frames; ++i)
            text += "frame 0x1234\n";
        return text;
    };
    std::string const huge = report(std::string(32, 'b'), 30'000); // 390 KB of frames
    ASSERT_GT(huge.size(), 256u * 1024);
    std::ofstream(directory + "/huge.crash") << huge;
    std::ofstream(directory + "/real.crash") << report(std::string(32, 'a'), 64);

    testing::LogCapture logs;
    FakeIngestion ingestion;
    {
        CrashReporter reporter = CrashReporter::start(options_for(ingestion.dsn(), directory));
        EXPECT_TRUE(reporter.flush(std::chrono::seconds(10)));
    }
    auto const requests = ingestion.wait_for(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(parse_envelope(requests[0].body).event["event_id"], std::string(32, 'a'));
    EXPECT_FALSE(fs::exists(directory + "/huge.crash"));
    EXPECT_FALSE(fs::exists(directory + "/real.crash"));
    auto const lines = logs.out();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "⚠️ Removed a fatal report larger than 256 KiB: huge.crash"),
        lines.end());
}

// A service that never answers cannot hold the program at exit: stopping cancels the post in flight.
class HangingTransport final : public CrashTransport {
public:
    Result<long> post(HttpRequest const&) override
    {
        std::unique_lock lock(m_mutex);
        // Bounded so that a broken cancel fails the test instead of hanging it.
        m_cancelled_signal.wait_for(lock, std::chrono::seconds(60), [&] { return m_cancelled; });
        m_post_saw_cancel = m_cancelled;
        return make_error("cancelled");
    }
    void cancel() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_cancelled_signal.notify_all();
    }

    static inline bool m_post_saw_cancel = false;

private:
    std::mutex m_mutex;
    std::condition_variable m_cancelled_signal;
    bool m_cancelled = false;
};

TEST(CrashReporter, StoppingCancelsAHangingPost)
{
    CrashReporterOptions options = options_for("https://key@ingest.example.io/1");
    options.transport = std::make_unique<HangingTransport>();
    {
        CrashReporter reporter = CrashReporter::start(std::move(options));
        reporter.capture_message("never answered");
        EXPECT_FALSE(reporter.flush(std::chrono::milliseconds(100)));
    }
    EXPECT_TRUE(HangingTransport::m_post_saw_cancel);
}

}
}
