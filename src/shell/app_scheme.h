#pragma once
// The answer to a request for an app://localhost address: the embedded asset, HTML with the
// content-security policy of its page. Both shells serve their scheme through it.

#include "config/app_config.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace chimewell {

struct AppSchemeResponse {
    int status { 404 };
    std::string reason;
    std::string content_type;
    // Content-Type first, then the policy on HTML and Cache-Control.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

AppSchemeResponse respond_to_app_request(AppContext const& context, std::string_view uri);

}
