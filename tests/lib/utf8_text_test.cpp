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

}
}
