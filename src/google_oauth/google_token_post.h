#pragma once

#include "commands/commands.h"

#include <string>

namespace chimewell {

// The token origin of this build (test builds may name another loopback origin in
// CHIMEWELL_TEST_GOOGLE_OAUTH_ORIGIN).
std::string google_oauth_origin();

// Posts the form to the Google origin + `path` ("/token" or "/revoke" only).
Result<Json> google_token_post(App const& app, std::string const& path, FormMap const& form);

// Installs `google_token_post`.
void register_google_oauth_commands(CommandRouter& router);

}
