#pragma once
// Small text helpers shared by the subsystems.

#include <string_view>

namespace chimewell {

// The text without white space (blank, tab, line breaks, vertical tab, form feed) at either end.
constexpr std::string_view trim_whitespace(std::string_view text)
{
    constexpr std::string_view blanks = " \t\r\n\v\f";
    auto const first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}
