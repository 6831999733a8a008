// Launch at startup against Wine's registry: the real Run key and StartupApproved entry of the
// current user in the test prefix.

#include "autostart/autostart.h"
#include "platform/windows/windows_ports.h"
#include "support/log_capture.h"
#include "support/windows_registry.h"

#include <gtest/gtest.h>

namespace chimewell {
namespace {

using platform::windows::to_wide;

// The current user's Run key. The tests read and write its "Chimewell" value directly to see
// exactly what the adapter left behind.
std::wstring const RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The StartupApproved entry holds the user's own Windows switch. The cases below show that a first
// byte of 3 reads as switched off, while 2, an empty entry or no entry at all read as enabled.
std::wstring const APPROVED_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// A registry value exactly as stored, type and raw bytes, so the tests compare the encoding and
// not decoded text.
struct StoredValue {
    DWORD type { REG_NONE };
    std::vector<uint8_t> bytes;
};

// Reads the "Chimewell" value in two queries. The first passes no buffer and only fetches the type
// and size; the second fills a buffer of that size. The result is nullopt when the key can't be
// opened or either query fails, so a missing key and a missing value look the same.
std::optional<StoredValue> stored(std::wstring const& key_path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    StoredValue value;
    DWORD size = 0;
    std::optional<StoredValue> out;
    if (RegQueryValueExW(key, L"Chimewell", nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.bytes.resize(size);
        if (RegQueryValueExW(key, L"Chimewell", nullptr, &value.type, value.bytes.data(), &size) == ERROR_SUCCESS)
            out = value;
    }
    // Reached whenever the open succeeded, including when the value is absent.
    RegCloseKey(key);
    return out;
}

// Creates key_path when needed and writes the "Chimewell" value. A failing ASSERT_EQ returns only
// from this helper, so the calling test goes on running but is marked failed.
void store(std::wstring const& key_path, DWORD type, std::vector<uint8_t> const& bytes)
{
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"Chimewell", 0, type, bytes.data(), DWORD(bytes.size())), ERROR_SUCCESS);
    RegCloseKey(key);
}

// Builds a REG_SZ payload as the registry holds it: UTF-16 code units with the terminating NUL
// included in the bytes.
std::vector<uint8_t> text_bytes(std::string const& text)
{
    auto wide = to_wide(text);
    return testing::utf16_bytes(std::u16string(wide.begin(), wide.end()) + u'\0');
}

class AutostartRunKeyTest : public ::testing::Test {
protected:
    // Clearing both before and after each test stops values from one test, or from a failed one,
    // from changing another's reads. The return codes are ignored because the value is often
    // already absent.
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        (void)RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY.c_str(), L"Chimewell");
        (void)RegDeleteKeyValueW(HKEY_CURRENT_USER, APPROVED_KEY.c_str(), L"Chimewell");
    }

    std::string const program = "C:\\Program Files\\Chimewell\\chimewell.exe";
    std::string const expected = "\"" + program + "\" --autostart";
    // The entry is bound to a fixed program path rather than to the running executable, so the
    // command it stores is predictable.
    std::shared_ptr<StartupEntry> entry = platform::windows::run_key_startup_entry(program);
    // Captures log lines, so tests can check which calls log and which stay silent.
    testing::LogCapture log;
};

TEST_F(AutostartRunKeyTest, StateFollowsTheRunValueAndTheUsersSwitch)
{
    struct Case {
        char const* what;
        std::optional<StoredValue> approved;
        AutostartState state;
    };
    // Each case stores the exact expected command, so only the user's switch varies. A REG_DWORD
    // whose first byte is 3 reads as switched off, just like binary data does.
    Case const cases[] = {
        { "no StartupApproved entry", std::nullopt, AutostartState::Enabled },
        { "empty entry", StoredValue { REG_BINARY, {} }, AutostartState::Enabled },
        { "first byte 3", StoredValue { REG_BINARY, { 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
            AutostartState::DisabledByUser },
        { "first byte 2", StoredValue { REG_BINARY, { 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } }, AutostartState::Enabled },
        { "first byte 3 in a number", StoredValue { REG_DWORD, { 3, 0, 0, 0 } }, AutostartState::DisabledByUser },
    };
    for (auto const& c : cases) {
        clear();
        store(RUN_KEY, REG_SZ, text_bytes(expected));
        if (c.approved)
            store(APPROVED_KEY, c.approved->type, c.approved->bytes);
        EXPECT_EQ(read_autostart_state(*entry), c.state) << c.what;
        // Reading a Run value that already matches leaves it byte for byte unchanged.
        EXPECT_EQ(stored(RUN_KEY)->bytes, text_bytes(expected)) << c.what; // nothing rewritten
    }

    // Without a Run value the user's switch plays no part, and nothing is written.
    clear();
    // This entry would read as enabled, yet without a Run value the state is Disabled. The read
    // neither creates the value nor logs anything.
    store(APPROVED_KEY, REG_BINARY, { 2 });
    EXPECT_EQ(read_autostart_state(*entry), AutostartState::Disabled);
    EXPECT_FALSE(stored(RUN_KEY));
    EXPECT_TRUE(log.out().empty());
}

TEST_F(AutostartRunKeyTest, StaleRunValuesAreRepairedAndOthersLeftAlone)
{
    // An upper-cased copy of the expected command, used to show that comparison ignores letter
    // case.
    std::string upper = expected;
    for (auto& ch : upper)
        ch = char(std::toupper(static_cast<unsigned char>(ch)));
    struct Case {
        char const* what;
        StoredValue run;
        bool disabled_by_user;
        std::vector<uint8_t> after;
        AutostartState state;
    };
    // A command differing only in letter case is kept as is. An old path, missing quotes or a
    // missing flag is rewritten to the expected command, and the user's switch still decides the
    // state. A value that isn't text is left untouched and reads as Disabled.
    Case const cases[] = {
        { "same path in other letter case", { REG_SZ, text_bytes(upper) }, false, text_bytes(upper),
            AutostartState::Enabled },
        { "old path", { REG_SZ, text_bytes("\"C:\\Old\\chimewell.exe\" --autostart") }, false, text_bytes(expected),
            AutostartState::Enabled },
        { "no quotes", { REG_SZ, text_bytes(program + " --autostart") }, false, text_bytes(expected),
            AutostartState::Enabled },
        { "no flag, switched off by the user", { REG_SZ, text_bytes("\"" + program + "\"") }, true,
            text_bytes(expected), AutostartState::DisabledByUser },
        { "a number instead of text", { REG_DWORD, { 1, 0, 0, 0 } }, false, { 1, 0, 0, 0 }, AutostartState::Disabled },
    };
    for (auto const& c : cases) {
        clear();
        store(RUN_KEY, c.run.type, c.run.bytes);
        if (c.disabled_by_user)
            store(APPROVED_KEY, REG_BINARY, { 3, 0, 0, 0 });
        EXPECT_EQ(read_autostart_state(*entry), c.state) << c.what;
        auto after = stored(RUN_KEY);
        ASSERT_TRUE(after) << c.what;
        EXPECT_EQ(after->bytes, c.after) << c.what;
        // A repair keeps the value's original registry type.
        EXPECT_EQ(after->type, c.run.type) << c.what;
    }
}

TEST_F(AutostartRunKeyTest, SwitchingOnAndOff)
{
    // On while the user had switched the item off in Windows: the switch is lifted.
    store(APPROVED_KEY, REG_BINARY, { 3, 0, 0, 0 });
    // Switching on removes the StartupApproved entry holding 3, so the result is Enabled rather
    // than DisabledByUser.
    auto on = set_autostart(*entry, true);
    ASSERT_TRUE(on.ok()) << on.error_message();
    EXPECT_EQ(*on, AutostartState::Enabled);
    auto run = stored(RUN_KEY);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->type, DWORD(REG_SZ));
    EXPECT_EQ(run->bytes, text_bytes(expected)); // UTF-16, terminating NUL included
    EXPECT_FALSE(stored(APPROVED_KEY));

    // Switching off deletes the Run value; it does not set the user's switch.
    auto off = set_autostart(*entry, false);
    ASSERT_TRUE(off.ok());
    EXPECT_EQ(*off, AutostartState::Disabled);
    EXPECT_FALSE(stored(RUN_KEY));

    // Off when the value was never there, and when the Run key itself is missing.
    EXPECT_EQ(*set_autostart(*entry, false), AutostartState::Disabled);
    // With the whole Run key deleted, switching off must still succeed and report Disabled.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, RUN_KEY.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(*set_autostart(*entry, false), AutostartState::Disabled);
    // Each set_autostart call logs one line with its result, even the off calls that had nothing
    // to remove.
    EXPECT_EQ(log.out(),
        (std::vector<std::string> { "🚀 Launch at startup on → Ok(Enabled)", "🚀 Launch at startup off → Ok(Disabled)",
            "🚀 Launch at startup off → Ok(Disabled)", "🚀 Launch at startup off → Ok(Disabled)" }));

    // On again creates the Run key.
    EXPECT_EQ(*set_autostart(*entry, true), AutostartState::Enabled);
}

TEST_F(AutostartRunKeyTest, TheRunningProgramsOwnCommand)
{
    // make_startup_entry builds the entry for the running program, so the command names this test
    // executable, in quotes, followed by the flag.
    auto own = make_startup_entry()->expected_command();
    ASSERT_TRUE(own.ok()) << own.error_message();
    EXPECT_TRUE(own->starts_with("\"")) << *own;
    EXPECT_TRUE(own->ends_with("chimewell_windows_tests.exe\" --autostart")) << *own;
}

}
}
