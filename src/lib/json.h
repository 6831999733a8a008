#pragma once
// JSON everywhere in the core keeps its keys in insertion order: payloads go back to the pages
// key for key, and records are written in the order their owners list them.

#include <nlohmann/json.hpp>

namespace chimewell {
using Json = nlohmann::ordered_json;
}
