// The monitor of the foreground window: its full rectangle, taskbar area included.
#include "platform/foreground_monitor.h"

#include <windows.h>

namespace chimewell {

namespace {

class Win32ForegroundMonitor final : public ForegroundMonitor {
public:
    std::optional<PhysicalRect> foreground_monitor_rect() override
    {
        HWND window = GetForegroundWindow();
        if (!window)
            return std::nullopt;
        HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
        if (!monitor)
            return std::nullopt;
        MONITORINFO info {};
        info.cbSize = sizeof info;
        if (!GetMonitorInfoW(monitor, &info))
            return std::nullopt;
        RECT const& r = info.rcMonitor;
        return PhysicalRect { { r.left, r.top }, { uint32_t(r.right - r.left), uint32_t(r.bottom - r.top) } };
    }
};

}

std::shared_ptr<ForegroundMonitor> make_foreground_monitor() { return std::make_shared<Win32ForegroundMonitor>(); }

}
