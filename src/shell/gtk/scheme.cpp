// The app://localhost scheme: pages, scripts and style sheets from the embedded asset table, HTML
// with the production content security policy and the script hashes.

#include "shell/gtk/gtk_shell.h"

#include <libsoup/soup.h>

namespace chimewell::gtk {

namespace {

void finish(WebKitURISchemeRequest* request, int status, char const* reason, std::string body,
    std::string_view content_type, std::string const& policy)
{
    auto* bytes = g_bytes_new(body.data(), body.size());
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
    if (!policy.empty())
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    // Assets are rebuilt with the program; a stale copy must never outlive an update.
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void handle_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto const& context = *static_cast<AppContext const*>(data);
    auto const* uri = webkit_uri_scheme_request_get_uri(request);
    auto const* path = webkit_uri_scheme_request_get_path(request);
    std::string_view prefix = "app://localhost";
    std::string_view address = uri ? uri : "";
    bool local = address.starts_with(prefix)
        && (address.size() == prefix.size() || address[prefix.size()] == '/' || address[prefix.size()] == '?');
    std::optional<std::string> key;
    if (local && context.assets)
        key = context.assets->resolve(path ? path : "");
    std::optional<std::string> bytes;
    if (key)
        bytes = context.assets->get(*key);
    if (!bytes) {
        finish(request, 404, "Not Found", "", "text/plain", "");
        return;
    }
    auto type = content_type_for(*key);
    std::string policy;
    if (type == "text/html")
        policy = context.config.csp.header(context.assets->script_hashes(*key));
    finish(request, 200, "OK", std::move(*bytes), type, policy);
}

}

void register_app_scheme(WebKitWebContext* context, AppContext const& app_context)
{
    webkit_web_context_register_uri_scheme(
        context, "app", handle_request, const_cast<AppContext*>(&app_context), nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
}

}
