#include "google_oauth/form_post.h"

#include "build_settings.h"
#include "lib/utf8_text.h"

#include <chrono>
#include <exception>

namespace chimewell {

namespace {

constexpr std::chrono::milliseconds CONNECT_TIMEOUT { 30'000 };

}

std::string form_urlencode(FormMap const& form)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    auto encode = [](std::string& out, std::string_view text) {
        for (unsigned char c : text) {
            bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*'
                || c == '-' || c == '.' || c == '_';
            if (keep) {
                out.push_back(char(c));
            } else if (c == ' ') {
                out.push_back('+');
            } else {
                out.push_back('%');
                out.push_back(HEX[c >> 4]);
                out.push_back(HEX[c & 0x0F]);
            }
        }
    };
    std::string body;
    for (auto const& [name, value] : form) {
        if (!body.empty())
            body.push_back('&');
        encode(body, name);
        body.push_back('=');
        encode(body, value);
    }
    return body;
}

Result<Json> read_post_response(PostOutcome const& outcome)
{
    auto answer = [&](std::string body) {
        Json result = Json::object();
        result["status"] = outcome.status;
        result["body"] = std::move(body);
        return result;
    };
    bool have_response = outcome.transport_ok || outcome.body_too_big || outcome.headers_complete;
    if (!have_response || outcome.status <= 0)
        return make_error(outcome.failure);
    if (outcome.status >= 400) {
        bool body_read = outcome.transport_ok && !outcome.body_too_big;
        return answer(body_read ? decode_utf8_lossy(outcome.body) : std::string());
    }
    if (outcome.body_too_big)
        return make_error("response too big for into_string");
    if (!outcome.transport_ok)
        return make_error(outcome.failure);
    return answer(decode_utf8_lossy(outcome.body));
}

Result<Json> post_form(std::string const& url, FormMap const& form)
{
    // The forms carry codes and refresh tokens: test builds may post to a plain-HTTP loopback fake,
    // but no build follows a redirect off TLS. No overall time-out: a slow answer is waited for, but
    // not one that stalls.
    HttpOptions options;
    options.method = HttpMethod::Post;
    options.max_body_bytes = TOKEN_RESPONSE_LIMIT;
    options.plain_http = build_settings::TEST_BUILD ? PlainHttp::Allowed : PlainHttp::Refused;
    options.redirects = Redirects::FollowedToHttps;
    options.connect_timeout = CONNECT_TIMEOUT;
    options.low_speed = TOKEN_POST_LOW_SPEED;

    HttpRequest request { url, { "Content-Type: application/x-www-form-urlencoded" }, form_urlencode(form) };
    std::string body;
    auto exchange = http_exchange(request, options, [&body](long, std::string_view piece) -> Result<void> {
        body.append(piece);
        return {};
    });

    PostOutcome outcome;
    outcome.transport_ok = !exchange.failure;
    outcome.headers_complete = exchange.headers_complete;
    outcome.status = exchange.status;
    outcome.body = std::move(body);
    outcome.body_too_big = exchange.body_too_large;
    if (exchange.failure)
        outcome.failure = exchange.failure->message;
    return read_post_response(outcome);
}

Result<Json> post_form_blocking(App const& app, std::string const& url, FormMap const& form)
{
    try {
        return app.runtime().block_on([url, form]() { return post_form(url, form); });
    } catch (std::exception const& e) {
        return make_error(std::string("token post job failed: ") + e.what());
    }
}

}
