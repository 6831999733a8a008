// The two readers built on the registry functions: the theme value and the WebView2 runtime check.

#include "platform/theme.h"
#include "platform/windows/windows_ports.h"
#include "support/windows_registry.h"

#include <gtest/gtest.h>

namespace chimewell::platform::windows {
namespace {

using chimewell::testing::ScratchKey;
using chimewell::testing::utf16_bytes;

// Each case stores a type and raw bytes, then expects an answer. Only a four-byte value that reads
// as the number 1 counts as light. REG_DWORD_BIG_ENDIAN with bytes 0,0,0,1 is 1 and so light. The
// same type with bytes 1,0,0,0 is a far larger number and is not light. A REG_QWORD 1, a text "1",
// a REG_BINARY and a three-byte REG_DWORD all read as not light.
TEST(ThemeTest, OnlyAFourByteNumberEqualToOneIsLight)
{
    struct Case {
        char const* what;
        DWORD type;
        std::vector<uint8_t> bytes;
        bool light;
    };
    Case const cases[] = {
        { "REG_DWORD 1", REG_DWORD, { 1, 0, 0, 0 }, true },
        { "REG_DWORD 0", REG_DWORD, { 0, 0, 0, 0 }, false },
        { "REG_DWORD 2", REG_DWORD, { 2, 0, 0, 0 }, false },
        { "REG_DWORD_BIG_ENDIAN 1", REG_DWORD_BIG_ENDIAN, { 0, 0, 0, 1 }, true },
        { "REG_DWORD_BIG_ENDIAN bytes of a little-endian 1", REG_DWORD_BIG_ENDIAN, { 1, 0, 0, 0 }, false },
        { "REG_QWORD 1", REG_QWORD, { 1, 0, 0, 0, 0, 0, 0, 0 }, false },
        { "REG_SZ \"1\"", REG_SZ, utf16_bytes(std::u16string(u"1") + u'\0'), false },
        { "REG_BINARY 1", REG_BINARY, { 1, 0, 0, 0 }, false },
        { "REG_DWORD of 3 bytes", REG_DWORD, { 1, 0, 0 }, false },
    };
    for (auto const& c : cases) {
        // The scratch key is made and dropped inside the loop, so each case reads only its own
        // value.
        ScratchKey scratch("theme");
        scratch.set_raw("SystemUsesLightTheme", c.type, c.bytes);
        EXPECT_EQ(system_uses_light_theme(HKEY_CURRENT_USER, scratch.path()), c.light) << c.what;
    }

    // A key with no such value and a key path that does not exist both read as not light.
    ScratchKey no_value("theme");
    EXPECT_FALSE(system_uses_light_theme(HKEY_CURRENT_USER, no_value.path()));
    EXPECT_FALSE(system_uses_light_theme(HKEY_CURRENT_USER, "Software\\Chimewell tests\\no theme key"));
}

// make_theme is given no key, so this writes into the user's real Personalize key and deletes the
// value before the second read. The same reader must then see the change.
TEST(ThemeTest, TheReaderLooksAtTheUsersPersonalizeKey)
{
    std::wstring const key_path = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    DWORD const light = 1;
    ASSERT_EQ(
        RegSetValueExW(key, L"SystemUsesLightTheme", 0, REG_DWORD, reinterpret_cast<BYTE const*>(&light), sizeof light),
        ERROR_SUCCESS);
    auto reader = make_theme();
    EXPECT_EQ(reader->light_theme(), std::optional<bool>(true));
    ASSERT_EQ(RegDeleteValueW(key, L"SystemUsesLightTheme"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(reader->light_theme(), std::optional<bool>(false)); // no value: the dark theme
}

TEST(WebViewRuntimeTest, FirstKeyWithAUsableVersionWins)
{
    std::string const client = "Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    // Three places of our own, standing in for the two machine-wide ones and the user's.
    auto places_under = [](ScratchKey const& a, ScratchKey const& b, ScratchKey const& c) {
        return std::vector<RegistryPlace> { { HKEY_CURRENT_USER, a.path() + "\\" },
            { HKEY_CURRENT_USER, b.path() + "\\" }, { HKEY_CURRENT_USER, c.path() + "\\" } };
    };
    auto set_pv = [&](ScratchKey const& place, DWORD type, std::vector<uint8_t> const& bytes) {
        // The place's path minus the tests' root prefix, plus the client path, names a key inside
        // that place. keep() is called so it is still there when the reader looks.
        ScratchKey client_key(place.path().substr(std::string("Software\\Chimewell tests\\").size()) + "\\" + client);
        client_key.set_raw("pv", type, bytes);
        client_key.keep();
    };
    auto text = [](std::u16string const& s) { return utf16_bytes(s + u'\0'); };

    struct Case {
        char const* what;
        std::vector<std::pair<DWORD, std::vector<uint8_t>>> pv; // per place; type 0 = no key there
        std::optional<std::string> version;
    };
    Case const cases[] = {
        { "none installed", { { 0, {} }, { 0, {} }, { 0, {} } }, std::nullopt },
        { "0.0.0.0 first, a version third", { { REG_SZ, text(u"0.0.0.0") }, { 0, {} }, { REG_SZ, text(u"120.0.1") } },
            "120.0.1" },
        { "blanks around a version", { { REG_SZ, text(u"  1.0 ") }, { 0, {} }, { 0, {} } }, "  1.0 " },
        { "only blanks", { { REG_SZ, text(u"   ") }, { 0, {} }, { 0, {} } }, std::nullopt },
        { "pv as a number, then a version", { { REG_DWORD, { 1, 0, 0, 0 } }, { REG_SZ, text(u"2.0") }, { 0, {} } },
            "2.0" },
        { "empty text", { { REG_SZ, text(u"") }, { 0, {} }, { 0, {} } }, std::nullopt },
        { "key without pv, then a version", { { REG_SZ, {} }, { 0, {} }, { REG_SZ, text(u"3.1") } }, "3.1" },
    };
    for (auto const& c : cases) {
        // The third place is named d because c already names the case.
        ScratchKey a("runtime-a"), b("runtime-b"), d("runtime-c");
        ScratchKey const* places[] = { &a, &b, &d };
        for (size_t i = 0; i < 3; ++i) {
            auto const& [type, bytes] = c.pv[i];
            // Type 0 makes nothing. A type with no bytes makes the client key but no pv value, so
            // the key exists with nothing to read.
            if (type != 0 && !bytes.empty())
                set_pv(*places[i], type, bytes);
            else if (type != 0) {
                ScratchKey client_key(
                    places[i]->path().substr(std::string("Software\\Chimewell tests\\").size()) + "\\" + client);
                client_key.keep();
            }
        }
        EXPECT_EQ(webview2_runtime_version(places_under(a, b, d)), c.version) << c.what;
    }
}

// The machine key's 32-bit view comes first, then the machine key, then the user's key. Each
// prefix ends in a backslash, ready for the client path.
TEST(WebViewRuntimeTest, LooksInTheThreeSystemPlacesInOrder)
{
    auto places = webview2_client_places();
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0].root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(places[0].prefix, "SOFTWARE\\WOW6432Node\\");
    EXPECT_EQ(places[1].root, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(places[1].prefix, "SOFTWARE\\");
    EXPECT_EQ(places[2].root, HKEY_CURRENT_USER);
    EXPECT_EQ(places[2].prefix, "Software\\");
}

}
}
