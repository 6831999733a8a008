#include "shell/main_thread_call.h"
#include "support/fake_shell.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace chimewell {
namespace {

// A shell whose main thread is another thread: each job runs there, and an exception that leaves a
// job is caught and kept, as the shells' loops catch and write it down.
class OtherThreadShell : public testing::FakeShell {
public:
    void run_on_main(std::function<void()> job) override
    {
        std::thread([this, job = std::move(job)] {
            try {
                job();
            } catch (std::exception const& failure) {
                m_caught = failure.what();
            } catch (...) {
                m_caught = "something else";
            }
        }).join();
    }
    bool is_main_thread() const override { return false; }

    std::string m_caught;
};

TEST(CallOnMain, AJobThatThrowsAnswersItsCallerWithTheReasonAndTheLoopStillHearsOfIt)
{
    struct Case {
        char const* name;
        std::function<Result<int>()> job;
        std::string want_error;
    };
    Case const cases[] {
        { "an exception", []() -> Result<int> { throw std::runtime_error("no such monitor"); }, "no such monitor" },
        { "something else thrown", []() -> Result<int> { throw 7; }, "the desktop shell's job failed" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        OtherThreadShell shell;
        auto answer = call_on_main<int>(shell, c.job);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message, c.want_error);
        EXPECT_FALSE(shell.m_caught.empty());
    }

    OtherThreadShell shell;
    auto answer = call_on_main<int>(shell, []() -> Result<int> { return 42; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer.value(), 42);
}

}
}
