#pragma once
// HTTPS form posts to the providers' token endpoints. Each post gets its own HTTP client and hands
// back the response's status and body whatever the status, so the page reads the providers' error
// replies itself; only a failure to get a response (and a few failures to read one) is an error.

#include "commands/commands.h"
#include "http/http_client.h"
#include "lib/json.h"
#include "lib/result.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace chimewell {

inline constexpr size_t TOKEN_RESPONSE_LIMIT = 10 * 1024 * 1024;
// Once connected, a post that moves fewer than 100 bytes a second for a whole minute (a host that
// never answers, a connection that died without a word) fails with the client's description
// instead of waiting for ever.
inline constexpr LowSpeed TOKEN_POST_LOW_SPEED { 100, std::chrono::seconds(60) };

// The application/x-www-form-urlencoded serialisation of the WHATWG URL standard.
std::string form_urlencode(FormMap const& form);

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

// Posts the form to the URL through the core's HTTP client: a new connection, a 30-second connect
// time-out, no overall time-out but the floor `TOKEN_POST_LOW_SPEED`, at most 5 redirects (to https
// only), the environment's proxy (`choose_proxy`), TLS with certificate checks.
Result<Json> post_form(std::string const& url, FormMap const& form);

// Runs `post_form` on the runtime's blocking pool and waits for it.
Result<Json> post_form_blocking(App const& app, std::string const& url, FormMap const& form);

}
