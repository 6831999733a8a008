/*
 * Parses version strings into SemVer and orders them by precedence. parse_semver splits off the
 * build metadata after '+', then the pre-release after '-', and validates the three numeric core
 * parts last. compare_semver compares the core numbers, then the pre-release identifiers one by
 * one. It never looks at build metadata.
 */
#include "updater/semver.h"

#include <algorithm>

namespace chimewell {

namespace {

bool is_digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

// A numeric part: digits only, no leading zero unless it is "0", and within 64 bits.
bool read_number(std::string_view s, uint64_t& out)
{
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0'))
        return false;
    uint64_t value = 0;
    for (char c : s) {
        uint64_t digit = uint64_t(c - '0');
        // Rejects the digit before multiplying whenever value * 10 + digit would exceed
        // UINT64_MAX. For example, 18446744073709551615 is accepted but 18446744073709551616 is
        // not.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

std::vector<std::string_view> split(std::string_view s, char separator)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        auto end = s.find(separator, start);
        // An empty string or two separators in a row give empty parts, e.g. "1..2" gives "1", "",
        // "2". The callers then reject these parts.
        parts.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

}

Result<SemVer> parse_semver(std::string_view text)
{
    auto invalid = [&] { return make_error("invalid version \"" + std::string(text) + "\""); };
    std::string_view rest = text;
    if (!rest.empty() && rest.front() == 'v')
        rest.remove_prefix(1);

    SemVer version;
    // '+' is split off first because build metadata may contain '-', e.g. "1.0.0+build-7". The
    // first '-' in what remains starts the pre-release, and later hyphens stay inside identifiers.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        auto build = rest.substr(plus + 1);
        for (auto part : split(build, '.')) {
            if (!is_identifier(part))
                return invalid();
        }
        version.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        for (auto part : split(rest.substr(dash + 1), '.')) {
            uint64_t ignored;
            // Numeric pre-release identifiers follow the same leading-zero and 64-bit rules as the
            // core. The parsed value is discarded because comparison works on the text.
            if (!is_identifier(part) || (is_digits(part) && !read_number(part, ignored)))
                return invalid();
            version.pre_release.emplace_back(part);
        }
        rest = rest.substr(0, dash);
    }
    auto core = split(rest, '.');
    if (core.size() != 3 || !read_number(core[0], version.major) || !read_number(core[1], version.minor)
        || !read_number(core[2], version.patch))
        return invalid();
    return version;
}

int compare_semver(SemVer const& a, SemVer const& b)
{
    auto three_way = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int c = three_way(a.major, b.major))
        return c;
    if (int c = three_way(a.minor, b.minor))
        return c;
    if (int c = three_way(a.patch, b.patch))
        return c;
    // A release outranks its pre-releases.
    if (a.pre_release.empty() || b.pre_release.empty())
        return three_way(a.pre_release.empty(), b.pre_release.empty());
    for (size_t i = 0; i < std::min(a.pre_release.size(), b.pre_release.size()); ++i) {
        auto const& x = a.pre_release[i];
        auto const& y = b.pre_release[i];
        bool x_num = is_digits(x);
        bool y_num = is_digits(y);
        int c = 0;
        if (x_num && y_num)
            c = x.size() != y.size() ? three_way(x.size(), y.size()) : three_way(x.compare(y), 0);
        else if (x_num != y_num)
            c = x_num ? -1 : 1; // numeric identifiers rank below alphanumeric ones
        else
            c = three_way(x.compare(y), 0);
        if (c)
            return c;
    }
    // When all shared identifiers are equal, the longer list ranks higher, e.g. beta < beta.1.
    return three_way(a.pre_release.size(), b.pre_release.size());
}

}
