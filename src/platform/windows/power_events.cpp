// Resume and clock-change notices on Windows: a hidden top-level window of the class
// "ChimewellPowerWatcher" receives WM_POWERBROADCAST and WM_TIMECHANGE, which the system sends to
// every top-level window. The window is created and its messages pumped on the watcher's thread.
#include "platform/power_events.h"

#include "platform/windows/windows_ports.h"

#include <windows.h>

#include <atomic>

namespace chimewell {

namespace {

class PowerWatcherWindow final : public PowerEvents {
public:
    Watches open() override
    {
        // The thread id lets stop post WM_QUIT from another thread. The window's messages go to
        // the thread that created it, so open and run must run on the same thread.
        m_thread_id.store(GetCurrentThreadId());
        HINSTANCE module = GetModuleHandleW(nullptr);
        WNDCLASSW window_class {};
        window_class.style = 0;
        window_class.lpfnWndProc = &PowerWatcherWindow::window_procedure;
        window_class.hInstance = module;
        window_class.lpszClassName = platform::windows::POWER_WATCHER_CLASS;
        // The class stays registered for the life of the process; a second watcher finds it there.
        if (!RegisterClassW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return { false, { "RegisterClassW failed" } };
        m_window = CreateWindowExW(WS_EX_TOOLWINDOW, platform::windows::POWER_WATCHER_CLASS, L"Chimewell power watcher",
            WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, module, nullptr);
        if (!m_window)
            return { false, { "CreateWindowExW failed" } };
        // Stores this object in the window so the static procedure can find it. Messages that
        // arrive before this line find null and are not delivered.
        SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        return { true, {} };
    }

    void run(std::function<void(PowerEvent)> deliver) override
    {
        m_deliver = std::move(deliver);
        // If stop came before run, the loop is skipped.
        if (m_stopped.load())
            return;
        MSG message;
        // GetMessageW returns 0 on WM_QUIT and -1 on error; either ends the loop.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    void stop() override
    {
        m_stopped.store(true);
        // A thread id of 0 means open never ran, so there is no loop to end.
        if (auto thread = m_thread_id.load())
            PostThreadMessageW(thread, WM_QUIT, 0, 0);
    }

    HWND window() const { return m_window; }

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        auto* self = reinterpret_cast<PowerWatcherWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        switch (message) {
        case WM_TIMECHANGE:
            if (self && self->m_deliver)
                self->m_deliver(PowerEvent::TimeChange);
            return 0;
        case WM_POWERBROADCAST:
            // Only the two resume notices are delivered, but TRUE is returned for every power
            // broadcast.
            if ((wparam == PBT_APMRESUMESUSPEND || wparam == PBT_APMRESUMEAUTOMATIC) && self && self->m_deliver)
                self->m_deliver(PowerEvent::Resume);
            return TRUE;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
        }
    }

    HWND m_window { nullptr };
    std::atomic<DWORD> m_thread_id { 0 };
    std::atomic<bool> m_stopped { false };
    std::function<void(PowerEvent)> m_deliver;
};

}

std::shared_ptr<PowerEvents> make_power_events() { return std::make_shared<PowerWatcherWindow>(); }

}
