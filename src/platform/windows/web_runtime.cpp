// The WebView2 runtime: its client key under three registry places, the missing-runtime question in
// a message box, and the download page opened through rundll32.
#include "platform/web_runtime.h"

#include "lib/text.h"
#include "platform/windows/child_process.h"
#include "platform/windows/registry.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/windows_ports.h"

namespace chimewell {

namespace platform::windows {

using namespace registry;

std::vector<RegistryPlace> webview2_client_places()
{
    return {
        { HKEY_LOCAL_MACHINE, "SOFTWARE\\WOW6432Node\\" },
        { HKEY_LOCAL_MACHINE, "SOFTWARE\\" },
        { HKEY_CURRENT_USER, "Software\\" },
    };
}

std::optional<std::string> webview2_runtime_version(std::vector<RegistryPlace> const& places)
{
    constexpr std::string_view CLIENT_KEY = "Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    for (auto const& place : places) {
        auto key = open_subkey(place.root, place.prefix + std::string(CLIENT_KEY), KEY_READ);
        if (!key)
            continue;
        KeyHolder holder(*key);
        auto version = read_string_value(holder.get(), "pv");
        if (!version)
            continue;
        auto const trimmed = trim_whitespace(*version);
        if (!trimmed.empty() && trimmed != "0.0.0.0")
            return *version;
    }
    return std::nullopt;
}

}

namespace {

class WebView2Runtime final : public WebRuntime {
public:
    std::optional<std::string> installed_version() override
    {
        return platform::windows::webview2_runtime_version(platform::windows::webview2_client_places());
    }

    bool ask_yes_no(std::string_view caption, std::string_view text) override
    {
        auto const wide_caption = platform::windows::to_wide(caption);
        auto const wide_text = platform::windows::to_wide(text);
        return MessageBoxW(nullptr, wide_text.c_str(), wide_caption.c_str(), MB_YESNO | MB_ICONWARNING) == IDYES;
    }

    void open_link(std::string_view url) override
    {
        // rundll32 url.dll,FileProtocolHandler <address>: started without waiting; a failure is ignored.
        // The system folder's rundll32, named in full: never one from the current or the program's folder.
        auto const rundll32 = platform::windows::system_program(L"rundll32.exe");
        if (!rundll32)
            return;
        (void)platform::windows::start_program(
            *rundll32, L"url.dll,FileProtocolHandler " + platform::windows::to_wide(url));
    }
};

}

std::shared_ptr<WebRuntime> make_web_runtime() { return std::make_shared<WebView2Runtime>(); }

}
