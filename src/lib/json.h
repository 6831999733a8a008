#pragma once
// JSON everywhere in the core keeps its keys in insertion order: payloads go back to the pages
// key for key, and records are written in the order their owners list them.

#include "lib/result.h"

#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

namespace chimewell {
using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects that JSON from outside the program may have. Real
// messages, manifests and reports stay within a dozen levels; the library's copy, comparison and
// dump recurse once per level, so a value nested a hundred thousand levels deep would end the
// process at its first copy.
inline constexpr size_t MAX_JSON_DEPTH = 64;

// The most members one object from outside the program may have. An ordered object finds each new
// key by a linear search, so building one costs the square of its members: 40,000 keys (430 KB)
// took seconds on the main thread. Nothing real comes close: the pages' largest object is the
// overlay payload (15 members), a token form has a handful, a manifest or a crash report event a few
// dozen. The cost of a text full of objects at the bound grows with the bound: a whole channel
// message of 1,000-member objects took half a second on a loaded machine, of 256-member ones a
// quarter of a second, where one 40,000-member object took five.
inline constexpr size_t MAX_JSON_MEMBERS = 256;

// The longest message a page may post to the channel. The largest real calls are `secret_set`
// (a refresh token of one to two kilobytes; the secret store refuses values past 40 KiB, which
// JSON escaping of control characters makes at most 240 KiB of text) and `show_overlay` (a few
// kilobytes of event texts). Four times the largest the store accepts, so that no secret the store
// would keep is refused here first.
inline constexpr size_t MAX_CHANNEL_MESSAGE_BYTES = 1024 * 1024;

// The longest hand-over of a second start ({"args": [...], "cwd": "..."}). A Windows command line
// holds at most 32,767 UTF-16 units (under 100 KiB of UTF-8); a start from a desktop file or a
// shell hands over a few paths at most.
inline constexpr size_t MAX_HANDOVER_BYTES = 256 * 1024;

// Reads JSON that comes from outside the program: the pages' messages, other processes, network
// answers, files. One pass over the text, before anything is built from it, refuses what the
// library would take too long or too deep to build:
//   "longer than <max_bytes> bytes"            text past `max_bytes` (callers that bound their input
//                                              by other means pass none);
//   "nested deeper than 64 levels"             nesting past MAX_JSON_DEPTH;
//   "an object with more than 256 members"     an object past MAX_JSON_MEMBERS.
// The same pass carries half characters: a `\u` escape of a UTF-16 surrogate without its other half
// (a JavaScript string cut inside a character is written so) reads as U+FFFD, as the Windows text
// conversion reads one. Anything else the parser refuses fails with "not JSON".
Result<Json> parse_outside_json(std::string_view text, size_t max_bytes = std::numeric_limits<size_t>::max());
}
