#include "lib/result.h"
#include "lib/verify.h"

#include <gtest/gtest.h>

#include <memory>

namespace chimewell {
namespace {

Result<std::unique_ptr<int>> number(bool ok, int value)
{
    if (!ok)
        return make_error("no number");
    return std::make_unique<int>(value);
}

Result<void> check(bool ok)
{
    if (!ok)
        return make_error("check failed");
    return {};
}

TEST(ResultTest, TryPassesTheErrorOnAndYieldsTheValue)
{
    int steps = 0;
    auto sum = [&](bool first, bool second, bool checked) -> Result<int> {
        auto a = TRY(number(first, 2)); // a move-only value comes out of a temporary
        ++steps;
        TRY(check(checked));
        ++steps;
        auto b = TRY(number(second, 3));
        ++steps;
        return *a + *b;
    };
    struct Case {
        bool first, second, checked;
        std::string want_error; // empty: 5
        int want_steps;
    };
    Case const cases[] = {
        { true, true, true, "", 3 },
        { false, true, true, "no number", 0 },
        { true, true, false, "check failed", 1 },
        { true, false, true, "no number", 2 },
    };
    for (auto const& c : cases) {
        steps = 0;
        auto got = sum(c.first, c.second, c.checked);
        if (c.want_error.empty()) {
            ASSERT_TRUE(got.ok());
            EXPECT_EQ(got.value(), 5);
        } else {
            EXPECT_EQ(got.error_message(), c.want_error);
        }
        EXPECT_EQ(steps, c.want_steps) << c.want_error;
    }
}

TEST(ResultTest, TryOnAVariableCopiesAndLeavesItWhole)
{
    Result<std::string> held = std::string("kept");
    auto twice = [&]() -> Result<std::string> { return TRY(held) + TRY(held); };
    EXPECT_EQ(twice().value(), "keptkept");
    EXPECT_EQ(held.value(), "kept");

    held = make_error("held error");
    EXPECT_EQ(twice().error_message(), "held error");
}

TEST(VerifyDeathTest, NamesTheFailedExpressionAndItsPlace)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int count = 2;
    VERIFY(count == 2);
    EXPECT_DEATH(VERIFY(count == 3), "VERIFY\\(count == 3\\) failed at .*result_test\\.cpp:[0-9]+");
    EXPECT_DEATH(VERIFY_NOT_REACHED(), "VERIFY_NOT_REACHED\\(\\) failed at .*result_test\\.cpp:[0-9]+");
}

}
}
