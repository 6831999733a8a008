/*
 * Reads the current user's proxy and bypass list through WinHTTP as UTF-8. The
 * automatic-configuration address is freed and ignored, and no proxy gives no settings.
 */
#include "platform/proxy_settings.h"

#include <windows.h>
#include <winhttp.h>

namespace chimewell {

namespace {

std::string utf8_of(wchar_t const* text)
{
    if (!text || !*text)
        return {};
    // The size counts the terminator, so 1 means empty text; the terminator is cut off after the
    // conversion.
    int const size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(size_t(size - 1));
    return out;
}

}

std::optional<UserProxySettings> read_user_proxy_settings()
{
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config {};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&config))
        return std::nullopt;
    auto take = [](LPWSTR text) {
        auto out = utf8_of(text);
        if (text)
            GlobalFree(text);
        return out;
    };
    UserProxySettings settings { take(config.lpszProxy), take(config.lpszProxyBypass) };
    take(config.lpszAutoConfigUrl);
    if (settings.proxy.empty())
        return std::nullopt;
    return settings;
}

}
