#pragma once

#include "commands/commands.h"

#include <string>

namespace chimewell {

// The token endpoint of this build (test builds may name another loopback endpoint in
// CHIMEWELL_TEST_MICROSOFT_TOKEN_ENDPOINT).
std::string microsoft_token_endpoint();

Result<Json> microsoft_token_post(App const& app, FormMap const& form);

// Installs `microsoft_token_post`.
void register_microsoft_oauth_commands(CommandRouter& router);

}
