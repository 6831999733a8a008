#include "lib/utf8_text.h"

#include <gtest/gtest.h>

namespace chimewell {
namespace {

TEST(Utf8TextTest, StrictDecodingNamesTheFirstBadSequence)
{
    struct Case {
        std::string bytes;
        std::string want_error; // empty: valid
    };
    Case const cases[] = {
        { "", "" },
        { "caf\xC3\xA9 \xF0\x9F\x94\x91", "" },
        { "\x80", "invalid utf-8 sequence of 1 bytes from index 0" },
        { "ab\xC3\x28", "invalid utf-8 sequence of 1 bytes from index 2" },
        { "\xE2\x82\x41", "invalid utf-8 sequence of 2 bytes from index 0" },
        { "\xF0\x9F\x94\x41", "invalid utf-8 sequence of 3 bytes from index 0" },
        { "\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0" }, // overlong
        { "\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0" }, // surrogate
        { "\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0" }, // above U+10FFFF
        { "\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0" },
        { "ok\xF0\x9F\x94", "incomplete utf-8 byte sequence from index 2" },
        { "\xC3", "incomplete utf-8 byte sequence from index 0" },
    };
    for (auto const& c : cases) {
        auto decoded = decode_utf8_strict(c.bytes);
        if (c.want_error.empty())
            EXPECT_TRUE(decoded.ok()) << c.bytes;
        else
            EXPECT_EQ(decoded.error_message(), c.want_error) << c.bytes;
    }
}

TEST(Utf8TextTest, LossyDecodingReplacesEachMaximalBadSequence)
{
    EXPECT_EQ(decode_utf8_lossy("a\xE2\x82\x41z"),
        "a\xEF\xBF\xBD"
        "Az");
    EXPECT_EQ(decode_utf8_lossy("\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(decode_utf8_lossy("x\xF0\x9F\x94"), "x\xEF\xBF\xBD");
    EXPECT_EQ(decode_utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
}

TEST(Utf8TextTest, CodePointsOfBrokenInput)
{
    // Each maximal invalid sequence is one U+FFFD; the byte that breaks a sequence off starts the
    // next one.
    struct Case {
        std::string bytes;
        std::u32string want;
    };
    Case const cases[] = {
        { "", U"" },
        { "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91", U"A\u00E9\u20AC\U0001F511" },
        { "\xE2\x82\x41", U"\uFFFDA" },
        { "\xE2\x41", U"\uFFFDA" },
        { "\xF0\x9F\x94z", U"\uFFFDz" },
        // cut off by the end
        { "\xC3", U"\uFFFD" },
        { "\xE2\x82", U"\uFFFD" },
        { "x\xF0\x9F\x94", U"x\uFFFD" },
        // continuation bytes and bytes that never start a sequence
        { "\x80\xBF", U"\uFFFD\uFFFD" },
        { "\xF5\x80\xFE\xFF", U"\uFFFD\uFFFD\uFFFD\uFFFD" },
        // overlong forms
        { "\xC0\xAF", U"\uFFFD\uFFFD" },
        { "\xC1\xBF", U"\uFFFD\uFFFD" },
        { "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD" },
        { "\xF0\x8F\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD" },
        { "\xE0\xA0\x80", U"\u0800" },
        // surrogates, and the characters on either side of them
        { "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD" },
        { "\xED\xBF\xBF", U"\uFFFD\uFFFD\uFFFD" },
        { "\xED\x9F\xBF\xEE\x80\x80", U"\uD7FF\uE000" },
        // past U+10FFFF
        { "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD" },
        { "\xF4\x8F\xBF\xBF", U"\U0010FFFF" },
    };
    auto code_points = [](std::string_view text) {
        std::u32string out;
        for (size_t at = 0; at < text.size();)
            out += next_utf8_code_point(text, at);
        return out;
    };
    for (auto const& c : cases) {
        EXPECT_EQ(code_points(c.bytes), c.want) << c.bytes;
        // The lossy text is the same characters, as valid UTF-8.
        auto lossy = decode_utf8_lossy(c.bytes);
        EXPECT_TRUE(is_valid_utf8(lossy)) << c.bytes;
        EXPECT_EQ(code_points(lossy), c.want) << c.bytes;
        EXPECT_EQ(lossy == c.bytes, c.want.find(REPLACEMENT_CHARACTER) == std::u32string::npos) << c.bytes;
    }
}

}
}
