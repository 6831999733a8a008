#include "lib/json.h"

#include <array>
#include <optional>
#include <string>

namespace chimewell {

namespace {

constexpr std::string_view REPLACEMENT_ESCAPE = "\\ufffd";

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The UTF-16 unit of a `\uXXXX` escape that starts at `at`, or nothing when none starts there.
std::optional<unsigned> escaped_unit(std::string_view text, size_t at)
{
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    unsigned unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        char const c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return std::nullopt;
        unit = unit * 16 + digit;
    }
    return unit;
}

// One pass over the text before the parser builds anything. Brackets and commas count only outside
// strings; for JSON that is exactly the nesting of its arrays and objects and the members of each
// object (one more than its commas). Other text may pass or fail here, and the parser refuses it
// afterwards either way. A lone surrogate escape is rewritten in place: "\ufffd" has the same
// length, so the rest of the text keeps its offsets.
struct Scan {
    std::optional<std::string> error;
    std::optional<std::string> mended; // the text with its half characters replaced, when it had any
};

Scan scan(std::string_view text)
{
    Scan result;
    struct Level {
        bool object { false };
        size_t commas { 0 };
    };
    std::array<Level, MAX_JSON_DEPTH + 1> levels {};
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (in_string) {
            if (c == '"') {
                in_string = false;
            } else if (c == '\\') {
                auto const unit = escaped_unit(text, i);
                if (!unit) {
                    ++i; // the escaped character, a quote included
                    continue;
                }
                if (is_high_surrogate(*unit)) {
                    auto const next = escaped_unit(text, i + 6);
                    if (next && is_low_surrogate(*next)) {
                        i += 11; // a whole character in two escapes
                        continue;
                    }
                }
                if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) {
                    if (!result.mended)
                        result.mended.emplace(text);
                    result.mended->replace(i, REPLACEMENT_ESCAPE.size(), REPLACEMENT_ESCAPE);
                }
                i += 5;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH) {
                result.error = "nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
                return result;
            }
            levels[depth] = Level { c == '{', 0 };
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == ',' && depth > 0 && levels[depth].object && ++levels[depth].commas >= MAX_JSON_MEMBERS) {
            result.error = "an object with more than " + std::to_string(MAX_JSON_MEMBERS) + " members";
            return result;
        }
    }
    return result;
}

}

Result<Json> parse_outside_json(std::string_view text, size_t max_bytes)
{
    if (text.size() > max_bytes)
        return make_error("longer than " + std::to_string(max_bytes) + " bytes");
    auto checked = scan(text);
    if (checked.error)
        return make_error(std::move(*checked.error));
    Json value = Json::parse(checked.mended ? std::string_view(*checked.mended) : text, nullptr, false);
    if (value.is_discarded())
        return make_error("not JSON");
    return value;
}

}
