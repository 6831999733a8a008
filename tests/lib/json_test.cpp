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

// A JavaScript string cut inside a character reaches us as an escape of half a UTF-16 pair; the
// parser alone refuses it, and the whole message would be lost. Each half without its other half
// reads as U+FFFD; whole pairs, other escapes and the text around them are kept.
TEST(OutsideJsonTest, HalfCharactersReadAsReplacementCharacters)
{
    struct Case {
        char const* name;
        std::string text;
        Json want;
    };
    std::string const fffd = "\xEF\xBF\xBD";
    std::string const grin = "\xF0\x9F\x98\x80"; // U+1F600, \ud83d\ude00
    Case const cases[] = {
        { "a lone high half", R"(["a\ud83d"])", Json::array({ "a" + fffd }) },
        { "a lone low half", R"(["\ude00b"])", Json::array({ fffd + "b" }) },
        { "upper-case digits", R"(["\uD83D"])", Json::array({ fffd }) },
        { "a high half at the end of the text's last string", R"("title \ud800")", Json("title " + fffd) },
        { "a reversed pair", R"(["\ude00\ud83d"])", Json::array({ fffd + fffd }) },
        { "two high halves then a low one", R"(["\ud83d\ud83d\ude00"])", Json::array({ fffd + grin }) },
        { "a pair split across two strings", R"(["\ud83d", "\ude00"])", Json::array({ fffd, fffd }) },
        { "a pair split by a character", R"(["\ud83dx\ude00"])", Json::array({ fffd + "x" + fffd }) },
        { "a half in a key", R"({"k\udc00": 1})", Json { { "k" + fffd, 1 } } },
        { "a whole pair", R"(["\ud83d\ude00"])", Json::array({ grin }) },
        { "an escaped backslash before u is no escape", R"(["\\ud800"])", Json::array({ "\\ud800" }) },
        { "other escapes around a half", R"(["\n\ud800\u00e9\""])", Json::array({ "\n" + fffd + "\xC3\xA9\"" }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_outside_json(c.text);
        ASSERT_TRUE(parsed.ok()) << parsed.error_message();
        EXPECT_EQ(*parsed, c.want);
    }
    // A broken escape is still refused, half or not.
    for (std::string text : { R"(["\ud8"])", R"(["\ud800\u"])", R"(["\ud800\uzzzz"])" }) {
        auto parsed = parse_outside_json(text);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_EQ(parsed.error_message(), "not JSON") << text;
    }
}

std::string object_of(size_t members, std::string_view prefix = "k")
{
    std::string text = "{";
    for (size_t i = 0; i < members; ++i)
        text += (i ? ",\"" : "\"") + std::string(prefix) + std::to_string(i) + "\":0";
    return text + "}";
}

std::string array_of(size_t items)
{
    std::string text = "[";
    for (size_t i = 0; i < items; ++i)
        text += i ? ",0" : "0";
    return text + "]";
}

// An object is built one key at a time with a search through the keys so far, so a big one would
// stall whoever parses it; it is refused before anything is built. Arrays and texts are not
// objects, and commas in strings or in nested values count for nothing here.
TEST(OutsideJsonTest, ObjectsPastTheMemberBoundAreRefused)
{
    std::string const too_many = "an object with more than " + std::to_string(MAX_JSON_MEMBERS) + " members";
    struct Case {
        char const* name;
        std::string text;
        std::string want_error; // empty: parsed
    };
    Case const cases[] = {
        { "at the bound", object_of(MAX_JSON_MEMBERS), "" },
        { "one past the bound", object_of(MAX_JSON_MEMBERS + 1), too_many },
        { "40,000 members", object_of(40'000), too_many },
        { "one past the bound, nested", R"({"a":[)" + object_of(MAX_JSON_MEMBERS + 1) + "]}", too_many },
        { "one past the bound, unclosed",
            object_of(MAX_JSON_MEMBERS + 1).substr(0, object_of(MAX_JSON_MEMBERS + 1).size() - 1), too_many },
        { "a long array", array_of(50'000), "" },
        { "an array of objects at the bound",
            "[" + object_of(MAX_JSON_MEMBERS) + "," + object_of(MAX_JSON_MEMBERS, "j") + "]", "" },
        { "members' commas in nested arrays",
            R"({"a":)" + array_of(MAX_JSON_MEMBERS * 2) + R"(,"b":)" + array_of(MAX_JSON_MEMBERS) + "}", "" },
        { "commas in a string", R"({"a":")" + std::string(MAX_JSON_MEMBERS * 2, ',') + R"("})", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_outside_json(c.text);
        if (c.want_error.empty()) {
            ASSERT_TRUE(parsed.ok()) << parsed.error_message();
            EXPECT_EQ(*parsed, Json::parse(c.text));
        } else {
            ASSERT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.error_message(), c.want_error);
        }
    }
}

TEST(OutsideJsonTest, TextPastTheCallersBoundIsRefused)
{
    std::string const text = R"({"a":")" + std::string(100, 'x') + R"("})";
    EXPECT_TRUE(parse_outside_json(text, text.size()).ok());
    auto refused = parse_outside_json(text, text.size() - 1);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error_message(), "longer than " + std::to_string(text.size() - 1) + " bytes");
    EXPECT_TRUE(parse_outside_json(text).ok());
}

}
}
