#pragma once
// The Linux credential vault over the Secret Service, with a bound on how long a call waits for the
// keyring's prompts.

#include "platform/credential_vault.h"

#include <chrono>

namespace chimewell::platform::linux {

// How long a call waits for an answer to the keyring's prompt (to unlock it, or to create the default
// keyring) before it fails; the prompt itself stays open for the user.
inline constexpr std::chrono::milliseconds SECRET_SERVICE_CALL_LIMIT = std::chrono::minutes(2);

std::shared_ptr<CredentialVault> secret_service_vault(std::chrono::milliseconds call_limit);

}
