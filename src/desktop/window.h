#pragma once
// A window of the desktop shell, reached by its label ("panel", "overlay-1", ...).
// Every operation may be called from any thread; the shell carries it to the main thread.

#include "lib/geometry.h"
#include "lib/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace chimewell {

struct Monitor {
    std::string name;
    PhysicalRect rect; // the whole monitor, physical pixels
    PhysicalRect work_area; // the monitor less the taskbar or panels
    double scale_factor { 1.0 };
    bool operator==(Monitor const&) const = default;
};

enum class WindowEventKind {
    CloseRequested,
    Focused,
    Unfocused,
    Destroyed,
    // A window shown with its content (WindowSettings::show_with_content) is on the screen with its
    // page's content, once: the moment the user can first see its page. One that came on the screen
    // at the shell's bound without its content reports it when its page has drawn.
    Revealed,
    // The window's page is gone and is not loaded again: its web process ended too often in a row.
    // The window stays, empty, until its owner destroys it.
    PageFailed,
};

class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind)
        : m_kind(kind)
    {
    }
    WindowEventKind kind() const { return m_kind; }
    // Only meaningful for CloseRequested: the window stays open.
    void prevent_close() { m_close_prevented = true; }
    bool close_prevented() const { return m_close_prevented; }

private:
    WindowEventKind m_kind;
    bool m_close_prevented { false };
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

enum class BackdropEffect { None, Acrylic };

struct BackdropTint {
    uint8_t r { 0 }, g { 0 }, b { 0 }, a { 0 };
};

class Window {
public:
    virtual ~Window() = default;

    virtual std::string label() const = 0;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<bool> is_visible() const = 0;
    virtual Result<bool> is_focused() const = 0;

    virtual Result<void> set_size(LogicalSize size) = 0;
    virtual Result<void> set_physical_size(PhysicalSize size) = 0;
    virtual Result<void> set_position(PhysicalPosition position) = 0;
    virtual Result<PhysicalPosition> outer_position() const = 0;
    virtual Result<PhysicalSize> outer_size() const = 0;
    virtual Result<double> scale_factor() const = 0;
    virtual std::optional<Monitor> current_monitor() const = 0;

    virtual Result<void> set_skip_taskbar(bool skip) = 0;
    virtual Result<void> set_always_on_top(bool on_top) = 0;
    virtual Result<void> set_backdrop(BackdropEffect effect, std::optional<BackdropTint> tint) = 0;

    virtual Result<void> destroy() = 0;

    // Replaces the window's event handler; events arrive on the main thread.
    virtual void on_window_event(WindowEventHandler handler) = 0;
};

using WindowPtr = std::shared_ptr<Window>;

// Settings for creating a window; every size or position is either logical or physical as named.
struct WindowSettings {
    std::string label;
    std::string url; // e.g. "app://localhost/overlay.html"
    std::string title;
    std::optional<LogicalSize> logical_size;
    std::optional<PhysicalSize> physical_size;
    std::optional<PhysicalPosition> physical_position;
    bool visible { true };
    bool decorations { true };
    bool transparent { false };
    bool always_on_top { false };
    bool skip_taskbar { false };
    bool resizable { true };
    bool focused { true };
    bool shadow { true };
    // Covers a whole monitor for a short while. Where it is drawn opaque, its page draws without
    // accelerated compositing: a full-screen page's GL surfaces (in software on most machines) are
    // the heaviest part of it. Long-lived pages keep compositing, since without it an idle page wakes
    // its web process tens of times a second.
    bool full_screen { false };
    // The page is laid out and drawn out of sight first, and the window comes on the screen once
    // the page says that its first frame with content is drawn (or after a short bound), so that
    // the screen never shows the window's bare background. `show` returns once it is on the screen.
    bool show_with_content { false };
    bool operator==(WindowSettings const&) const = default;
};

}
