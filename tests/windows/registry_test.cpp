// The registry functions against Wine's registry, in a scratch key of the current user.

#include "support/windows_registry.h"

#include <gtest/gtest.h>

namespace chimewell::platform::registry {
namespace {

using testing::ScratchKey;

// Each value is stored raw, then read as text. A REG_SZ ends at its first NUL, and a
// REG_MULTI_SZ's strings are joined by line breaks. A lone surrogate becomes U+FFFD, and an odd
// last byte is dropped. A number or an unknown type gives ERROR_BAD_FILE_TYPE.
TEST(RegistryTest, ReadsRawValuesAndTextTheWayTheyAreStored)
{
    ScratchKey scratch("registry");
    // The letters cycle a to z, so a lost or repeated piece of buffer shows as a mismatch. As
    // UTF-16 with its NUL, 3000 characters take (3000 + 1) * 2 = 6002 bytes.
    std::string long_text(3000, 'x');
    for (size_t i = 0; i < long_text.size(); ++i)
        long_text[i] = char('a' + i % 26);
    scratch.set_string("long", long_text);
    scratch.set_raw("two-nuls", REG_SZ, testing::utf16_bytes(std::u16string(u"abc") + u'\0' + u'\0'));
    scratch.set_raw("multi", REG_MULTI_SZ, testing::utf16_bytes(std::u16string(u"a\0b\0\0", 5)));
    scratch.set_raw("expand", REG_EXPAND_SZ, testing::utf16_bytes(std::u16string(u"%TEMP%\\x") + u'\0'));
    scratch.set_raw("lone-surrogate", REG_SZ, testing::utf16_bytes(std::u16string(u"a\xD800z") + u'\0'));
    scratch.set_raw("odd-length", REG_SZ, { 'h', 0, 'i', 0, 'j' });
    scratch.set_raw("number", REG_DWORD, { 1, 0, 0, 0 });
    scratch.set_raw("unknown-type", 42, { 'a', 0 });

    struct Case {
        char const* name;
        LSTATUS error;
        std::string text;
    };
    Case const cases[] = {
        { "long", ERROR_SUCCESS, long_text }, // more than the first 2048-byte buffer
        { "two-nuls", ERROR_SUCCESS, "abc" },
        { "multi", ERROR_SUCCESS, "a\nb" },
        { "expand", ERROR_SUCCESS, "%TEMP%\\x" }, // not expanded
        { "lone-surrogate", ERROR_SUCCESS, "a\xEF\xBF\xBDz" },
        { "odd-length", ERROR_SUCCESS, "hi" },
        { "number", ERROR_BAD_FILE_TYPE, "" },
        { "unknown-type", ERROR_BAD_FILE_TYPE, "" },
        { "missing", ERROR_FILE_NOT_FOUND, "" },
    };
    for (auto const& c : cases) {
        auto text = read_string_value(scratch.key(), c.name);
        EXPECT_EQ(status_of(text), c.error) << c.name;
        // Text is compared only when the read succeeded.
        if (text) {
            EXPECT_EQ(*text, c.text) << c.name;
        }
    }

    auto raw = read_raw_value(scratch.key(), "number");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->type, DWORD(REG_DWORD));
    EXPECT_EQ(raw->bytes, (std::vector<uint8_t> { 1, 0, 0, 0 }));
    EXPECT_EQ(status_of(read_raw_value(scratch.key(), "unknown-type")), ERROR_BAD_FILE_TYPE); // beyond REG_QWORD
    auto long_raw = read_raw_value(scratch.key(), "long");
    ASSERT_TRUE(long_raw);
    EXPECT_EQ(long_raw->bytes.size(), (long_text.size() + 1) * 2); // exactly what the system reports
}

TEST(RegistryTest, OpenFailuresCarryTheSystemCode)
{
    auto missing = open_subkey(HKEY_CURRENT_USER, "Software\\Chimewell tests\\no such key", KEY_READ);
    EXPECT_EQ(status_of(missing), ERROR_FILE_NOT_FOUND);
    release_key(std::move(missing)); // an error is only dropped

    ScratchKey scratch("open");
    // A subkey opened from a root is not itself a predefined root.
    auto opened = open_subkey(HKEY_CURRENT_USER, scratch.path(), KEY_READ);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(is_predefined_root(*opened));
    release_key(std::move(opened));
}

// Each root in the list is recognised as predefined. After HKEY_CURRENT_USER is released, a
// scratch key under it must still take and give back a value.
TEST(RegistryTest, PredefinedRootsAreNeverClosed)
{
    for (HKEY root : { HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_PERFORMANCE_DATA,
             HKEY_CURRENT_CONFIG, HKEY_DYN_DATA, HKEY_CURRENT_USER_LOCAL_SETTINGS })
        EXPECT_TRUE(is_predefined_root(root));

    // Releasing HKEY_CURRENT_USER leaves it usable.
    release_key(HKEY_CURRENT_USER);
    ScratchKey scratch("root");
    scratch.set_string("v", "still open");
    EXPECT_EQ(*read_string_value(scratch.key(), "v"), "still open");
}

}
}
