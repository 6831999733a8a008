#include "updater/http_fetch.h"

#include "lib/product.h"

#include <algorithm>
#include <cctype>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <optional>

namespace chimewell {

namespace {

struct Download {
    CURL* curl;
    BodySink const* sink;
    size_t max_bytes;
    size_t received { 0 };
    bool too_large { false };
    std::optional<Error> sink_error;
};

size_t write_body(char* data, size_t size, size_t count, void* user)
{
    auto* download = static_cast<Download*>(user);
    size_t length = size * count;
    if (download->received + length > download->max_bytes) {
        download->too_large = true;
        return 0; // makes curl stop with a write error
    }
    download->received += length;
    long status = 0;
    curl_easy_getinfo(download->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return length;
    if (auto taken = (*download->sink)(std::string_view(data, length)); !taken) {
        download->sink_error = taken.error();
        return 0;
    }
    return length;
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}

Result<void> check_fetch_address(std::string const& url, FetchOptions const& options)
{
    auto scheme = lower(url.substr(0, url.find(':')));
    if (scheme == "https" && url.find("://") == scheme.size())
        return {};
    if (scheme == "http" && url.find("://") == scheme.size() && options.allow_plain_http)
        return {};
    return make_error("refusing to fetch " + url + ": updates are fetched over https only");
}

Result<FetchResponse> http_get(std::string const& url, FetchOptions const& options)
{
    // Error answers' bodies are not needed by anyone; only a success's is collected.
    FetchResponse response;
    auto status = http_get_streamed(url, options, [&response](std::string_view piece) -> Result<void> {
        response.body.append(piece);
        return {};
    });
    if (!status)
        return status.error();
    response.status = status.value();
    return response;
}

Result<long> http_get_streamed(std::string const& url, FetchOptions const& options, BodySink const& sink)
{
    if (auto allowed = check_fetch_address(url, options); !allowed)
        return allowed.error();

    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return make_error("curl_easy_init failed");

    char const* protocols = options.allow_plain_http ? "http,https" : "https";
    std::string agent = std::string(PRODUCT_NAME) + "/" + std::string(PRODUCT_VERSION);
    Download download { curl.get(), &sink, options.max_bytes };
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, long(options.timeout.count()));
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text);

    CURLcode rc = curl_easy_perform(curl.get());
    if (download.too_large)
        return make_error(
            "the response from " + url + " is larger than " + std::to_string(options.max_bytes) + " bytes");
    if (download.sink_error)
        return *download.sink_error;
    if (rc != CURLE_OK)
        return make_error(error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc)));

    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return status;
}

}
