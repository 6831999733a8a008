#pragma once
// The product name is stored data as well as text: window titles, the tray tooltip, the credential
// prefix, the chunk header and the autostart entry all derive from it.

#include <string_view>

namespace chimewell {

inline constexpr std::string_view PRODUCT_NAME = "Chimewell";
// The running version and the crash reports' release tag. They are defined in one translation
// unit of their own (lib/version.cpp), so a program can be linked with another version without
// building the rest again; the update tests start such a program as the "new" release.
extern std::string_view const PRODUCT_VERSION;
extern std::string_view const RELEASE_TAG;
inline constexpr std::string_view ENVIRONMENT = "direct";

}
