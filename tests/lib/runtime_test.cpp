#include "lib/runtime.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

namespace chimewell {
namespace {

// A job that throws is logged; the pool's only thread is still there for the next job.
TEST(ThreadPoolTest, AWorkerOutlivesAThrowingJob)
{
    testing::LogCapture log;
    ThreadPool pool(1, 1);
    pool.post([] { throw std::runtime_error("bad job"); });
    pool.post([] { throw 7; });
    std::promise<void> ran;
    auto done = ran.get_future();
    pool.post([&ran] { ran.set_value(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    pool.shutdown();
    EXPECT_EQ(
        log.err(), (std::vector<std::string> { "⚠️ Worker job failed: bad job", "⚠️ Worker job failed" }));
}

}
}
