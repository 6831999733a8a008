#pragma once
// HTTPS form posts to the providers' token endpoints. Each post gets its own HTTP client and hands
// back the response's status and body whatever the status, so the page reads the providers' error
// replies itself; only a failure to get a response (and a few failures to read one) is an error.

#include "commands/commands.h"
#include "lib/json.h"
#include "lib/result.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace chimewell {

inline constexpr size_t TOKEN_RESPONSE_LIMIT = 10 * 1024 * 1024;

// The application/x-www-form-urlencoded serialisation of the WHATWG URL standard.
std::string form_urlencode(FormMap const& form);

// The first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY and http_proxy that is set
// and holds a valid proxy address; nothing means a direct connection.
using EnvironmentReader = std::function<std::optional<std::string>(char const* name)>;
std::optional<std::string> choose_proxy(EnvironmentReader const& read_environment);

// What the HTTP client made of one post.
struct PostOutcome {
    bool transport_ok { false }; // the whole exchange completed
    bool headers_complete { false }; // the final response's headers arrived
    long status { 0 };
    std::string body;
    bool body_too_big { false };
    std::string failure; // the client's description when !transport_ok
};

// `TokenPostResult` ({status, body}) or a failure text.
Result<Json> read_post_response(PostOutcome const& outcome);

// Posts the form to the URL: a new client, a 30-second connect time-out and no other, at most 5
// redirects, the environment's proxy, TLS with certificate checks.
Result<Json> post_form(std::string const& url, FormMap const& form);

// Runs `post_form` on the runtime's blocking pool and waits for it.
Result<Json> post_form_blocking(App const& app, std::string const& url, FormMap const& form);

}
