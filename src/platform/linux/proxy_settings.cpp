#include "platform/proxy_settings.h"

namespace chimewell {

// Linux has no proxy setting that every program shares: the environment's variables are the
// HTTP client's own concern.
std::optional<UserProxySettings> read_user_proxy_settings() { return std::nullopt; }

}
