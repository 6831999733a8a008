#pragma once
// The Windows adapters' workings that the tests drive directly, with the registry places as
// parameters so that a test can point them at keys of its own.

#include "lib/result.h"
#include "lib/rgba_image.h"
#include "platform/credential_vault.h"
#include "platform/startup_entry.h"

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chimewell::platform::windows {

// The theme value "SystemUsesLightTheme" under `key_path`: true only for a 4-byte REG_DWORD or
// REG_DWORD_BIG_ENDIAN equal to 1; everything else (the key or value missing included) is false.
bool system_uses_light_theme(HKEY root, std::string_view key_path);

// Where the WebView2 runtime's client key is looked up, in order.
struct RegistryPlace {
    HKEY root;
    std::string prefix;
};
std::vector<RegistryPlace> webview2_client_places();
// The first "pv" under one of the places that is text and, trimmed, neither empty nor "0.0.0.0".
std::optional<std::string> webview2_runtime_version(std::vector<RegistryPlace> const& places);

// Credential Manager as the secret store's vault: generic credentials of the signed-in user.
std::shared_ptr<CredentialVault> credential_manager_vault();

// The Run value and its StartupApproved companion for a given program file.
std::shared_ptr<StartupEntry> run_key_startup_entry(std::filesystem::path program_file);

// The default window icon: resource 32512 of the program's own module at the system's large-icon
// size, as RGBA; none when it cannot be loaded. `icon_pixels` is its conversion of one icon.
std::optional<RgbaImage> load_default_window_icon();
Result<RgbaImage> icon_pixels(HICON icon);

// The hidden window's class that receives the power and time notices.
inline constexpr wchar_t POWER_WATCHER_CLASS[] = L"ChimewellPowerWatcher";

}
