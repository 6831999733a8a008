#include "redaction/crash_reporter.h"

#include <atomic>
#include <curl/curl.h>
#include <mutex>

namespace chimewell {

namespace {

constexpr long CONNECT_TIMEOUT_SECONDS = 10;
constexpr long TRANSFER_TIMEOUT_SECONDS = 30;

class CurlTransport final : public CrashTransport {
public:
    CurlTransport()
    {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    Result<long> post(HttpRequest const& request) override
    {
        if (m_cancelled)
            return make_error("cancelled");
        CURL* curl = curl_easy_init();
        if (!curl)
            return make_error("curl_easy_init failed");
        curl_slist* headers = nullptr;
        for (auto const& header : request.headers)
            headers = curl_slist_append(headers, header.c_str());
        // The service answers at once; waiting for "100 Continue" only adds a round trip.
        headers = curl_slist_append(headers, "Expect:");

        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_SECONDS);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, TRANSFER_TIMEOUT_SECONDS);
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &m_cancelled);
        curl_easy_setopt(
            curl, CURLOPT_XFERINFOFUNCTION,
            +[](void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                return static_cast<std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
            });

        CURLcode const code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        if (code != CURLE_OK)
            return make_error(curl_easy_strerror(code));
        return status;
    }

    void cancel() override { m_cancelled = true; }

private:
    std::atomic<bool> m_cancelled { false };
};

}

std::unique_ptr<CrashTransport> make_http_transport()
{
    return std::make_unique<CurlTransport>();
}

}
