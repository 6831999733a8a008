#include "platform/windows/registry.h"

#include "lib/utf8_text.h"

namespace chimewell::platform::registry {

namespace {

constexpr DWORD FIRST_BUFFER_SIZE = 2048;
constexpr DWORD HIGHEST_KNOWN_TYPE = REG_QWORD; // 11

void append_utf8(std::string& out, uint32_t code_point)
{
    if (code_point < 0x80) {
        out.push_back(char(code_point));
    } else if (code_point < 0x800) {
        out.push_back(char(0xC0 | (code_point >> 6)));
        out.push_back(char(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(char(0xE0 | (code_point >> 12)));
        out.push_back(char(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (code_point >> 18)));
        out.push_back(char(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code_point & 0x3F)));
    }
}

std::string utf16_to_utf8(char16_t const* units, size_t count)
{
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (uint32_t(units[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

}

bool is_predefined_root(HKEY key)
{
    // The predefined handles are small negative numbers (0x80000000 and up, sign-extended).
    auto const value = static_cast<int64_t>(reinterpret_cast<intptr_t>(key));
    return value >= static_cast<int64_t>(reinterpret_cast<intptr_t>(HKEY_CLASSES_ROOT)) && value < 0;
}

std::wstring widen(std::string_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t code_point = next_utf8_code_point(text, i);
        if (code_point >= 0x10000) {
            code_point -= 0x10000;
            out.push_back(wchar_t(0xD800 + (code_point >> 10)));
            out.push_back(wchar_t(0xDC00 + (code_point & 0x3FF)));
        } else {
            out.push_back(wchar_t(code_point));
        }
    }
    return out;
}

std::string narrow(std::wstring_view text)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return utf16_to_utf8(reinterpret_cast<char16_t const*>(text.data()), text.size());
}

std::string system_error_text(DWORD code)
{
    wchar_t* buffer = nullptr;
    DWORD const length
        = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer)
        text = narrow(std::wstring_view(buffer, length));
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    if (text.empty())
        text = "error " + std::to_string(code);
    return text + " (os error " + std::to_string(code) + ")";
}

RegistryResult<HKEY> open_subkey(HKEY root, std::string_view path, REGSAM access)
{
    auto const wide = widen(path);
    HKEY key = nullptr;
    LSTATUS const status = RegOpenKeyExW(root, wide.c_str(), 0, access, &key);
    if (status != ERROR_SUCCESS)
        return RegistryError { status };
    return key;
}

RegistryResult<RawValue> read_raw_value(HKEY key, std::string_view name)
{
    auto const wide = widen(name);
    std::vector<uint8_t> buffer(FIRST_BUFFER_SIZE);
    DWORD size = FIRST_BUFFER_SIZE;
    DWORD type = REG_NONE;
    for (;;) {
        LSTATUS const status = RegQueryValueExW(key, wide.c_str(), nullptr, &type, buffer.data(), &size);
        if (status == ERROR_MORE_DATA) {
            // The value grew or was larger than the buffer: try again with the size it reported.
            if (buffer.size() < size)
                buffer.resize(size);
            size = DWORD(buffer.size());
            continue;
        }
        if (status != ERROR_SUCCESS)
            return RegistryError { status };
        break;
    }
    if (type > HIGHEST_KNOWN_TYPE)
        return RegistryError { ERROR_BAD_FILE_TYPE };
    buffer.resize(size);
    return RawValue { std::move(buffer), type };
}

std::string text_of_value(std::vector<uint8_t> const& bytes, DWORD type)
{
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    auto text = utf16_to_utf8(units.data(), units.size());
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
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
    auto raw = read_raw_value(key, name);
    if (!raw)
        return RegistryError { raw.error_code() };
    if (raw->type != REG_SZ && raw->type != REG_EXPAND_SZ && raw->type != REG_MULTI_SZ)
        return RegistryError { ERROR_BAD_FILE_TYPE };
    // Environment references in REG_EXPAND_SZ stay as stored.
    return text_of_value(raw->bytes, raw->type);
}

void release_key(RegistryResult<HKEY> key)
{
    if (key && key.value() && !is_predefined_root(key.value()))
        (void)RegCloseKey(key.value());
}

std::optional<std::wstring> system_program(std::wstring_view file)
{
    wchar_t folder[MAX_PATH] {};
    UINT const length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::nullopt;
    std::wstring path(folder, length);
    if (path.back() != L'\\')
        path += L'\\';
    return path + std::wstring(file);
}

}
