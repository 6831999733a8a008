#pragma once
// The tray icon as the core sees it: one icon with an id, an RGBA image, a tooltip, a context menu
// of items with ids, and click events that carry the icon's rectangle. The shell implements it
// (StatusNotifierItem or XEmbed on Linux, the notification area on Windows); tests use
// tests/support/fake_shell.h.

#include "desktop/window.h"
#include "lib/result.h"
#include "lib/rgba_image.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace chimewell {

enum class TrayMouseButton { Left, Right, Middle };
enum class TrayButtonState { Down, Up };

enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
    TrayIconEventKind kind { TrayIconEventKind::Click };
    TrayMouseButton button { TrayMouseButton::Left };
    TrayButtonState button_state { TrayButtonState::Up };
    // Physical pixels of the virtual screen. A StatusNotifierItem host reports only the click
    // point (a rectangle of size 0 × 0); an XEmbed host reports the icon's geometry.
    PhysicalRect rect;
};

struct TrayMenuItem {
    std::string id; // empty for a separator
    std::string text;
    bool separator { false };
    bool enabled { true };
    bool operator==(TrayMenuItem const&) const = default;
};

struct TrayMenuEvent {
    std::string id;
};

struct TrayIconSettings {
    std::string id;
    RgbaImage image;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click { false };
    // The handlers run on the main thread.
    std::function<void(TrayMenuEvent const&)> on_menu_event;
    std::function<void(TrayIconEvent const&)> on_icon_event;
    // The tray host reported the icon's rectangle (physical pixels) for the first time or changed it:
    // an XEmbed host once it has embedded and placed the icon. A StatusNotifierItem host never does.
    std::function<void(PhysicalRect const&)> on_rect_changed;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual std::string id() const = 0;
    // May be called from any thread; the shell carries the change to the main thread.
    virtual Result<void> set_image(RgbaImage image) = 0;
    // The icon's rectangle in physical pixels, when the tray host tells it.
    virtual std::optional<PhysicalRect> rect() const = 0;
};

using TrayIconPtr = std::shared_ptr<TrayIcon>;

}
