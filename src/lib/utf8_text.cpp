#include "lib/utf8_text.h"

namespace chimewell {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Checks the sequence that starts at `at`. Answers its length when valid; otherwise the fault's
// length (the bytes that belong to the broken sequence) or nothing when the input ends inside it.
struct Step {
    bool valid;
    std::optional<size_t> length;
};

Step check_sequence(std::string_view bytes, size_t at)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char first = byte(at);
    if (first < 0x80)
        return { true, 1 };
    size_t width = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (first >= 0xC2 && first <= 0xDF) {
        width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        width = 3;
        if (first == 0xE0)
            low = 0xA0;
        if (first == 0xED)
            high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        width = 4;
        if (first == 0xF0)
            low = 0x90;
        if (first == 0xF4)
            high = 0x8F;
    } else {
        return { false, 1 };
    }
    for (size_t i = 1; i < width; ++i) {
        if (at + i >= bytes.size())
            return { false, std::nullopt };
        unsigned char next = byte(at + i);
        bool ok = i == 1 ? (next >= low && next <= high) : is_continuation(next);
        if (!ok)
            return { false, i };
    }
    return { true, width };
}

}

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        auto step = check_sequence(bytes, at);
        if (!step.valid)
            return Utf8Fault { at, step.length };
        at += *step.length;
    }
    return std::nullopt;
}

std::string describe_utf8_fault(Utf8Fault const& fault)
{
    if (fault.error_length)
        return "invalid utf-8 sequence of " + std::to_string(*fault.error_length) + " bytes from index "
            + std::to_string(fault.valid_up_to);
    return "incomplete utf-8 byte sequence from index " + std::to_string(fault.valid_up_to);
}

Result<std::string> decode_utf8_strict(std::string_view bytes)
{
    if (auto fault = find_utf8_fault(bytes))
        return make_error(describe_utf8_fault(*fault));
    return std::string(bytes);
}

char32_t next_utf8_code_point(std::string_view bytes, size_t& at)
{
    auto step = check_sequence(bytes, at);
    if (!step.valid) {
        at += step.length.value_or(bytes.size() - at);
        return REPLACEMENT_CHARACTER;
    }
    size_t length = *step.length;
    auto first = static_cast<unsigned char>(bytes[at]);
    // The lead byte keeps 7, 5, 4 or 3 bits of the value; each continuation byte adds 6.
    char32_t code_point = length == 1 ? first : first & (0x7F >> length);
    for (size_t i = 1; i < length; ++i)
        code_point = (code_point << 6) | (static_cast<unsigned char>(bytes[at + i]) & 0x3F);
    at += length;
    return code_point;
}

std::string decode_utf8_lossy(std::string_view bytes)
{
    static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        auto step = check_sequence(bytes, at);
        if (step.valid) {
            out.append(bytes.substr(at, *step.length));
            at += *step.length;
        } else {
            out.append(REPLACEMENT);
            at += step.length.value_or(bytes.size() - at);
        }
    }
    return out;
}

}
