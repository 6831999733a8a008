#pragma once
// The product name is stored data as well as text: window titles, the tray tooltip, the credential
// prefix, the chunk header and the autostart entry all derive from it.

#include <string_view>

namespace chimewell {

inline constexpr std::string_view PRODUCT_NAME = "Chimewell";
inline constexpr std::string_view PRODUCT_VERSION = "0.1.1";
inline constexpr std::string_view RELEASE_TAG = "chimewell-windows@0.1.1";
inline constexpr std::string_view ENVIRONMENT = "direct";

}
