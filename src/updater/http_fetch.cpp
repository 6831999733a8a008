/*
 * Checks and performs GET requests for the updater. check_fetch_address accepts an https address,
 * or an http one when plain http is allowed, before any request is made. http_get_streamed runs
 * that check, builds the client options from FetchOptions and passes each body piece of a 2xx
 * answer to the caller's sink. http_get sits on top of it and appends those pieces to a string.
 */
#include "updater/http_fetch.h"

#include "http/http_client.h"
#include "lib/product.h"

#include <algorithm>
#include <cctype>

namespace chimewell {

namespace {

// Converts each character through unsigned char because std::tolower is undefined for negative
// char values.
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

    HttpOptions http;
    http.max_body_bytes = options.max_bytes;
    http.plain_http = options.allow_plain_http ? PlainHttp::Allowed : PlainHttp::Refused;
    http.redirects = Redirects::FollowedToHttps;
    http.total_timeout = options.timeout;
    http.user_agent = std::string(PRODUCT_NAME) + "/" + std::string(PRODUCT_VERSION);
    // Pieces of a non-2xx answer are answered with success but are not passed to the caller's
    // sink.
    auto outcome = http_exchange({ url, {}, {} }, http, [&sink](long status, std::string_view piece) -> Result<void> {
        if (status < 200 || status > 299)
            return {};
        return sink(piece);
    });
    return outcome.completed();
}

}
