#pragma once
// JSON everywhere in the core keeps its keys in insertion order: payloads go back to the pages
// key for key, and records are written in the order their owners list them.

#include "lib/result.h"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace chimewell {
using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects that JSON from outside the program may have. Real
// messages, manifests and reports stay within a dozen levels; the library's copy, comparison and
// dump recurse once per level, so a value nested a hundred thousand levels deep would end the
// process at its first copy.
inline constexpr size_t MAX_JSON_DEPTH = 64;

// Reads JSON that comes from outside the program: the pages' messages, other processes, network
// answers, files. Fails with "not JSON" for text the parser refuses, and with "nested deeper than
// 64 levels" for arrays and objects nested past MAX_JSON_DEPTH; the nesting is measured on the text
// before anything is built from it.
Result<Json> parse_outside_json(std::string_view text);
}
