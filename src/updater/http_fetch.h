#pragma once
// A plain GET over libcurl for the release manifest and the package. Only https is spoken unless a
// test build allows plain http to its loopback fakes; redirects stay within the same schemes.

#include "lib/result.h"

#include <chrono>
#include <cstddef>
#include <string>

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

}
