#include "lib/json.h"

#include <gtest/gtest.h>

namespace chimewell {
namespace {

std::string nested(size_t depth, std::string_view inside = "")
{
    return std::string(depth, '[') + std::string(inside) + std::string(depth, ']');
}

// The nesting is measured on the text: brackets count only outside strings, so a string full of
// brackets (escaped quotes included) is just text, while real nesting past the bound never reaches
// the parser.
TEST(OutsideJsonTest, NestingPastTheBoundIsRefusedBeforeParsing)
{
    struct Case {
        char const* name;
        std::string text;
        std::string want_error; // empty: parsed
    };
    std::string const brackets(100'000, '[');
    std::string const too_deep = "nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels";
    Case const cases[] = {
        { "at the bound", nested(MAX_JSON_DEPTH), "" },
        { "objects at the bound", nested(MAX_JSON_DEPTH - 1, R"({"a":1})"), "" },
        { "one past the bound", nested(MAX_JSON_DEPTH + 1), too_deep },
        { "objects one past the bound", nested(MAX_JSON_DEPTH, R"({"a":{}})"), too_deep },
        { "a hundred thousand levels", nested(100'000), too_deep },
        { "unclosed", brackets, too_deep },
        { "brackets in a string", R"({"a":")" + brackets + R"("})", "" },
        { "escaped quotes in a string", R"(["\"[[\\", ")" + brackets + R"("])", "" },
        { "a string does not end at an escaped quote", R"(["\")" + nested(MAX_JSON_DEPTH) + R"("])", "" },
        { "siblings within the bound", "[" + nested(MAX_JSON_DEPTH - 1) + "," + nested(MAX_JSON_DEPTH - 1) + "]", "" },
        { "not JSON", "{\"a\": ", "not JSON" },
        { "empty", "", "not JSON" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_outside_json(c.text);
        if (c.want_error.empty()) {
            ASSERT_TRUE(parsed.ok()) << parsed.error_message();
            EXPECT_EQ(parsed->dump(), Json::parse(c.text).dump());
        } else {
            ASSERT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.error_message(), c.want_error);
        }
    }
}

}
}
