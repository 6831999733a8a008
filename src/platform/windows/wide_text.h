#pragma once
// UTF-8 text to the UTF-16 that the wide-character Windows calls take and back, for the adapters, the
// shell and their tests. Nothing is refused: invalid UTF-8 (each maximal invalid sequence) and
// unpaired surrogates become U+FFFD.

#include <string>
#include <string_view>

namespace chimewell::platform::windows {

std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);

}
