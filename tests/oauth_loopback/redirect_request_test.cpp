#include "oauth_loopback/redirect_request.h"

#include <gtest/gtest.h>

namespace chimewell {
namespace {

constexpr std::string_view STATE = "S_state-0123456789";

TEST(QueryDecodingTest, DecodesOrRefuses)
{
    struct Case {
        std::string_view input;
        std::optional<std::string> want;
    };
    Case const cases[] = {
        { "abc", "abc" },
        { "a+b", "a b" },
        { "co%64e", "code" },
        { "%2B%2b", "++" },
        { "%+A", "\n" },
        { "%C3%A9", "\xC3\xA9" },
        { "%", std::nullopt },
        { "%4", std::nullopt },
        { "ab%4", std::nullopt },
        { "%zz", std::nullopt },
        { "%-A", std::nullopt },
        { "%++", std::nullopt },
        { "%C3", std::nullopt }, // a lone lead byte is not UTF-8
        { "%FF", std::nullopt },
        { "", "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(decode_query_component(c.input), c.want) << c.input;
}

TEST(QueryDecodingTest, FirstParameterWinsEvenWhenUndecodable)
{
    auto parameters = parse_query("state=%zz&state=good&code&&=x");
    ASSERT_EQ(parameters.size(), 5u);
    auto state = first_parameter(parameters, "state");
    EXPECT_TRUE(state.present);
    EXPECT_FALSE(state.value.has_value());
    auto code = first_parameter(parameters, "code");
    EXPECT_TRUE(code.present);
    EXPECT_EQ(code.value, "");
    EXPECT_TRUE(first_parameter(parameters, "").present);
    EXPECT_FALSE(first_parameter(parameters, "error").present);
}

TEST(RedirectVerdictTest, JudgesRequests)
{
    struct Case {
        std::string request;
        RedirectReply want;
    };
    std::string s(STATE);
    Case const cases[] = {
        { "GET /?code=abc&state=" + s + " HTTP/1.1\r\nHost: x\r\n\r\n", RedirectReply::Connected },
        { "GET /favicon.ico HTTP/1.1\r\n\r\n", RedirectReply::NotFound },
        { "POST /?code=a&state=" + s + " HTTP/1.1\r\n\r\n", RedirectReply::NotFound },
        { "get /?code=a&state=" + s + " HTTP/1.1\r\n\r\n", RedirectReply::NotFound },
        { "GET /callback?code=a&state=" + s + " HTTP/1.1\r\n\r\n", RedirectReply::NotFound },
        { "GET /?state=" + s + " HTTP/1.1\r\n\r\n", RedirectReply::NotFound },
        { "GET /?code=a&state=other-state-0123456 HTTP/1.1\r\n\r\n", RedirectReply::WrongState },
        { "GET /?code=a HTTP/1.1\r\n\r\n", RedirectReply::WrongState },
        { "GET /?code=a&state=%zz&state=" + s + " HTTP/1.1\r\n\r\n", RedirectReply::WrongState },
        { "GET /?error=access_denied&state=" + s + " HTTP/1.1\r\n\r\n", RedirectReply::ReturnToApp },
        { "GET /?code=&state=" + s + " HTTP/1.1\r\n\r\n", RedirectReply::ReturnToApp },
        { "GET /?error=&code=x&state=" + s + " HTTP/1.1\r\n\r\n", RedirectReply::Connected },
        { "GET /?co%64e=x&st%61te=" + s + " HTTP/1.1\r\n\r\n", RedirectReply::Connected },
        { "GET /?code=x&state=S+state-0123456789 HTTP/1.1\r\n\r\n", RedirectReply::WrongState },
        { "GET /?code=%zz&state=" + s + " HTTP/1.1\r\n\r\n", RedirectReply::ReturnToApp },
        // The request line ends at the first LF even without the blank line; tabs and Unicode
        // spaces separate words too.
        { "GET\t/?code=x&state=" + s + "\n", RedirectReply::Connected },
        { "GET\xC2\xA0/?code=x&state=" + s, RedirectReply::Connected },
        { "GET /?code=x&state=" + s + "\xFF HTTP/1.1\r\n\r\n", RedirectReply::WrongState },
        { "GET", RedirectReply::NotFound },
        { "", RedirectReply::NotFound },
        { "\r\nGET /?code=x&state=" + s, RedirectReply::NotFound },
    };
    for (auto const& c : cases) {
        auto verdict = judge_redirect_request(c.request, STATE);
        EXPECT_EQ(verdict.reply, c.want) << c.request;
        EXPECT_EQ(verdict.query.has_value(), verdict.ends_listener()) << c.request;
    }
}

TEST(RedirectVerdictTest, QueryIsKeptUndecoded)
{
    std::string query = "co%64e=a%2Bb+c&state=" + std::string(STATE) + "&x=%zz";
    auto verdict = judge_redirect_request("GET /?" + query + " HTTP/1.1\r\n\r\n", STATE);
    EXPECT_EQ(verdict.reply, RedirectReply::Connected);
    EXPECT_EQ(verdict.query, query);
}

TEST(RedirectResponseTest, RepliesByteForByte)
{
    std::string const head = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Chimewell</title><style>"
                             "body{font-family:'Segoe UI',system-ui,sans-serif;background:#1f1f21;color:#fff;"
                             "display:flex;align-items:center;justify-content:center;height:100vh;margin:0}"
                             "div{text-align:center}p{color:rgba(255,255,255,.6)}</style></head><body><div>";
    std::string const tail = "</div></body></html>";
    std::string const page_a
        = head + "<h2>Chimewell is connected</h2><p>You can close this tab and go back to Chimewell.</p>" + tail;
    std::string const page_b = head + "<h2>You can return to Chimewell.</h2><p>You can close this tab.</p>" + tail;
    auto response = [](std::string_view status, std::string const& body) {
        return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" + body;
    };
    EXPECT_EQ(redirect_response(RedirectReply::NotFound), response("404 Not Found", ""));
    EXPECT_EQ(redirect_response(RedirectReply::WrongState), response("400 Bad Request", page_b));
    EXPECT_EQ(redirect_response(RedirectReply::Connected), response("200 OK", page_a));
    EXPECT_EQ(redirect_response(RedirectReply::ReturnToApp), response("200 OK", page_b));
}

}
}
