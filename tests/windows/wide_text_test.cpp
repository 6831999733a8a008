// UTF-8 to the wide-character calls' UTF-16 and back: nothing is refused, what is broken becomes U+FFFD.

#include "platform/windows/wide_text.h"

#include <gtest/gtest.h>

namespace chimewell::platform::windows {
namespace {

TEST(WideTextTest, WideTextOfBrokenUtf8)
{
    // What the wide-character calls are given: each maximal invalid sequence is one U+FFFD.
    struct Case {
        std::string text;
        std::wstring want;
    };
    Case const cases[] = {
        { "caf\xC3\xA9 \xF0\x9F\x94\x91", L"caf\x00E9 \xD83D\xDD11" },
        { "a\xE2\x82\x41",
            L"a\xFFFD"
            L"A" },
        { "\xED\xA0\x80", L"\xFFFD\xFFFD\xFFFD" }, // a surrogate written as UTF-8
        { "x\xF0\x9F\x94", L"x\xFFFD" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(to_wide(c.text), c.want) << c.text;
}

TEST(WideTextTest, Utf8OfUnpairedSurrogates)
{
    // What the system hands back may hold surrogates without their other half: each is one U+FFFD.
    struct Case {
        std::wstring text;
        std::string want;
    };
    Case const cases[] = {
        { L"caf\x00E9 \xD83D\xDD11", "caf\xC3\xA9 \xF0\x9F\x94\x91" },
        { L"a\xD800", "a\xEF\xBF\xBD" }, // a high surrogate at the end
        { L"\xDC00z", "\xEF\xBF\xBDz" }, // a low surrogate first
        { L"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD" }, // a pair the wrong way round
        { L"\xD800"
          L"A",
            "\xEF\xBF\xBD"
            "A" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(to_utf8(c.text), c.want) << testing::PrintToString(c.want);
}

}
}
