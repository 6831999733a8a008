// Fatal reports on Windows: a thread that dies of abort() leaves the report the crash reporter sends
// at the next start, written whole, and the process still ends. (An unhandled exception takes the
// same path through the exception filter, but Wine answers it by starting its debugger, which
// never ends here.)
#include "platform/fatal_signal.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace chimewell {
namespace {

std::string read_text(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The death tests' child processes run the test again from its start, so the report's place must
// be the same in both: one fixed name per case, cleared before and after.
class ReportPlace {
public:
    explicit ReportPlace(int index)
        : m_path(std::filesystem::temp_directory_path() / ("chimewell-fatal-test-" + std::to_string(index) + ".report"))
    {
        clear();
    }
    ~ReportPlace() { clear(); }
    std::string path() const { return m_path.string(); }

private:
    void clear()
    {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
        std::filesystem::remove(m_path.string() + ".partial", ignored);
    }
    std::filesystem::path m_path;
};

[[noreturn]] void fail_with_abort() { std::abort(); }

TEST(FatalSignalTest, ReportNamesTheFailureAndTheProcessStillEnds)
{
    struct Case {
        char const* what;
        void (*fail)();
        char const* signal_line;
    };
    Case const cases[] {
        { "abort", fail_with_abort, "signal 22 SIGABRT" },
    };
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    int index = 0;
    for (auto const& c : cases) {
        ReportPlace const place(index++);
        auto const report = place.path();
        EXPECT_EXIT(
            {
                if (!install_fatal_signal_handler(report, "{\"event\":1}"))
                    std::exit(0);
                c.fail();
            },
            [](int code) { return code != 0; }, "")
            << c.what;
        auto const text = read_text(report);
        EXPECT_EQ(text.substr(0, text.find('\n')), "{\"event\":1}") << c.what;
        EXPECT_NE(text.find(std::string("\n") + c.signal_line + "\ntime "), std::string::npos)
            << c.what << ": " << text;
        EXPECT_FALSE(std::filesystem::exists(report + ".partial")) << c.what;
    }
}

TEST(FatalSignalTest, FirstLineWithALineBreakIsRefused)
{
    ReportPlace const place(99);
    auto const result = install_fatal_signal_handler(place.path(), "a\nb");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error_message(), "the first line of a fatal report holds a line break");
}

}
}
