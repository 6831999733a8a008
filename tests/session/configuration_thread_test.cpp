// The configuration thread of start-up (shell/host.h): what happens when building the context fails.
#include "config/app_config.h"
#include "config/assets.h"
#include "shell/host.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace chimewell {
namespace {

AppContext failing_build(AssetTable const&) { throw std::runtime_error("no window in the configuration"); }

// The failure's line on standard error and exit code 101, not an exception out of the thread (which
// ended the process with an abort).
TEST(ConfigurationThreadDeathTest, AFailureEndsTheProcessWithItsLineAndCode101)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AssetTable const assets({}, {});
    EXPECT_EXIT((void)build_context_on_large_stack(assets, failing_build), ::testing::ExitedWithCode(101),
        "the generated context failed during creation: no window in the configuration");
}

TEST(ConfigurationThreadTest, BuildsTheContextOnItsOwnThread)
{
    AssetTable const assets({}, {});
    auto context = build_context_on_large_stack(assets);
    ASSERT_TRUE(context.ok()) << context.error_message();
    EXPECT_EQ(context->config.windows.size(), 1u);
    EXPECT_EQ(context->assets, &assets);
}

}
}
