#pragma once
// Semantic versions (semver.org 2.0): the release manifest's version is compared with the running
// one by precedence, so 0.2.0-beta.1 comes before 0.2.0 and build metadata is ignored.

#include "lib/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace chimewell {

struct SemVer {
    uint64_t major { 0 };
    uint64_t minor { 0 };
    uint64_t patch { 0 };
    std::vector<std::string> pre_release;
    std::string build;
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; a leading "v" is accepted, as release tags often carry one.
Result<SemVer> parse_semver(std::string_view text);

// Negative, zero or positive as `a` has lower, equal or higher precedence than `b`.
int compare_semver(SemVer const& a, SemVer const& b);

}
