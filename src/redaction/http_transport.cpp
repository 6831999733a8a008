#include "redaction/crash_reporter.h"

#include <atomic>

namespace chimewell {

namespace {

constexpr std::chrono::seconds CONNECT_TIMEOUT { 10 };
constexpr std::chrono::seconds TRANSFER_TIMEOUT { 30 };
// The service answers with a short JSON text (the event's id); nothing of it is kept.
constexpr size_t MAX_ANSWER_BYTES = size_t(64) << 10;

class CurlTransport final : public CrashTransport {
public:
    Result<long> post(HttpRequest const& request) override
    {
        if (m_cancelled)
            return make_error("cancelled");
        // Plain http reaches only loopback addresses: the address parser refuses it for any other.
        HttpOptions options;
        options.method = HttpMethod::Post;
        options.max_body_bytes = MAX_ANSWER_BYTES;
        options.plain_http = PlainHttp::Allowed;
        options.connect_timeout = CONNECT_TIMEOUT;
        options.total_timeout = TRANSFER_TIMEOUT;
        options.cancelled = &m_cancelled;
        return http_exchange(request, options, [](long, std::string_view) -> Result<void> { return {}; }).completed();
    }

    void cancel() override { m_cancelled = true; }

private:
    std::atomic<bool> m_cancelled { false };
};

}

std::unique_ptr<CrashTransport> make_http_transport() { return std::make_unique<CurlTransport>(); }

}
