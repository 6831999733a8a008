#include "shell/page_restarts.h"

#include <gtest/gtest.h>

#include <vector>

namespace chimewell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(PageRestarts, PausesDoubleWithinARowAndThePageFailsPastTheBound)
{
    struct Case {
        char const* name;
        std::vector<milliseconds> ends; // each end's time after the one before
        std::vector<std::optional<milliseconds>> want;
    };
    auto const gap = std::chrono::duration_cast<milliseconds>(PAGE_RESTART_ROW_GAP);
    Case const cases[] {
        { "ends in a row",
            { milliseconds(0), milliseconds(600), milliseconds(1100), milliseconds(2100), milliseconds(4100) },
            { milliseconds(500), milliseconds(1000), milliseconds(2000), milliseconds(4000), std::nullopt } },
        { "a page that ran a minute starts a new row", { milliseconds(0), milliseconds(600), gap, milliseconds(600) },
            { milliseconds(500), milliseconds(1000), milliseconds(500), milliseconds(1000) } },
        { "just short of a minute is the same row", { milliseconds(0), gap - milliseconds(1) },
            { milliseconds(500), milliseconds(1000) } },
        { "a failed page stays failed",
            { milliseconds(0), milliseconds(1), milliseconds(1), milliseconds(1), milliseconds(1), gap * 10 },
            { milliseconds(500), milliseconds(1000), milliseconds(2000), milliseconds(4000), std::nullopt,
                std::nullopt } },
    };
    for (auto const& c : cases) {
        PageRestarts restarts;
        PageRestarts::Instant at {};
        for (size_t i = 0; i < c.ends.size(); ++i) {
            at += c.ends[i];
            EXPECT_EQ(restarts.ended(at), c.want[i]) << c.name << ", end " << i + 1;
        }
        EXPECT_EQ(restarts.failed(), !c.want.back().has_value()) << c.name;
    }
}

}
}
