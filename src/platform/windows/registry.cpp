/*
 * Opens registry keys and reads their values as raw bytes or as UTF-8 text. read_raw_value grows
 * its buffer until the value fits and rejects unknown types. read_string_value accepts the three
 * string types, whose UTF-16 bytes text_of_value decodes. A key from open_subkey is given back
 * through release_key, which leaves predefined roots open.
 */
#include "platform/windows/registry.h"

#include "platform/windows/wide_text.h"

namespace chimewell::platform::registry {

namespace {

constexpr DWORD FIRST_BUFFER_SIZE = 2048;
constexpr DWORD HIGHEST_KNOWN_TYPE = REG_QWORD; // 11

}

bool is_predefined_root(HKEY key)
{
    // The predefined handles are small negative numbers (0x80000000 and up, sign-extended).
    auto const value = static_cast<int64_t>(reinterpret_cast<intptr_t>(key));
    // Any handle from HKEY_CLASSES_ROOT up to -1 counts as a root.
    return value >= static_cast<int64_t>(reinterpret_cast<intptr_t>(HKEY_CLASSES_ROOT)) && value < 0;
}

RegistryResult<HKEY> open_subkey(HKEY root, std::string_view path, REGSAM access)
{
    auto const wide = windows::to_wide(path);
    HKEY key = nullptr;
    LSTATUS const status = RegOpenKeyExW(root, wide.c_str(), 0, access, &key);
    if (status != ERROR_SUCCESS)
        return RegistryError { status };
    return key;
}

RegistryResult<RawValue> read_raw_value(HKEY key, std::string_view name)
{
    auto const wide = windows::to_wide(name);
    std::vector<uint8_t> buffer(FIRST_BUFFER_SIZE);
    DWORD size = FIRST_BUFFER_SIZE;
    DWORD type = REG_NONE;
    for (;;) {
        LSTATUS const status = RegQueryValueExW(key, wide.c_str(), nullptr, &type, buffer.data(), &size);
        if (status == ERROR_MORE_DATA) {
            // The value grew or was larger than the buffer: try again with the size it reported.
            if (buffer.size() < size)
                buffer.resize(size);
            // The call overwrote size with the size it needs, so it is reset to the buffer's full
            // length before the retry.
            size = DWORD(buffer.size());
            continue;
        }
        if (status != ERROR_SUCCESS)
            return RegistryError { status };
        break;
    }
    // Types above REG_QWORD are refused as ERROR_BAD_FILE_TYPE.
    if (type > HIGHEST_KNOWN_TYPE)
        return RegistryError { ERROR_BAD_FILE_TYPE };
    buffer.resize(size);
    return RawValue { std::move(buffer), type };
}

std::string text_of_value(std::vector<uint8_t> const& bytes, DWORD type)
{
    // Pairs bytes as little-endian UTF-16 and drops an odd last byte: 41 00 gives L'A'.
    std::wstring units(bytes.size() / 2, L'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = wchar_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    auto text = windows::to_utf8(units);
    // Strips the terminators, so "a\0b\0\0" becomes "a\0b".
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    // The entries of a multi-string are joined by newlines: "a\0b" becomes "a\nb".
    if (type == REG_MULTI_SZ) {
        for (auto& c : text) {
            if (c == '\0')
                c = '\n';
        }
    }
    return text;
}

RegistryResult<std::string> read_string_value(HKEY key, std::string_view name)
{
    auto const raw = TRY(read_raw_value(key, name));
    if (raw.type != REG_SZ && raw.type != REG_EXPAND_SZ && raw.type != REG_MULTI_SZ)
        return RegistryError { ERROR_BAD_FILE_TYPE };
    // Environment references in REG_EXPAND_SZ stay as stored.
    return text_of_value(raw.bytes, raw.type);
}

void release_key(RegistryResult<HKEY> key)
{
    // Closes only a key that opened, is not null and is not a predefined root.
    if (key && key.value() && !is_predefined_root(key.value()))
        (void)RegCloseKey(key.value());
}

}
