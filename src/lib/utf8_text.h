#pragma once
// UTF-8 checks shared by the parts of the core that turn outside bytes into text: strict decoding
// with the standard decoder's error texts, and lossy decoding that replaces each maximal invalid
// sequence by U+FFFD.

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

inline bool is_valid_utf8(std::string_view bytes)
{
    return !find_utf8_fault(bytes).has_value();
}

// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence from index I".
std::string describe_utf8_fault(Utf8Fault const& fault);

// The bytes as text, or the description of their first invalid sequence.
Result<std::string> decode_utf8_strict(std::string_view bytes);

// The bytes as text, each maximal invalid sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}
