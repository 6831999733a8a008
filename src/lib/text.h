#pragma once
// Small text helpers shared by the subsystems.

#include <cstddef>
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

// "*" matches any run of characters, including none; everything else matches itself. The whole
// text must match.
constexpr bool wildcard_match(std::string_view pattern, std::string_view text)
{
    // Iterative matching with one backtrack point: linear in practice and never recursive.
    size_t p = 0, t = 0;
    size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

}
