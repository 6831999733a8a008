#include "lib/json.h"

#include <string>

namespace chimewell {

namespace {

// Counts the brackets outside strings. For JSON this is exactly the nesting of its arrays and
// objects; other text may pass or fail here, and the parser refuses it afterwards either way.
bool nests_deeper_than(std::string_view text, size_t limit)
{
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i; // the escaped character, a quote included
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}

Result<Json> parse_outside_json(std::string_view text)
{
    if (nests_deeper_than(text, MAX_JSON_DEPTH))
        return make_error("nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded())
        return make_error("not JSON");
    return value;
}

}
