#pragma once
// Files compiled into the executable (the built-in sounds and tray images of config/), generated at
// build time by tools/embed-files.py.

#include <cstdint>
#include <span>
#include <string_view>

namespace chimewell::embedded {

// The bytes of a file by its path under config/ ("sounds/Glass.wav"); empty when there is none.
std::span<uint8_t const> file(std::string_view path);

}
