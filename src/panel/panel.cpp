#include "panel/panel.h"

#include "commands/commands.h"
#include "lib/log.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace chimewell {

TrayRect tray_rect_from(PhysicalRect const& rect)
{
    return TrayRect { double(rect.position.x), double(rect.position.y), double(rect.size.width),
        double(rect.size.height) };
}

int32_t truncate_to_i32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

int32_t round_to_i32(double value)
{
    // std::round rounds halves away from zero.
    return truncate_to_i32(std::isnan(value) ? value : std::round(value));
}

namespace {

struct Box {
    double left, top, right, bottom;
    bool overlaps(Box const& other) const
    {
        return left < other.right && other.left < right && top < other.bottom && other.top < bottom;
    }
};

}

PanelPlacement compute_panel_placement(
    std::optional<Monitor> const& monitor, std::optional<TrayRect> anchor, double height)
{
    if (!monitor)
        return PanelPlacement { LogicalSize { PANEL_WIDTH, height }, std::nullopt };

    double const wx = monitor->work_area.position.x;
    double const wy = monitor->work_area.position.y;
    double const ww = monitor->work_area.size.width;
    double const wh = monitor->work_area.size.height;
    double const s = monitor->scale_factor;

    double const m = PANEL_MARGIN * s;
    double ph = std::min(height * s, wh - 2 * m);
    double cx = wx + ww;
    bool upper = false;
    if (anchor) {
        cx = anchor->x + anchor->width * 0.5;
        double const cy = anchor->y + anchor->height * 0.5;
        // An icon in the upper half of the work area means the taskbar is at the top.
        upper = wy + wh * 0.5 > cy;
    } else {
        // Without the icon's place, the desktop's panels are where the work area leaves more of the
        // monitor uncovered: a bar at the top keeps the tray, and so the panel, at the top.
        double const above = wy - monitor->rect.position.y;
        double const below = monitor->rect.position.y + double(monitor->rect.size.height) - (wy + wh);
        upper = above > below;
    }
    double top = upper ? wy + m : wy + wh - ph - m;
    double const w = PANEL_WIDTH * s;
    // Centred on the icon, then pushed inside the work area; the left margin wins when both can't.
    double left = std::max(std::min(cx - w * 0.5, wx + ww - w - m), wx + m);

    // A tray host that reserves no room for itself leaves its icon inside the work area, where the
    // panel would cover it: the panel then goes below (or above) the icon, shortened to fit.
    if (anchor) {
        Box const icon { anchor->x, anchor->y, anchor->x + std::max(anchor->width, 1.0),
            anchor->y + std::max(anchor->height, 1.0) };
        if (icon.overlaps(Box { left, top, left + w, top + ph })) {
            if (upper) {
                top = icon.bottom + m;
                ph = std::min(ph, wy + wh - m - top);
            } else {
                double const bottom = icon.top - m;
                ph = std::min(ph, bottom - (wy + m));
                top = bottom - ph;
            }
        }
    }
    return PanelPlacement { LogicalSize { PANEL_WIDTH, ph / s },
        PhysicalPosition { round_to_i32(left), round_to_i32(top) } };
}

void position_panel(App const& app, Window& window, std::optional<TrayRect> anchor, double height)
{
    std::optional<Monitor> monitor;
    if (anchor) {
        double const cx = anchor->x + anchor->width * 0.5;
        double const cy = anchor->y + anchor->height * 0.5;
        monitor = app.shell().monitor_from_point(truncate_to_i32(cx), truncate_to_i32(cy));
    }
    if (!monitor) {
        // Placing the panel is best effort: a failed query counts as no primary monitor.
        auto primary = app.shell().primary_monitor();
        if (primary)
            monitor = *primary;
    }

    auto const placement = compute_panel_placement(monitor, anchor, height);
    (void)window.set_size(placement.size);
    if (placement.position)
        (void)window.set_position(*placement.position);
}

void show_panel(App const& app, std::optional<TrayRect> anchor)
{
    auto window = app.get_window(PANEL_LABEL);
    if (!window)
        return;
    auto& state = app.state<PanelState>();

    std::optional<TrayRect> placed_at;
    double height = DEFAULT_PANEL_HEIGHT;
    bool need_tray_rect = false;
    {
        std::lock_guard lock(state.mutex);
        if (anchor)
            state.anchor = anchor;
        need_tray_rect = !state.anchor.has_value();
    }
    // The tray is asked outside the lock; the first showing without a click anchors at the icon.
    std::optional<TrayRect> icon_rect;
    if (need_tray_rect) {
        if (auto icon = app.shell().tray_by_id(TRAY_ICON_ID)) {
            if (auto rect = icon->rect())
                icon_rect = tray_rect_from(*rect);
        }
    }
    {
        std::lock_guard lock(state.mutex);
        if (!state.anchor)
            state.anchor = icon_rect;
        placed_at = state.anchor;
        height = state.panel_height.value_or(DEFAULT_PANEL_HEIGHT);
    }

    position_panel(app, *window, placed_at, height);
    (void)window->show();
    (void)window->set_focus();
    (void)emit_to_panel(app, "panel-shown");
    log::line("🔔 Panel shown");
}

void hide_panel_window(App const& app)
{
    auto window = app.get_window(PANEL_LABEL);
    if (!window)
        return;
    auto visible = window->is_visible();
    if (!visible || !*visible)
        return;
    (void)window->hide();
    auto& state = app.state<PanelState>();
    auto const now = state.clock.monotonic_now();
    {
        std::lock_guard lock(state.mutex);
        state.hidden_at = now;
    }
    (void)emit_to_panel(app, "panel-hidden");
}

void on_tray_icon_event(App const& app, TrayIconEvent const& event)
{
    if (event.kind != TrayIconEventKind::Click || event.button != TrayMouseButton::Left
        || event.button_state != TrayButtonState::Up)
        return;
    auto const rect = tray_rect_from(event.rect);

    auto window = app.get_window(PANEL_LABEL);
    if (!window)
        return;
    auto visible = window->is_visible();
    if (visible && *visible) {
        hide_panel_window(app);
        return;
    }

    // Focus loss hides the panel first, so a click within 300 ms is the same gesture that
    // closes it and must not open it again.
    auto& state = app.state<PanelState>();
    auto const now = state.clock.monotonic_now();
    {
        std::lock_guard lock(state.mutex);
        if (state.hidden_at && now - *state.hidden_at < std::chrono::milliseconds(RESHOW_GUARD_MS))
            return;
    }
    show_panel(app, rect);
}

void on_tray_icon_rect(App const& app, PhysicalRect const& rect)
{
    auto const anchor = tray_rect_from(rect);
    auto& state = app.state<PanelState>();
    double height = DEFAULT_PANEL_HEIGHT;
    {
        std::lock_guard lock(state.mutex);
        state.anchor = anchor;
        height = state.panel_height.value_or(DEFAULT_PANEL_HEIGHT);
    }
    // The first showing comes right after the icon is created, usually before the tray host has
    // placed it: a panel that is open then moves next to the icon.
    auto window = app.get_window(PANEL_LABEL);
    if (!window)
        return;
    auto visible = window->is_visible();
    if (visible && *visible)
        position_panel(app, *window, anchor, height);
}

void on_panel_window_event(App const& app, WindowEvent& event)
{
    switch (event.kind()) {
    case WindowEventKind::CloseRequested:
        // The panel lives for the whole run; closing it only hides it.
        event.prevent_close();
        hide_panel_window(app);
        break;
    case WindowEventKind::Unfocused: {
        auto& state = app.state<PanelState>();
        bool unpinned = false;
        {
            std::lock_guard lock(state.mutex);
            unpinned = state.pin_reasons.empty();
        }
        if (unpinned)
            hide_panel_window(app);
        break;
    }
    case WindowEventKind::PageFailed:
        // The program lives on with its tray icon; the panel's window stays, empty.
        log::error_line("❌ Panel page failed: its web process could not be kept running");
        break;
    case WindowEventKind::Focused:
    case WindowEventKind::Destroyed:
    case WindowEventKind::Revealed:
        break;
    }
}

void on_second_instance(App const& app, std::vector<std::string> const& args, std::string const& cwd)
{
    (void)args;
    (void)cwd;
    show_panel(app, std::nullopt);
}

void resize_panel(App const& app, double height)
{
    auto& state = app.state<PanelState>();
    std::optional<TrayRect> anchor;
    {
        std::lock_guard lock(state.mutex);
        state.panel_height = height;
        anchor = state.anchor;
    }
    if (auto window = app.get_window(PANEL_LABEL))
        position_panel(app, *window, anchor, height);
}

void set_panel_pinned(App const& app, bool pinned, std::string const& reason)
{
    auto& state = app.state<PanelState>();
    std::lock_guard lock(state.mutex);
    if (pinned)
        state.pin_reasons.insert(reason);
    else
        state.pin_reasons.erase(reason);
}

void hide_panel(App const& app) { hide_panel_window(app); }

void register_panel_commands(CommandRouter& router)
{
    router.set_body("resize_panel", [](CommandCall const& call) -> Result<Json> {
        resize_panel(call.app, call.args.float64("height"));
        return Json(nullptr);
    });
    router.set_body("set_panel_pinned", [](CommandCall const& call) -> Result<Json> {
        set_panel_pinned(call.app, call.args.boolean("pinned"), call.args.text("reason"));
        return Json(nullptr);
    });
    router.set_body("hide_panel", [](CommandCall const& call) -> Result<Json> {
        hide_panel(call.app);
        return Json(nullptr);
    });
}

}
