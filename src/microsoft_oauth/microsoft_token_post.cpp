#include "microsoft_oauth/microsoft_token_post.h"

#include "build_settings.h"
#include "google_oauth/form_post.h"

#include <cstdlib>

namespace chimewell {

std::string microsoft_token_endpoint()
{
    if constexpr (build_settings::TEST_BUILD) {
        if (char const* endpoint = std::getenv("CHIMEWELL_TEST_MICROSOFT_TOKEN_ENDPOINT"))
            return endpoint;
    }
    return build_settings::MICROSOFT_TOKEN_ENDPOINT;
}

Result<Json> microsoft_token_post(App const& app, FormMap const& form)
{
    return post_form_blocking(app, microsoft_token_endpoint(), form);
}

void register_microsoft_oauth_commands(CommandRouter& router)
{
    router.set_body("microsoft_token_post",
        [](CommandCall const& call) -> Result<Json> { return microsoft_token_post(call.app, call.args.form("form")); });
}

}
