#pragma once
// A plain GET through the core's HTTP client for the release manifest and the package. Only https is
// spoken unless a test build allows plain http to its loopback fakes; redirects lead to https only.

#include "lib/result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace chimewell {

struct FetchOptions {
    std::chrono::seconds timeout { 180 };
    size_t max_bytes { 0 };
    bool allow_plain_http { false };
};

struct FetchResponse {
    long status { 0 };
    std::string body;
};

// Whether the address may be fetched under the options (its scheme, case-insensitively).
Result<void> check_fetch_address(std::string const& url, FetchOptions const& options);

// Answers any HTTP status; only transport failures (and a body over `max_bytes`) are errors.
Result<FetchResponse> http_get(std::string const& url, FetchOptions const& options);

// Takes the body piece by piece as it arrives; an error stops the transfer and is the fetch's error.
using BodySink = std::function<Result<void>(std::string_view piece)>;

// As http_get, but the body of a success (2xx) answer goes to `sink` as it arrives instead of
// being collected; other answers' bodies are dropped. Answers the status.
Result<long> http_get_streamed(std::string const& url, FetchOptions const& options, BodySink const& sink);

}
