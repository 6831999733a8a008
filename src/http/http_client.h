#pragma once
// The one HTTP client of the core, over libcurl. Every request gets the same policy: certificates
// are checked (test builds also trust the certificate named by CHIMEWELL_TEST_CA_FILE), plain http
// is spoken only where the caller allows it, a redirect is followed only when the caller asks and
// then only to https, at most 5 times, the proxy is the environment's (`choose_proxy`) or, on Windows
// where the environment names none, the user's own proxy setting (`proxy_from_user_settings`), and a
// body larger than the caller's limit stops the transfer, a redirect's body as much as the final
// one's. On Windows a certificate whose revocation cannot be checked (no revocation server
// reachable) is accepted; a revoked one is not. Callers state what differs: the method, headers,
// body, limit, time-outs and whether redirects are followed.

#include "lib/result.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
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

enum class HttpMethod { Get, Post };
// Whether the request itself may go over plain http; a redirect never may.
enum class PlainHttp { Refused, Allowed };
enum class Redirects { NotFollowed, FollowedToHttps };

// A floor under the transfer's speed: fewer than `bytes_per_second` for `time` on end stops it with
// the client's description ("Operation too slow. …"). Zero: no floor.
struct LowSpeed {
    size_t bytes_per_second { 0 };
    std::chrono::seconds time { 0 };
};

struct HttpOptions {
    HttpMethod method { HttpMethod::Get };
    size_t max_body_bytes { 0 };
    PlainHttp plain_http { PlainHttp::Refused };
    Redirects redirects { Redirects::NotFollowed };
    std::chrono::milliseconds connect_timeout { 0 }; // zero: the library's own (300 seconds)
    std::chrono::milliseconds total_timeout { 0 }; // zero: none
    LowSpeed low_speed;
    std::string user_agent; // empty: the library's own ("libcurl/<version>")
    // Checked while the transfer runs; when it turns true the transfer stops soon.
    std::atomic<bool> const* cancelled { nullptr };
};

// Takes the body piece by piece as it arrives, with the status of the response it belongs to; an
// error stops the transfer and becomes the exchange's failure.
using HttpBodySink = std::function<Result<void>(long status, std::string_view piece)>;

// What came of one exchange. A response may have arrived even when the exchange failed (its body
// went over the limit, or the connection broke while it was read).
struct HttpOutcome {
    long status { 0 }; // of the last response whose status line arrived; 0 when none did
    bool headers_complete { false }; // that response's headers arrived in full
    bool body_too_large { false };
    // Why the exchange did not complete: the client's description of a transport failure, the
    // sink's error, or "the response from <url> is larger than <limit> bytes".
    std::optional<Error> failure;

    // The status, or the failure.
    Result<long> completed() const;
};

HttpOutcome http_exchange(HttpRequest const& request, HttpOptions const& options, HttpBodySink const& sink);

// The first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY and http_proxy that is set
// and holds a valid proxy address; nothing means a direct connection.
using EnvironmentReader = std::function<std::optional<std::string>(char const* name)>;
std::optional<std::string> choose_proxy(EnvironmentReader const& read_environment);

// The proxy for a request to `host` over `scheme` ("http" or "https") that the user's Windows proxy
// setting names: `proxy` as Windows keeps it ("host:port" for every scheme, or entries
// "http=host:port;https=host:port;socks=host:port"), `bypass` its list of hosts reached directly
// (";"-separated, "*" for any characters, "<local>" for names without a dot; loopback addresses
// are reached directly unless the list holds "<-loopback>"). Nothing means a direct connection.
std::optional<std::string> proxy_from_user_settings(
    std::string_view scheme, std::string_view host, std::string_view proxy, std::string_view bypass);

}
