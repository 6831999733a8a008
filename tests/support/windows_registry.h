#pragma once
// A scratch key under HKEY_CURRENT_USER\Software\Chimewell tests, removed with everything in it when
// the test ends, and helpers to store values of any type in it.

#include "platform/windows/registry.h"
#include "platform/windows/wide_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace chimewell::testing {

inline std::vector<uint8_t> utf16_bytes(std::u16string const& units)
{
    std::vector<uint8_t> bytes;
    for (char16_t unit : units) {
        bytes.push_back(uint8_t(unit & 0xFF));
        bytes.push_back(uint8_t(unit >> 8));
    }
    return bytes;
}

class ScratchKey {
public:
    explicit ScratchKey(std::string const& name)
        : m_path("Software\\Chimewell tests\\" + name)
    {
        (void)RegDeleteTreeW(HKEY_CURRENT_USER, platform::windows::to_wide(m_path).c_str());
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, platform::windows::to_wide(m_path).c_str(), 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &m_key, nullptr),
            ERROR_SUCCESS);
    }
    ~ScratchKey()
    {
        RegCloseKey(m_key);
        if (!m_keep)
            (void)RegDeleteTreeW(HKEY_CURRENT_USER, platform::windows::to_wide(m_path).c_str());
    }
    // Leaves the key in place for an enclosing scratch key to remove.
    void keep() { m_keep = true; }
    ScratchKey(ScratchKey const&) = delete;
    ScratchKey& operator=(ScratchKey const&) = delete;

    HKEY key() const { return m_key; }
    std::string const& path() const { return m_path; }

    void set_raw(std::string const& name, DWORD type, std::vector<uint8_t> const& bytes) const
    {
        EXPECT_EQ(
            RegSetValueExW(m_key, platform::windows::to_wide(name).c_str(), 0, type, bytes.data(), DWORD(bytes.size())),
            ERROR_SUCCESS);
    }
    void set_string(std::string const& name, std::string const& text) const
    {
        auto wide = platform::windows::to_wide(text);
        set_raw(name, REG_SZ,
            std::vector<uint8_t>(reinterpret_cast<uint8_t const*>(wide.c_str()),
                reinterpret_cast<uint8_t const*>(wide.c_str() + wide.size() + 1)));
    }

private:
    std::string m_path;
    HKEY m_key { nullptr };
    bool m_keep { false };
};

}
