#pragma once
// What the shell's tests share: the loop pumped until a condition, the program's folder, an identifier
// of the test process and a notification area of our own.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

namespace chimewell::testing {

using namespace std::chrono_literals;

// Runs the loop's messages until `done` or the deadline; true when `done`.
inline bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds limit = 5000ms)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

inline std::filesystem::path program_folder()
{
    wchar_t path[MAX_PATH] {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

// An identifier of this test process: a program started beside the tests must not take it for
// its own running instance.
inline std::string test_identifier() { return "app.chimewell.shell-test-" + std::to_string(GetCurrentProcessId()); }

// Explorer's notification area as Wine's shell32 reaches it when the display driver has none (the
// null driver): a window of class Shell_TrayWnd that gets each Shell_NotifyIconW call as a
// WM_COPYDATA whose dwData is the NIM_ message. Only calls for `owner` are kept: other test
// processes of the same Wine server may find this window too.
class NotificationArea {
public:
    NotificationArea()
    {
        WNDCLASSW tray {};
        tray.lpfnWndProc = procedure;
        tray.hInstance = GetModuleHandleW(nullptr);
        tray.lpszClassName = L"Shell_TrayWnd";
        RegisterClassW(&tray);
        m_window = CreateWindowExW(
            0, L"Shell_TrayWnd", nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~NotificationArea() { DestroyWindow(m_window); }
    HWND owner { nullptr };
    std::vector<DWORD> calls;

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        auto* self = reinterpret_cast<NotificationArea*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_COPYDATA && self) {
            if (reinterpret_cast<HWND>(wparam) == self->owner)
                self->calls.push_back(static_cast<DWORD>(reinterpret_cast<COPYDATASTRUCT const*>(lparam)->dwData));
            return TRUE;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }
    HWND m_window { nullptr };
};

}
