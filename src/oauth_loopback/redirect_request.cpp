#include "oauth_loopback/redirect_request.h"

#include "lib/product.h"
#include "lib/utf8_text.h"

#include <cstdint>

namespace chimewell {

namespace {

std::optional<int> hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

// Reads two characters as a hexadecimal byte the way the usual radix parser does: an optional
// leading "+" followed by digits.
std::optional<unsigned char> hex_pair(char first, char second)
{
    if (first == '+') {
        auto low = hex_digit(second);
        if (!low)
            return std::nullopt;
        return static_cast<unsigned char>(*low);
    }
    auto high = hex_digit(first);
    auto low = hex_digit(second);
    if (!high || !low)
        return std::nullopt;
    return static_cast<unsigned char>(*high * 16 + *low);
}

bool is_unicode_white_space(char32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680
        || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F
        || cp == 0x3000;
}

// Splits valid UTF-8 text at runs of Unicode white space; at most `limit` words are kept.
std::vector<std::string_view> split_words(std::string_view text, size_t limit)
{
    std::vector<std::string_view> words;
    size_t at = 0;
    size_t word_start = std::string_view::npos;
    while (at < text.size() && words.size() < limit) {
        size_t here = at;
        char32_t cp = next_utf8_code_point(text, at);
        if (is_unicode_white_space(cp)) {
            if (word_start != std::string_view::npos) {
                words.push_back(text.substr(word_start, here - word_start));
                word_start = std::string_view::npos;
            }
        } else if (word_start == std::string_view::npos) {
            word_start = here;
        }
    }
    if (word_start != std::string_view::npos && words.size() < limit)
        words.push_back(text.substr(word_start, std::min(at, text.size()) - word_start));
    return words;
}

std::string page(std::string_view content)
{
    std::string body;
    body += "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
    body += PRODUCT_NAME;
    body += "</title><style>";
    body += "body{font-family:'Segoe UI',system-ui,sans-serif;background:#1f1f21;color:#fff;display:flex;"
            "align-items:center;justify-content:center;height:100vh;margin:0}div{text-align:center}"
            "p{color:rgba(255,255,255,.6)}";
    body += "</style></head><body><div>";
    body += content;
    body += "</div></body></html>";
    return body;
}

std::string connected_content()
{
    return "<h2>" + std::string(PRODUCT_NAME) + " is connected</h2><p>You can close this tab and go back to "
        + std::string(PRODUCT_NAME) + ".</p>";
}

std::string return_content()
{
    return "<h2>You can return to " + std::string(PRODUCT_NAME) + ".</h2><p>You can close this tab.</p>";
}

}

std::optional<std::string> decode_query_component(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            if (i + 2 >= text.size())
                return std::nullopt;
            auto byte = hex_pair(text[i + 1], text[i + 2]);
            if (!byte)
                return std::nullopt;
            out.push_back(static_cast<char>(*byte));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    if (!is_valid_utf8(out))
        return std::nullopt;
    return out;
}

std::vector<QueryParameter> parse_query(std::string_view query)
{
    std::vector<QueryParameter> parameters;
    size_t start = 0;
    for (;;) {
        size_t end = query.find('&', start);
        auto piece = query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        auto equals = piece.find('=');
        QueryParameter parameter;
        if (equals == std::string_view::npos) {
            parameter.name = decode_query_component(piece);
            parameter.value = std::string();
        } else {
            parameter.name = decode_query_component(piece.substr(0, equals));
            parameter.value = decode_query_component(piece.substr(equals + 1));
        }
        parameters.push_back(std::move(parameter));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return parameters;
}

ParameterLookup first_parameter(std::vector<QueryParameter> const& parameters, std::string_view name)
{
    for (auto const& parameter : parameters) {
        if (parameter.name && *parameter.name == name)
            return ParameterLookup { true, parameter.value };
    }
    return {};
}

RedirectVerdict judge_redirect_request(std::string_view request_bytes, std::string_view expected_state)
{
    auto text = decode_utf8_lossy(request_bytes);
    std::string_view line(text);
    if (auto lf = line.find('\n'); lf != std::string_view::npos) {
        line = line.substr(0, lf);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
    }
    if (line.empty())
        return {};

    auto words = split_words(line, 2);
    if (words.size() < 2 || words[0] != "GET")
        return {};
    auto target = words[1];
    auto question = target.find('?');
    if (question == std::string_view::npos || target.substr(0, question) != "/")
        return {};
    std::string query(target.substr(question + 1));

    auto parameters = parse_query(query);
    auto code = first_parameter(parameters, "code");
    auto error = first_parameter(parameters, "error");
    if (!code.present && !error.present)
        return {};

    auto state = first_parameter(parameters, "state");
    if (!state.value || *state.value != expected_state)
        return { RedirectReply::WrongState, std::nullopt };

    if (error.value && !error.value->empty())
        return { RedirectReply::ReturnToApp, std::move(query) };
    if (code.value && !code.value->empty())
        return { RedirectReply::Connected, std::move(query) };
    return { RedirectReply::ReturnToApp, std::move(query) };
}

std::string redirect_response(RedirectReply reply)
{
    std::string status;
    std::string body;
    switch (reply) {
    case RedirectReply::NotFound:
        status = "404 Not Found";
        break;
    case RedirectReply::WrongState:
        status = "400 Bad Request";
        body = page(return_content());
        break;
    case RedirectReply::Connected:
        status = "200 OK";
        body = page(connected_content());
        break;
    case RedirectReply::ReturnToApp:
        status = "200 OK";
        body = page(return_content());
        break;
    }
    std::string response = "HTTP/1.1 " + status + "\r\n";
    response += "Content-Type: text/html; charset=utf-8\r\n";
    response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    response += "Connection: close\r\n";
    response += "Cache-Control: no-store\r\n";
    response += "\r\n";
    response += body;
    return response;
}

}
