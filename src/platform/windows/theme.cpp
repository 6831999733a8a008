// The light/dark setting of Windows' apps, from the current user's Personalize key.
#include "platform/theme.h"

#include "platform/windows/registry.h"
#include "platform/windows/windows_ports.h"

namespace chimewell {

namespace {

constexpr std::string_view PERSONALIZE_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr std::string_view LIGHT_THEME_VALUE = "SystemUsesLightTheme";

class RegistryTheme final : public Theme {
public:
    // A missing key or value, or one that is not a 32-bit number, counts as the dark theme.
    std::optional<bool> light_theme() override
    {
        return platform::windows::system_uses_light_theme(HKEY_CURRENT_USER, PERSONALIZE_KEY);
    }
};

}

namespace platform::windows {

using namespace registry;

bool system_uses_light_theme(HKEY root, std::string_view key_path)
{
    auto key = open_subkey(root, key_path, KEY_READ);
    if (!key)
        return false;
    KeyHolder holder(*key);
    auto raw = read_raw_value(holder.get(), LIGHT_THEME_VALUE);
    if (!raw || raw->bytes.size() != 4)
        return false;
    auto const& b = raw->bytes;
    uint32_t value;
    if (raw->type == REG_DWORD)
        value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    else if (raw->type == REG_DWORD_BIG_ENDIAN)
        value = uint32_t(b[3]) | uint32_t(b[2]) << 8 | uint32_t(b[1]) << 16 | uint32_t(b[0]) << 24;
    else
        return false;
    return value == 1;
}

}

std::shared_ptr<Theme> make_theme() { return std::make_shared<RegistryTheme>(); }

}
