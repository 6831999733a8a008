#pragma once
// The registry calls the Windows adapters need: open a subkey, read a value's raw bytes and type,
// read a value as text, release a key. They keep no state; failures come back as the system's error
// code (or ERROR_BAD_FILE_TYPE for a value of the wrong type) and are never written anywhere.

#include "lib/result.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace chimewell::platform::registry {

// The system error code of the call that failed.
struct RegistryError {
    LSTATUS code { ERROR_SUCCESS };
};

template<typename T>
using RegistryResult = Result<T, RegistryError>;

// The system code of a registry call: ERROR_SUCCESS when it succeeded.
template<typename T>
LSTATUS status_of(RegistryResult<T> const& result)
{
    return result ? ERROR_SUCCESS : result.error().code;
}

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
