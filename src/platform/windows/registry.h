#pragma once
// The registry calls the Windows adapters need: open a subkey, read a value's raw bytes and type,
// read a value as text, release a key. They keep no state; failures come back as the system's error
// code (or ERROR_BAD_FILE_TYPE for a value of the wrong type) and are never written anywhere.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace chimewell::platform::registry {

// The system error code of the call that failed.
struct RegistryError {
    LSTATUS code { ERROR_SUCCESS };
};

template<typename T>
class RegistryResult {
public:
    RegistryResult(T value)
        : m_data(std::in_place_index<0>, std::move(value))
    {
    }
    RegistryResult(RegistryError error)
        : m_data(std::in_place_index<1>, error)
    {
    }
    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(m_data); }
    T const& value() const { return std::get<0>(m_data); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    LSTATUS error_code() const { return ok() ? ERROR_SUCCESS : std::get<1>(m_data).code; }

private:
    std::variant<T, RegistryError> m_data;
};

struct RawValue {
    std::vector<uint8_t> bytes;
    DWORD type { REG_NONE };
};

// True for HKEY_CLASSES_ROOT and every predefined handle above it: those are roots and are never closed.
bool is_predefined_root(HKEY key);

RegistryResult<HKEY> open_subkey(HKEY root, std::string_view path, REGSAM access);
RegistryResult<RawValue> read_raw_value(HKEY key, std::string_view name);
RegistryResult<std::string> read_string_value(HKEY key, std::string_view name);
void release_key(RegistryResult<HKEY> key);

// The value's bytes as text: little-endian UTF-16 (an odd last byte ignored) to UTF-8 with every
// unpaired surrogate as U+FFFD; trailing NULs removed; for REG_MULTI_SZ the remaining NULs become
// line feeds.
std::string text_of_value(std::vector<uint8_t> const& bytes, DWORD type);

// UTF-8 to UTF-16 and back, as the wide-character calls want them. Invalid UTF-8 and unpaired
// surrogates become U+FFFD.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The system's message text for an error code, without the trailing line break.
std::string system_error_text(DWORD code);

// The full path of `file` in the system folder (…\System32), for starting Windows' own programs by
// full path only; none when the system folder cannot be had.
std::optional<std::wstring> system_program(std::wstring_view file);

// Closes an open key when it leaves scope (predefined roots are left alone).
class KeyHolder {
public:
    explicit KeyHolder(HKEY key)
        : m_key(key)
    {
    }
    ~KeyHolder() { release_key(RegistryResult<HKEY>(m_key)); }
    KeyHolder(KeyHolder const&) = delete;
    KeyHolder& operator=(KeyHolder const&) = delete;
    HKEY get() const { return m_key; }

private:
    HKEY m_key;
};

}
