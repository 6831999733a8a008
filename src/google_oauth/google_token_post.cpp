#include "google_oauth/google_token_post.h"

#include "build_settings.h"
#include "google_oauth/form_post.h"

#include <cstdlib>

namespace chimewell {

std::string google_oauth_origin()
{
    if constexpr (build_settings::TEST_BUILD) {
        if (char const* origin = std::getenv("CHIMEWELL_TEST_GOOGLE_OAUTH_ORIGIN"))
            return origin;
    }
    return build_settings::GOOGLE_OAUTH_ORIGIN;
}

Result<Json> google_token_post(App const& app, std::string const& path, FormMap const& form)
{
    if (path != "/token" && path != "/revoke")
        return make_error("unsupported Google OAuth path");
    return post_form_blocking(app, google_oauth_origin() + path, form);
}

void register_google_oauth_commands(CommandRouter& router)
{
    router.set_body("google_token_post", [](CommandCall const& call) -> Result<Json> {
        return google_token_post(call.app, call.args.text("path"), call.args.form("form"));
    });
}

}
