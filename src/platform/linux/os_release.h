#pragma once
// Reading os-release(5): the system's display name.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace chimewell::platform::linux {

// PRETTY_NAME of an os-release text, else NAME and VERSION; quotes and backslash escapes removed.
std::optional<std::string> os_release_name_from_text(std::string_view text);

// The same for a file; empty when it cannot be read or names nothing.
std::optional<std::string> os_release_name(std::filesystem::path const& path);

}
