// The app://localhost scheme: pages, scripts and style sheets from the embedded asset table, HTML
// with the production content security policy and the script hashes.

#include "platform/linux/glib_ptr.h"
#include "shell/app_scheme.h"
#include "shell/gtk/gtk_shell.h"

#include <libsoup/soup.h>

namespace chimewell::gtk {

namespace {

void handle_request(WebKitURISchemeRequest* request, gpointer data)
{
    auto const& context = *static_cast<AppContext const*>(data);
    auto const* uri = webkit_uri_scheme_request_get_uri(request);
    auto answer = respond_to_app_request(context, uri ? uri : "");
    GBytesPtr bytes(g_bytes_new(answer.body.data(), answer.body.size()));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), answer.status, answer.reason.c_str());
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto const& [name, value] : answer.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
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
