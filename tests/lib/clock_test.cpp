#include "lib/clock.h"

#include <gtest/gtest.h>

namespace chimewell {
namespace {

TEST(NowUnixMs, FromFileTime)
{
    struct Case {
        uint64_t ticks;
        int64_t want;
    };
    Case const cases[] {
        { 0, 0 },
        { FILETIME_UNIX_EPOCH - 1, 0 },
        { FILETIME_UNIX_EPOCH, 0 },
        { FILETIME_UNIX_EPOCH + 9'999, 0 }, // truncated, not rounded
        { FILETIME_UNIX_EPOCH + 10'000, 1 },
        { FILETIME_UNIX_EPOCH + 17'000'000'000'000'000ULL + 19'999, 1'700'000'000'001 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(unix_ms_from_filetime(c.ticks), c.want) << c.ticks;
}

TEST(NowUnixMs, FromSystemTime)
{
    using namespace std::chrono;
    using tp = system_clock::time_point;
    EXPECT_EQ(unix_ms_from_system_time(tp(duration_cast<system_clock::duration>(-hours(24)))), 0);
    EXPECT_EQ(unix_ms_from_system_time(tp(duration_cast<system_clock::duration>(-nanoseconds(1)))), 0);
    EXPECT_EQ(unix_ms_from_system_time(tp {}), 0);
    EXPECT_EQ(unix_ms_from_system_time(tp(duration_cast<system_clock::duration>(nanoseconds(1'999'999)))), 1);
    EXPECT_EQ(unix_ms_from_system_time(tp(duration_cast<system_clock::duration>(milliseconds(1'765'000'000'123)))),
        1'765'000'000'123);
    // The live reading is after this code was written and is a whole count of milliseconds.
    EXPECT_GT(now_unix_ms(), 1'765'000'000'000);
}

}
}
