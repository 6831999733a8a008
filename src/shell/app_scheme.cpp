#include "shell/app_scheme.h"

namespace chimewell {

AppSchemeResponse respond_to_app_request(AppContext const& context, std::string_view uri)
{
    AppSchemeResponse response;
    std::optional<std::string> key;
    if (uri.starts_with(APP_ORIGIN) && context.assets) {
        auto rest = uri.substr(APP_ORIGIN.size());
        if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
            auto path = rest.substr(0, rest.find_first_of("?#"));
            key = context.assets->resolve(path);
        }
    }
    std::optional<std::string> bytes;
    if (key)
        bytes = context.assets->get(*key);
    if (!bytes) {
        response.reason = "Not Found";
        response.content_type = "text/plain";
        response.headers = { { "Content-Type", "text/plain" }, { "Cache-Control", "no-store" } };
        return response;
    }
    response.status = 200;
    response.reason = "OK";
    response.content_type = std::string(content_type_for(*key));
    response.body = std::move(*bytes);
    response.headers.emplace_back("Content-Type", response.content_type);
    if (response.content_type == "text/html")
        response.headers.emplace_back(
            "Content-Security-Policy", context.config.csp.header(context.assets->script_hashes(*key)));
    // Assets are rebuilt with the program; a stale copy must never outlive an update.
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

}
