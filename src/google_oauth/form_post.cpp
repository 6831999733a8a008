#include "google_oauth/form_post.h"

#include "build_settings.h"
#include "lib/utf8_text.h"

#include <cstdlib>
#include <curl/curl.h>
#include <exception>
#include <memory>

namespace chimewell {

namespace {

constexpr long CONNECT_TIMEOUT_MS = 30'000;
constexpr long MAX_REDIRECTS = 5;

struct Transfer {
    std::string body;
    bool too_big { false };
    long header_status { 0 };
    bool headers_complete { false };
};

size_t write_body(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    size_t n = size * count;
    if (transfer.body.size() + n > TOKEN_RESPONSE_LIMIT) {
        transfer.too_big = true;
        return 0; // makes the client stop with a write error
    }
    transfer.body.append(data, n);
    return n;
}

// Follows the header blocks of every response in a redirect chain: a status line starts a block and
// the empty line ends it.
size_t read_header(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer.headers_complete = false;
        auto space = line.find(' ');
        if (space != std::string_view::npos)
            transfer.header_status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    } else if (line == "\r\n" || line == "\n") {
        transfer.headers_complete = true;
    }
    return size * count;
}

bool is_valid_proxy(std::string const& value)
{
    if (value.empty())
        return false;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url
        || curl_url_set(url.get(), CURLUPART_URL, value.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME)
            != CURLUE_OK)
        return false;
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host)
        return false;
    bool ok = host[0] != '\0';
    curl_free(host);
    return ok;
}

std::optional<std::string> read_process_environment(char const* name)
{
    if (char const* value = std::getenv(name))
        return std::string(value);
    return std::nullopt;
}

void initialise_curl_once()
{
    static bool const initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
}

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

std::optional<std::string> choose_proxy(EnvironmentReader const& read_environment)
{
    for (char const* name : { "ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy" }) {
        auto value = read_environment(name);
        if (value && is_valid_proxy(*value))
            return value;
    }
    return std::nullopt;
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
    initialise_curl_once();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return make_error("could not create an HTTP client");
    auto* handle = curl.get();

    Transfer transfer;
    char error_buffer[CURL_ERROR_SIZE] = {};
    auto body = form_urlencode(form);
    auto proxy = choose_proxy(read_process_environment);

    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    headers = curl_slist_append(headers, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    // The forms carry codes and refresh tokens, so a redirect may never take them off TLS. Test
    // builds may also post to a plain-HTTP loopback fake, but never follow a redirect to one.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, build_settings::TEST_BUILD ? "http,https" : "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // An empty proxy text switches off the client's own reading of the environment, so only the
    // variables chosen above count.
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(
        handle, CURLOPT_USERAGENT, (std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version).c_str());
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if constexpr (build_settings::TEST_BUILD) {
        // Test builds trust the certificate that the tests' HTTPS fake made; release builds never
        // read this and always check certificates against the system's store.
        if (char const* ca_file = std::getenv("CHIMEWELL_TEST_CA_FILE"))
            curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file);
    }
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, read_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);

    CURLcode code = curl_easy_perform(handle);

    PostOutcome outcome;
    outcome.transport_ok = code == CURLE_OK;
    outcome.headers_complete = transfer.headers_complete;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
    if (outcome.status == 0)
        outcome.status = transfer.header_status;
    outcome.body = std::move(transfer.body);
    outcome.body_too_big = transfer.too_big;
    if (code != CURLE_OK)
        outcome.failure = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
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
