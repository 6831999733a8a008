#include "http/http_client.h"

#include "build_settings.h"
#include "http/curl_library.h"
#include "lib/text.h"
#include "platform/proxy_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>

namespace chimewell {

namespace {

constexpr long MAX_REDIRECTS = 5;

struct Transfer {
    HttpBodySink const& sink;
    size_t max_body_bytes;
    std::atomic<bool> const* cancelled;
    size_t received { 0 };
    long status { 0 };
    bool headers_complete { false };
    bool too_large { false };
    std::optional<Error> sink_error;
};

// Follows the header blocks of every response, redirects and interim answers included: a status
// line starts a block and the empty line ends it.
size_t read_header(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.headers_complete = false;
        auto space = line.find(' ');
        if (space != std::string_view::npos)
            transfer.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    } else if (line == "\r\n" || line == "\n") {
        transfer.headers_complete = true;
    }
    return size * count;
}

// Every byte of a body counts against the limit, whatever the status: a host that sends too much
// is refused, not read to the end.
size_t write_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    size_t length = size * count;
    if (transfer.received + length > transfer.max_body_bytes) {
        transfer.too_large = true;
        return 0; // makes curl stop with a write error
    }
    transfer.received += length;
    if (auto taken = transfer.sink(transfer.status, std::string_view(data, length)); !taken) {
        transfer.sink_error = taken.error();
        return 0;
    }
    return length;
}

// Runs while the transfer does, also while the library reads and drops the body of a redirect it
// follows, which never reaches `write_body`: that body counts against the limit too. `received` is
// the current response's body so far.
int check_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (received > 0 && static_cast<size_t>(received) > transfer.max_body_bytes) {
        transfer.too_large = true;
        return 1;
    }
    return transfer.cancelled && transfer.cancelled->load() ? 1 : 0;
}

bool is_valid_proxy(std::string const& value)
{
    auto curl = curl_library();
    if (value.empty() || !curl)
        return false;
    auto const& lib = **curl;
    std::unique_ptr<CURLU, decltype(lib.url_cleanup)> url(lib.url(), lib.url_cleanup);
    if (!url
        || lib.url_set(url.get(), CURLUPART_URL, value.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME)
            != CURLUE_OK)
        return false;
    char* host = nullptr;
    if (lib.url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host)
        return false;
    bool ok = host[0] != '\0';
    lib.free(host);
    return ok;
}

std::optional<std::string> read_process_environment(char const* name)
{
    if (char const* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

std::string lower_case(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

// The entries of a Windows proxy or bypass list: separated by semicolons or white space.
std::vector<std::string_view> list_entries(std::string_view list)
{
    std::vector<std::string_view> entries;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find_first_of("; \t\r\n", start);
        if (end == std::string_view::npos)
            end = list.size();
        if (end > start)
            entries.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

bool is_loopback(std::string_view host)
{
    return host == "localhost" || host.starts_with("127.") || host == "::1" || host == "[::1]";
}

bool bypasses_proxy(std::string_view host, std::string_view bypass)
{
    auto const name = lower_case(host);
    bool loopback_direct = true;
    for (auto entry : list_entries(bypass)) {
        auto const rule = lower_case(entry);
        if (rule == "<-loopback>")
            loopback_direct = false;
        else if (rule == "<local>" ? name.find('.') == std::string::npos && name.find(':') == std::string::npos
                                   : wildcard_match(rule, name))
            return true;
    }
    return loopback_direct && is_loopback(name);
}

// The user's own proxy setting for `url`, where the system has one.
std::optional<std::string> user_proxy_for(CurlLibrary const& lib, std::string const& url)
{
    auto const settings = read_user_proxy_settings();
    if (!settings)
        return std::nullopt;
    std::unique_ptr<CURLU, decltype(lib.url_cleanup)> parsed(lib.url(), lib.url_cleanup);
    if (!parsed || lib.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which) {
        char* text = nullptr;
        std::string out;
        if (lib.url_get(parsed.get(), which, &text, 0) == CURLUE_OK && text)
            out = text;
        if (text)
            lib.free(text);
        return out;
    };
    return proxy_from_user_settings(part(CURLUPART_SCHEME), part(CURLUPART_HOST), settings->proxy, settings->bypass);
}

}

std::optional<std::string> proxy_from_user_settings(
    std::string_view scheme, std::string_view host, std::string_view proxy, std::string_view bypass)
{
    if (host.empty() || bypasses_proxy(host, bypass))
        return std::nullopt;
    std::map<std::string, std::string> by_scheme;
    std::optional<std::string> every_scheme;
    for (auto entry : list_entries(proxy)) {
        auto const equals = entry.find('=');
        // "host:port", or "http://host:port": one proxy for every scheme.
        if (equals == std::string_view::npos || entry.find("://") < equals) {
            if (!every_scheme)
                every_scheme = std::string(entry);
            continue;
        }
        auto const value = entry.substr(equals + 1);
        if (!value.empty())
            by_scheme.try_emplace(lower_case(entry.substr(0, equals)), std::string(value));
    }
    if (auto found = by_scheme.find(lower_case(scheme)); found != by_scheme.end())
        return found->second;
    if (every_scheme)
        return every_scheme;
    // Windows' "socks" entry is a SOCKS 4 server.
    if (auto socks = by_scheme.find("socks"); socks != by_scheme.end())
        return socks->second.find("://") == std::string::npos ? "socks4://" + socks->second : socks->second;
    return std::nullopt;
}

Result<long> HttpOutcome::completed() const
{
    if (failure)
        return *failure;
    return status;
}

std::optional<std::string> choose_proxy(EnvironmentReader const& read_environment)
{
    for (char const* name : { "ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy" }) {
        auto value = read_environment(name);
        if (value && is_valid_proxy(*value))
            return value;
    }
    return std::nullopt;
}

HttpOutcome http_exchange(HttpRequest const& request, HttpOptions const& options, HttpBodySink const& sink)
{
    HttpOutcome outcome;
    auto library = curl_library();
    if (!library) {
        outcome.failure = library.error();
        return outcome;
    }
    auto const& lib = **library;
    std::unique_ptr<CURL, decltype(lib.easy_cleanup)> curl(lib.easy_init(), lib.easy_cleanup);
    if (!curl) {
        outcome.failure = make_error("could not create an HTTP client");
        return outcome;
    }
    auto* handle = curl.get();

    curl_slist* headers = nullptr;
    for (auto const& header : request.headers)
        headers = lib.slist_append(headers, header.c_str());
    // Waiting for "100 Continue" before the body only adds a round trip.
    if (options.method == HttpMethod::Post)
        headers = lib.slist_append(headers, "Expect:");
    std::unique_ptr<curl_slist, decltype(lib.slist_free_all)> header_list(headers, lib.slist_free_all);

    Transfer transfer { sink, options.max_body_bytes, options.cancelled };
    char error_buffer[CURL_ERROR_SIZE] = {};
    auto proxy = choose_proxy(read_process_environment);
    if (!proxy)
        proxy = user_proxy_for(lib, request.url);
    auto agent = options.user_agent.empty() ? std::string("libcurl/") + lib.version_info(CURLVERSION_NOW)->version
                                            : options.user_agent;

    lib.easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    lib.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    lib.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(options.connect_timeout.count()));
    lib.easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(options.total_timeout.count()));
    lib.easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, long(options.low_speed.bytes_per_second));
    lib.easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(options.low_speed.time.count()));
    // A redirect never takes a request off TLS, whatever the request itself was allowed.
    lib.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, options.plain_http == PlainHttp::Allowed ? "http,https" : "https");
    lib.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    lib.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, options.redirects == Redirects::FollowedToHttps ? 1L : 0L);
    lib.easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    // An empty proxy text switches off the library's own reading of the environment, so only the
    // variables chosen above count; NO_PROXY (no_proxy) still names the hosts reached directly.
    lib.easy_setopt(handle, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    lib.easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
    lib.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    set_system_transfer_options(lib, handle);
    if constexpr (build_settings::TEST_BUILD) {
        // Test builds trust the certificate that the tests' HTTPS fakes made; release builds never
        // read this and always check certificates against the system's store.
        if (char const* ca_file = std::getenv("CHIMEWELL_TEST_CA_FILE"))
            lib.easy_setopt(handle, CURLOPT_CAINFO, ca_file);
    }
    if (options.method == HttpMethod::Post) {
        lib.easy_setopt(handle, CURLOPT_POST, 1L);
        lib.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        lib.easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    }
    lib.easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
    lib.easy_setopt(handle, CURLOPT_HEADERFUNCTION, read_header);
    lib.easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    lib.easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
    lib.easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    lib.easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    lib.easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, check_progress);
    lib.easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

    CURLcode code = lib.easy_perform(handle);

    lib.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
    if (outcome.status == 0)
        outcome.status = transfer.status;
    outcome.headers_complete = transfer.headers_complete;
    outcome.body_too_large = transfer.too_large;
    if (transfer.too_large)
        outcome.failure = make_error("the response from " + request.url + " is larger than "
            + std::to_string(options.max_body_bytes) + " bytes");
    else if (transfer.sink_error)
        outcome.failure = std::move(transfer.sink_error);
    else if (code != CURLE_OK)
        outcome.failure
            = make_error(error_buffer[0] ? std::string(error_buffer) : std::string(lib.easy_strerror(code)));
    return outcome;
}

}
