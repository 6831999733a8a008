#pragma once
// Port: the proxy the user set for the whole system, where the system keeps one setting for every
// program (Windows: Internet Options, or Settings → Network → Proxy, "manual"; Linux has none).
// An automatic configuration (a script, or detection) is not followed.
//
// The HTTP client (src/http) is this port's one user; its adapters go into the core with it.

#include <optional>
#include <string>

namespace chimewell {

// In Windows' own forms: entries separated by semicolons or white space, "host:port" for every
// scheme or "scheme=host:port" each; the bypass list's entries are host patterns, "<local>" and
// "<-loopback>".
struct UserProxySettings {
    std::string proxy;
    std::string bypass;
};

// The user's setting; nothing when no proxy server is set (or it cannot be read).
std::optional<UserProxySettings> read_user_proxy_settings();

}
