/*
 * Splits a crash-report address into the parts of a Dsn and builds the URL that envelopes are
 * posted to. Parsing walks the text once from left to right: the scheme, the key before '@', the
 * authority up to the first '/', then a digit-only project id. Any part that fails its check
 * refuses the whole address.
 */
#include "redaction/dsn.h"

#include <algorithm>
#include <charconv>

namespace chimewell {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }

bool is_host_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '.' || c == '-' || c == '_';
}

bool is_key_char(char c) { return is_host_char(c); }

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return out;
}

bool is_loopback(std::string_view host)
{
    std::string const name = lower(host);
    return name == "localhost" || name == "[::1]" || name.starts_with("127.");
}

}

std::string Dsn::envelope_url() const
{
    std::string url = scheme + "://" + host;
    if (port)
        url += ":" + std::to_string(*port);
    return url + "/api/" + project_id + "/envelope/";
}

std::optional<Dsn> parse_dsn(std::string_view text)
{
    Dsn dsn;
    dsn.text = std::string(text);

    size_t const scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos)
        return std::nullopt;
    dsn.scheme = lower(text.substr(0, scheme_end));
    if (dsn.scheme != "https" && dsn.scheme != "http")
        return std::nullopt;
    std::string_view rest = text.substr(scheme_end + 3);

    // The public key, optionally followed by the secret key of older addresses, which is not used.
    size_t const at = rest.find('@');
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view const user = rest.substr(0, at);
    // Anything after ':' in the user part is dropped, so "key:secret" keeps only "key".
    std::string_view const key = user.substr(0, user.find(':'));
    if (key.empty() || !std::all_of(key.begin(), key.end(), is_key_char))
        return std::nullopt;
    dsn.public_key = std::string(key);
    rest = rest.substr(at + 1);

    size_t const slash = rest.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    std::string_view authority = rest.substr(0, slash);
    std::string_view const path = rest.substr(slash + 1);

    std::string_view host = authority;
    // A bracketed host keeps its brackets, so "[::1]:8080" leaves host "[::1]" and ":8080" to be
    // read as the port. A close below 2 refuses "[]".
    if (authority.starts_with("[")) {
        size_t const close = authority.find(']');
        if (close == std::string_view::npos || close < 2)
            return std::nullopt;
        host = authority.substr(0, close + 1);
        authority = authority.substr(close + 1);
    } else {
        // The host runs up to the first ':', and whatever follows it must be a port.
        host = authority.substr(0, authority.find(':'));
        authority = authority.substr(host.size());
        if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char))
            return std::nullopt;
    }
    if (!authority.empty()) {
        std::string_view const port = authority.substr(1);
        // The limit of five digits keeps from_chars within unsigned; "70000" passes it but fails
        // the range check below, and port 0 is refused too.
        if (authority[0] != ':' || !all_digits(port) || port.size() > 5)
            return std::nullopt;
        unsigned value = 0;
        std::from_chars(port.data(), port.data() + port.size(), value);
        if (value == 0 || value > 65535)
            return std::nullopt;
        dsn.port = static_cast<uint16_t>(value);
    }
    dsn.host = std::string(host);

    // A trailing slash or a nested path such as "42/x" fails this check, as does an empty id.
    if (!all_digits(path))
        return std::nullopt;
    dsn.project_id = std::string(path);

    if (dsn.scheme == "http" && !is_loopback(dsn.host))
        return std::nullopt;
    return dsn;
}

}
