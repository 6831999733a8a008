#include "updater/semver.h"

#include <gtest/gtest.h>

namespace chimewell {
namespace {

TEST(SemVer, Precedence)
{
    struct Case {
        char const* a;
        char const* b;
        int want; // sign of compare(a, b)
    };
    Case const cases[] {
        { "0.2.0", "0.1.1", 1 },
        { "0.1.1", "0.1.1", 0 },
        { "0.1.0", "0.1.1", -1 },
        { "0.1.10", "0.1.9", 1 }, // numeric, not textual
        { "1.0.0", "0.99.99", 1 },
        { "v0.2.0", "0.2.0", 0 },
        { "0.2.0+build.7", "0.2.0", 0 }, // build metadata has no precedence
        { "0.2.0-beta.1", "0.2.0", -1 },
        { "0.2.0-beta.1", "0.1.1", 1 },
        { "1.0.0-alpha", "1.0.0-alpha.1", -1 },
        { "1.0.0-alpha.1", "1.0.0-alpha.beta", -1 },
        { "1.0.0-alpha.beta", "1.0.0-beta", -1 },
        { "1.0.0-beta.2", "1.0.0-beta.11", -1 },
        { "1.0.0-beta.11", "1.0.0-rc.1", -1 },
        { "18446744073709551615.0.0", "18446744073709551614.9.9", 1 },
    };
    for (auto const& c : cases) {
        auto a = parse_semver(c.a);
        auto b = parse_semver(c.b);
        ASSERT_TRUE(a.ok() && b.ok()) << c.a << " " << c.b;
        int got = compare_semver(a.value(), b.value());
        EXPECT_EQ((got > 0) - (got < 0), c.want) << c.a << " vs " << c.b;
    }
}

TEST(SemVer, RejectsWhatIsNotAVersion)
{
    for (char const* text : { "", "0.2", "0.2.0.1", "01.2.0", "0.2.x", "0.2.0-", "0.2.0-beta..1", "0.2.0-01", "0.2.0+",
             "0.2.0 ", " 0.2.0", "18446744073709551616.0.0", "V1.0.0", "1.0.0-bet@" }) {
        auto parsed = parse_semver(text);
        ASSERT_FALSE(parsed.ok()) << '"' << text << '"';
        EXPECT_EQ(parsed.error_message(), std::string("invalid version \"") + text + "\"");
    }
}

}
}
