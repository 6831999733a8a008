#pragma once
// The one UTF-8 decoder of the core, for every part that turns outside bytes into text: strict
// decoding with the standard decoder's error texts, lossy decoding that replaces each maximal invalid
// sequence by U+FFFD, and code point by code point for those that look at characters.
//
// A maximal invalid sequence is the longest start of a well-formed sequence that the next byte (or
// the end) breaks off, or else one byte: E2 82 41 is one bad sequence (E2 82) followed by "A".

#include "lib/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace chimewell {

struct Utf8Fault {
    size_t valid_up_to { 0 };
    // Length of the invalid sequence, or nothing when a sequence is cut off by the end.
    std::optional<size_t> error_length;
};

// The first invalid sequence of `bytes`, or nothing when all of it is valid UTF-8.
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) { return !find_utf8_fault(bytes).has_value(); }

// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence from index I".
std::string describe_utf8_fault(Utf8Fault const& fault);

// The bytes as text, or the description of their first invalid sequence.
Result<std::string> decode_utf8_strict(std::string_view bytes);

// The bytes as text, each maximal invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// The code point that starts at `at` (which must be inside `bytes`), moving `at` past it. A maximal
// invalid sequence decodes as REPLACEMENT_CHARACTER, so the code points are those of the lossy text.
char32_t next_utf8_code_point(std::string_view bytes, size_t& at);

}
