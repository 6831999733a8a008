#pragma once
// The one owner of a Windows kernel handle (a file, mutex, event, waitable timer, process or thread):
// CloseHandle is written only here. A handle is closed exactly once, when its owner goes or is reset;
// moving hands it over and leaves the other owner empty.
//
// Both null and INVALID_HANDLE_VALUE mean "no handle", because the calls disagree: CreateFileW fails
// with INVALID_HANDLE_VALUE, most others (CreateMutexW, CreateEventW, OpenEventW, …) with null.
// Either is kept as given, so `get()` still compares as the call documents, but is never closed and
// tests false. (INVALID_HANDLE_VALUE is also the current process's pseudo handle, which needs no
// closing either.) Handles that are not closed with CloseHandle — FindFirstFileW's, registry keys,
// windows — do not belong here.

#include <windows.h>

#include <utility>

namespace chimewell::platform::windows {

class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE adopted)
        : m_handle(adopted)
    {
    }
    OwnedHandle(OwnedHandle&& other) noexcept
        : m_handle(other.release())
    {
    }
    OwnedHandle& operator=(OwnedHandle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    OwnedHandle(OwnedHandle const&) = delete;
    OwnedHandle& operator=(OwnedHandle const&) = delete;
    ~OwnedHandle() { reset(); }

    HANDLE get() const { return m_handle; }
    explicit operator bool() const { return is_handle(m_handle); }

    // Hands the handle over to whoever closes it next; this owner is left empty.
    [[nodiscard]] HANDLE release() { return std::exchange(m_handle, nullptr); }

    // Closes what was held (if anything) and takes `adopted` instead.
    void reset(HANDLE adopted = nullptr)
    {
        if (HANDLE const old = std::exchange(m_handle, adopted); is_handle(old))
            (void)CloseHandle(old);
    }

private:
    static bool is_handle(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

    HANDLE m_handle { nullptr };
};

}
