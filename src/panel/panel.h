#pragma once
// The panel: the tray pop-up window labelled "panel". This module shows, places, sizes, hides and
// pins it, and holds the commands that the panel page uses for that.

#include "desktop/app.h"
#include "desktop/tray_icon.h"
#include "lib/clock.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace chimewell {

class CommandRouter;

inline constexpr std::string_view TRAY_ICON_ID = "main";
inline constexpr double PANEL_WIDTH = 380.0;
inline constexpr double DEFAULT_PANEL_HEIGHT = 480.0;
inline constexpr double PANEL_MARGIN = 12.0;
inline constexpr int64_t RESHOW_GUARD_MS = 300;

// The tray icon's rectangle in physical pixels of the virtual screen.
struct TrayRect {
    double x { 0 };
    double y { 0 };
    double width { 0 };
    double height { 0 };
    bool operator==(TrayRect const&) const = default;
};

TrayRect tray_rect_from(PhysicalRect const& rect);

// One per process. Every field is guarded by `mutex`; nobody holds it while a window is queried,
// moved, shown or hidden, or while an event is sent: each function copies what it needs first.
struct PanelState {
    explicit PanelState(Clock& monotonic = SystemClock::instance())
        : clock(monotonic)
    {
    }

    Clock& clock; // the monotonic clock of the reshow guard
    mutable std::mutex mutex;
    std::optional<TrayRect> anchor;
    std::optional<double> panel_height;
    std::optional<MonotonicInstant> hidden_at;
    std::set<std::string> pin_reasons;
};

// A coordinate for the system: truncated toward zero, saturated at the 32-bit limits, NaN as 0.
int32_t truncate_to_i32(double value);
// A pixel position: rounded to the nearest whole number with halves away from zero, then
// saturated at the 32-bit limits; NaN as 0.
int32_t round_to_i32(double value);

// What `position_panel` asks of the window, worked out from the monitor it found.
struct PanelPlacement {
    LogicalSize size;
    std::optional<PhysicalPosition> position; // none when no monitor was found
};
PanelPlacement compute_panel_placement(
    std::optional<Monitor> const& monitor, std::optional<TrayRect> anchor, double height);

// Anchors, sizes, places, shows and focuses the panel, then sends "panel-shown".
void show_panel(App const& app, std::optional<TrayRect> anchor);
// Sizes and places the panel next to the anchor (or the primary monitor's corner); does not show it.
void position_panel(App const& app, Window& window, std::optional<TrayRect> anchor, double height);
// Hides a visible panel, records when, and sends "panel-hidden".
void hide_panel_window(App const& app);

void on_tray_icon_event(App const& app, TrayIconEvent const& event);
// The tray host placed the icon (anew): the anchor follows it, and an open panel is placed again.
void on_tray_icon_rect(App const& app, PhysicalRect const& rect);
void on_panel_window_event(App const& app, WindowEvent& event);
void on_second_instance(App const& app, std::vector<std::string> const& args, std::string const& cwd);

// Command bodies.
void resize_panel(App const& app, double height);
void set_panel_pinned(App const& app, bool pinned, std::string const& reason);
void hide_panel(App const& app);

void register_panel_commands(CommandRouter& router);

}
