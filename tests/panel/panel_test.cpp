#include "panel/panel.h"

#include "app/command_bodies.h"
#include "app/ports.h"
#include "commands/commands.h"
#include "support/fake_clock.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

namespace chimewell {
namespace {

using namespace std::chrono_literals;

Monitor monitor(PhysicalRect rect, PhysicalRect work_area, double scale)
{
    return Monitor { "m", rect, work_area, scale };
}

PhysicalRect rect(int32_t x, int32_t y, uint32_t w, uint32_t h) { return PhysicalRect { { x, y }, { w, h } }; }

Monitor const FULL_HD = monitor(rect(0, 0, 1920, 1080), rect(0, 0, 1920, 1040), 1.0);

TEST(PanelPlacementTest, Cases)
{
    struct Case {
        char const* name;
        std::optional<Monitor> monitor;
        std::optional<TrayRect> anchor;
        double height;
        LogicalSize size;
        std::optional<PhysicalPosition> position;
    };
    Monitor const hidpi = monitor(rect(0, 0, 2880, 1620), rect(0, 0, 2880, 1560), 1.5);
    Monitor const top_bar = monitor(rect(0, 0, 1920, 1080), rect(0, 40, 1920, 1040), 1.0);
    Monitor const left_of_primary = monitor(rect(-1920, 0, 1920, 1080), rect(-1920, 0, 1920, 1040), 1.0);
    Monitor const no_strut = monitor(rect(0, 0, 1920, 1080), rect(0, 0, 1920, 1080), 1.0);
    Case const cases[] = {
        { "bottom taskbar", FULL_HD, TrayRect { 1700, 1045, 24, 30 }, 480, { 380, 480 },
            PhysicalPosition { 1522, 548 } },
        // m = 18, w = 570, ph = 720: top = 1560 − 720 − 18, left = 2568 − 285.
        { "bottom taskbar at 1.5", hidpi, TrayRect { 2550, 1567, 36, 45 }, 480, { 380, 480 },
            PhysicalPosition { 2283, 822 } },
        { "top taskbar", top_bar, TrayRect { 1700, 5, 24, 30 }, 480, { 380, 480 }, PhysicalPosition { 1522, 52 } },
        { "icon at the right edge", FULL_HD, TrayRect { 1900, 1045, 20, 30 }, 480, { 380, 480 },
            PhysicalPosition { 1528, 548 } },
        { "icon at the left edge", FULL_HD, TrayRect { 2, 1045, 20, 30 }, 480, { 380, 480 },
            PhysicalPosition { 12, 548 } },
        { "height clamped to the work area", FULL_HD, TrayRect { 1700, 1045, 24, 30 }, 2000, { 380, 1016 },
            PhysicalPosition { 1522, 12 } },
        { "no anchor: bottom-right corner", FULL_HD, std::nullopt, 480, { 380, 480 }, PhysicalPosition { 1528, 548 } },
        { "monitor left of the primary", left_of_primary, TrayRect { -300, 1045, 24, 30 }, 480, { 380, 480 },
            PhysicalPosition { -478, 548 } },
        // The icon lies inside the work area, so the panel also ends one margin above it.
        { "work area narrower than the panel: left margin wins",
            monitor(rect(0, 0, 300, 600), rect(0, 0, 300, 600), 1.0), TrayRect { 150, 580, 10, 10 }, 480, { 380, 480 },
            PhysicalPosition { 12, 88 } },
        // 100 × 1.25 = 125 physical; 1000 − 125 − 15 = 860; left = 990.5 − 237.5 = 753.
        { "fractional scale", monitor(rect(0, 0, 1600, 1000), rect(0, 0, 1600, 1000), 1.25),
            TrayRect { 980.5, 990, 20, 10 }, 100, { 380, 100 }, PhysicalPosition { 753, 860 } },
        { "halves round away from zero", FULL_HD, TrayRect { 1000, 1045, 1, 30 }, 480.5, { 380, 480.5 },
            PhysicalPosition { 811, 548 } },
        { "no monitor: size only", std::nullopt, TrayRect { 1700, 1045, 24, 30 }, 480, { 380, 480 }, std::nullopt },
        { "no anchor, a bar at the top: top-right corner", top_bar, std::nullopt, 480, { 380, 480 },
            PhysicalPosition { 1528, 52 } },
        { "no anchor, no bar: bottom-right corner", no_strut, std::nullopt, 480, { 380, 480 },
            PhysicalPosition { 1528, 588 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto placement = compute_panel_placement(c.monitor, c.anchor, c.height);
        EXPECT_DOUBLE_EQ(placement.size.width, c.size.width);
        EXPECT_DOUBLE_EQ(placement.size.height, c.size.height);
        EXPECT_EQ(placement.position, c.position);
    }
}

// A tray host that reserves no room for itself (a dock without a strut) leaves its icon inside the
// work area: the panel goes next to the icon, never over it.
TEST(PanelPlacementTest, TheIconInsideTheWorkAreaStaysUncovered)
{
    struct Case {
        char const* name;
        Monitor monitor;
        TrayRect anchor;
        double height;
        double logical_height;
        PhysicalPosition position;
    };
    Monitor const whole = monitor(rect(0, 0, 1920, 1080), rect(0, 0, 1920, 1080), 1.0);
    Monitor const whole_at_2 = monitor(rect(0, 0, 3840, 2160), rect(0, 0, 3840, 2160), 2.0);
    Monitor const second = monitor(rect(1920, 0, 1280, 1024), rect(1920, 0, 1280, 1024), 1.0);
    Case const cases[] = {
        // Below the bar: 30 + 12.
        { "bar at the top", whole, TrayRect { 1888, 0, 32, 30 }, 480, 480, { 1528, 42 } },
        { "bar at the top, short panel", whole, TrayRect { 1888, 0, 32, 30 }, 300, 300, { 1528, 42 } },
        // Shortened to what is left below the bar: 1080 − 12 − 42.
        { "bar at the top, tall panel", whole, TrayRect { 1888, 0, 32, 30 }, 2000, 1026, { 1528, 42 } },
        { "bar at the top at scale 2", whole_at_2, TrayRect { 3776, 0, 64, 60 }, 480, 480, { 3056, 84 } },
        { "bar at the top of the second monitor", second, TrayRect { 3168, 0, 32, 30 }, 300, 300, { 2808, 42 } },
        // Above the bar: 1050 − 12 − 480.
        { "bar at the bottom", whole, TrayRect { 1700, 1050, 24, 30 }, 480, 480, { 1522, 558 } },
        { "bar at the bottom, tall panel", whole, TrayRect { 1700, 1050, 24, 30 }, 2000, 1026, { 1522, 12 } },
        // A bar along a side edge: below the icon in its upper half (1080 − 12 − 542 left), above it
        // in its lower half.
        { "bar at the left edge", whole, TrayRect { 0, 500, 30, 30 }, 600, 526, { 12, 542 } },
        { "bar at the right edge, lower half", whole, TrayRect { 1890, 700, 30, 30 }, 480, 480, { 1528, 208 } },
        // The panel would not reach the icon: placed as usual.
        { "bar at the left edge, short panel", whole, TrayRect { 0, 500, 30, 30 }, 300, 300, { 12, 12 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto placement = compute_panel_placement(c.monitor, c.anchor, c.height);
        EXPECT_DOUBLE_EQ(placement.size.width, 380);
        EXPECT_DOUBLE_EQ(placement.size.height, c.logical_height);
        ASSERT_TRUE(placement.position);
        EXPECT_EQ(*placement.position, c.position);
        double const s = c.monitor.scale_factor;
        double const left = placement.position->x, top = placement.position->y;
        double const right = left + 380 * s, bottom = top + c.logical_height * s;
        bool const covers = left < c.anchor.x + c.anchor.width && c.anchor.x < right
            && top < c.anchor.y + c.anchor.height && c.anchor.y < bottom;
        EXPECT_FALSE(covers);
        auto const& work = c.monitor.work_area;
        EXPECT_GE(top, work.position.y + 12 * s);
        EXPECT_LE(bottom, work.position.y + double(work.size.height) - 12 * s);
    }
}

TEST(PanelPlacementTest, PixelConversions)
{
    constexpr auto max = std::numeric_limits<int32_t>::max();
    constexpr auto min = std::numeric_limits<int32_t>::min();
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int32_t rounded;
        int32_t truncated;
    };
    Case const cases[] = {
        { 2.5, 3, 2 },
        { -2.5, -3, -2 },
        { 1.4999, 1, 1 },
        { -0.6, -1, 0 },
        { 547.5, 548, 547 },
        { nan, 0, 0 },
        { 1e12, max, max },
        { -1e12, min, min },
        { inf, max, max },
        { -inf, min, min },
        { 2147483647.4, max, max },
        { -2147483648.6, min, min },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(round_to_i32(c.value), c.rounded);
        EXPECT_EQ(truncate_to_i32(c.value), c.truncated);
    }
}

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake.shell->m_monitors = { FULL_HD };
        fake.shell->m_primary = FULL_HD;
        fake.app.manage(std::make_shared<PanelState>(clock));
        WindowSettings settings;
        settings.label = "panel";
        settings.visible = false;
        panel = fake.shell->add_window(settings);
        panel->on_window_event([this](WindowEvent& event) { on_panel_window_event(fake.app, event); });
    }

    std::vector<std::string> event_names() const
    {
        std::vector<std::string> names;
        for (auto const& e : fake.shell->events()) {
            EXPECT_EQ(e.target, "panel");
            EXPECT_TRUE(e.payload.is_null());
            names.push_back(e.event);
        }
        return names;
    }

    static TrayIconEvent left_up(PhysicalRect r)
    {
        return TrayIconEvent { TrayIconEventKind::Click, TrayMouseButton::Left, TrayButtonState::Up, r };
    }

    PanelState& state() { return fake.app.state<PanelState>(); }

    testing::FakeClock clock;
    testing::FakeApp fake;
    std::shared_ptr<testing::FakeWindow> panel;
    testing::LogCapture log;
};

TEST_F(PanelTest, ShowWithoutAnchorUsesTheTrayIconOnce)
{
    TrayIconSettings tray;
    tray.id = "main";
    fake.shell->m_tray_rect = rect(1700, 1045, 24, 30);
    ASSERT_TRUE(fake.shell->create_tray_icon(tray).ok());

    show_panel(fake.app, std::nullopt);
    EXPECT_TRUE(panel->m_visible);
    EXPECT_TRUE(panel->m_focused);
    EXPECT_EQ(panel->m_position, (PhysicalPosition { 1522, 548 }));
    EXPECT_EQ(state().anchor, (TrayRect { 1700, 1045, 24, 30 }));
    EXPECT_EQ(event_names(), std::vector<std::string> { "panel-shown" });
    EXPECT_EQ(log.out(), std::vector<std::string> { "🔔 Panel shown" });

    // The stored anchor sticks even when the icon later reports another place.
    fake.shell->fake_tray("main")->m_rect = rect(10, 1045, 24, 30);
    show_panel(fake.app, std::nullopt);
    EXPECT_EQ(panel->m_position, (PhysicalPosition { 1522, 548 }));
    EXPECT_EQ(event_names(), (std::vector<std::string> { "panel-shown", "panel-shown" }));
}

TEST_F(PanelTest, ShowWithoutAnyRectangleGoesToThePrimaryCorner)
{
    show_panel(fake.app, std::nullopt);
    EXPECT_EQ(panel->m_position, (PhysicalPosition { 1528, 548 }));
    EXPECT_FALSE(state().anchor.has_value());
}

TEST_F(PanelTest, AnOpenPanelMovesToTheIconOnceTheTrayHostPlacesIt)
{
    // Shown before the host reported the icon: the bottom-right corner.
    show_panel(fake.app, std::nullopt);
    EXPECT_EQ(panel->m_position, (PhysicalPosition { 1528, 548 }));

    on_tray_icon_rect(fake.app, rect(1888, 1045, 32, 30));
    EXPECT_EQ(state().anchor, (TrayRect { 1888, 1045, 32, 30 }));
    EXPECT_EQ(panel->m_position, (PhysicalPosition { 1528, 548 }));
    // The host moves its bar to the top; the page asked for 300 pixels meanwhile.
    resize_panel(fake.app, 300);
    fake.shell->m_monitors = { monitor(rect(0, 0, 1920, 1080), rect(0, 40, 1920, 1040), 1.0) };
    on_tray_icon_rect(fake.app, rect(1888, 5, 32, 30));
    EXPECT_EQ(panel->m_position, (PhysicalPosition { 1528, 52 }));
    EXPECT_DOUBLE_EQ(panel->m_logical_size.height, 300);
    EXPECT_TRUE(panel->m_visible);
    EXPECT_EQ(event_names(), std::vector<std::string> { "panel-shown" });

    // A hidden panel only learns the place; it opens there next time.
    hide_panel_window(fake.app);
    on_tray_icon_rect(fake.app, rect(1500, 5, 32, 30));
    EXPECT_EQ(panel->m_position, (PhysicalPosition { 1528, 52 }));
    EXPECT_FALSE(panel->m_visible);
    show_panel(fake.app, std::nullopt);
    EXPECT_EQ(panel->m_position, (PhysicalPosition { 1326, 52 }));
}

TEST_F(PanelTest, PointOnNoMonitorFallsBackToThePrimary)
{
    show_panel(fake.app, TrayRect { 5000, 5000, 24, 30 });
    // Primary work area, but still centred on the (clamped) icon position.
    EXPECT_EQ(panel->m_position, (PhysicalPosition { 1528, 548 }));
}

TEST_F(PanelTest, NoMonitorAtAllOnlySizes)
{
    fake.shell->m_monitors.clear();
    fake.shell->m_primary.reset();
    panel->m_position = { 7, 9 };
    show_panel(fake.app, TrayRect { 1700, 1045, 24, 30 });
    EXPECT_EQ(panel->m_position, (PhysicalPosition { 7, 9 }));
    EXPECT_DOUBLE_EQ(panel->m_logical_size.width, 380);
    EXPECT_DOUBLE_EQ(panel->m_logical_size.height, 480);
    EXPECT_TRUE(panel->m_visible);
}

TEST_F(PanelTest, LeftClickTogglesAndTheReshowGuardIgnoresTheClosingClick)
{
    auto const icon = rect(1700, 1045, 24, 30);
    on_tray_icon_event(fake.app, left_up(icon));
    EXPECT_TRUE(panel->m_visible);
    EXPECT_EQ(panel->m_position, (PhysicalPosition { 1522, 548 }));

    // Clicking the icon takes the focus first: the panel hides, then the click arrives.
    panel->deliver(WindowEventKind::Unfocused);
    EXPECT_FALSE(panel->m_visible);
    clock.advance(299ms);
    on_tray_icon_event(fake.app, left_up(icon));
    EXPECT_FALSE(panel->m_visible);

    clock.advance(1ms);
    on_tray_icon_event(fake.app, left_up(rect(1500, 1045, 24, 30)));
    EXPECT_TRUE(panel->m_visible);
    EXPECT_EQ(state().anchor, (TrayRect { 1500, 1045, 24, 30 }));

    // A click while visible hides at once, whatever the guard.
    on_tray_icon_event(fake.app, left_up(icon));
    EXPECT_FALSE(panel->m_visible);
    EXPECT_EQ(
        event_names(), (std::vector<std::string> { "panel-shown", "panel-hidden", "panel-shown", "panel-hidden" }));
}

TEST_F(PanelTest, OnlyTheLeftButtonsReleaseCounts)
{
    auto const r = rect(1700, 1045, 24, 30);
    TrayIconEvent const ignored[] = {
        { TrayIconEventKind::Click, TrayMouseButton::Right, TrayButtonState::Up, r },
        { TrayIconEventKind::Click, TrayMouseButton::Middle, TrayButtonState::Up, r },
        { TrayIconEventKind::Click, TrayMouseButton::Left, TrayButtonState::Down, r },
        { TrayIconEventKind::DoubleClick, TrayMouseButton::Left, TrayButtonState::Up, r },
        { TrayIconEventKind::Enter, TrayMouseButton::Left, TrayButtonState::Up, r },
        { TrayIconEventKind::Move, TrayMouseButton::Left, TrayButtonState::Up, r },
        { TrayIconEventKind::Leave, TrayMouseButton::Left, TrayButtonState::Up, r },
    };
    for (auto const& event : ignored)
        on_tray_icon_event(fake.app, event);
    EXPECT_FALSE(panel->m_visible);
    EXPECT_TRUE(fake.shell->events().empty());
}

TEST_F(PanelTest, PinReasonsKeepThePanelOpenOnFocusLoss)
{
    show_panel(fake.app, std::nullopt);
    set_panel_pinned(fake.app, true, "google");
    set_panel_pinned(fake.app, true, "google");
    set_panel_pinned(fake.app, true, "microsoft");
    panel->deliver(WindowEventKind::Unfocused);
    EXPECT_TRUE(panel->m_visible);

    set_panel_pinned(fake.app, false, "google");
    set_panel_pinned(fake.app, false, "absent");
    panel->deliver(WindowEventKind::Unfocused);
    EXPECT_TRUE(panel->m_visible);

    // A click still hides a pinned panel: it is visible.
    on_tray_icon_event(fake.app, left_up(rect(1700, 1045, 24, 30)));
    EXPECT_FALSE(panel->m_visible);

    show_panel(fake.app, std::nullopt);
    set_panel_pinned(fake.app, false, "microsoft");
    panel->deliver(WindowEventKind::Unfocused);
    EXPECT_FALSE(panel->m_visible);
}

TEST_F(PanelTest, CloseRequestHides)
{
    show_panel(fake.app, std::nullopt);
    EXPECT_TRUE(panel->deliver(WindowEventKind::CloseRequested));
    EXPECT_FALSE(panel->m_visible);
    EXPECT_FALSE(panel->m_destroyed);
    EXPECT_EQ(state().hidden_at, clock.monotonic_now());
    EXPECT_EQ(event_names(), (std::vector<std::string> { "panel-shown", "panel-hidden" }));
}

TEST_F(PanelTest, HidingAHiddenPanelDoesNothing)
{
    hide_panel_window(fake.app);
    panel->deliver(WindowEventKind::Unfocused);
    EXPECT_TRUE(fake.shell->events().empty());
    EXPECT_FALSE(state().hidden_at.has_value());
}

TEST_F(PanelTest, SecondInstanceShowsThePanel)
{
    on_second_instance(fake.app, { "chimewell", "--autostart" }, "/tmp");
    EXPECT_TRUE(panel->m_visible);
    EXPECT_EQ(event_names(), std::vector<std::string> { "panel-shown" });
}

class PanelCommandsTest : public PanelTest {
protected:
    Json call(std::string command, Json args)
    {
        CommandRouter router(fake.app);
        register_command_bodies(router, Ports {});
        std::promise<std::pair<bool, Json>> answer;
        auto responder = std::make_shared<Responder>([&](bool ok, Json value) {
            answer.set_value({ ok, std::move(value) });
        });
        EXPECT_TRUE(
            router.invoke_handler(Invocation { std::move(command), std::move(args), false, "panel", responder }));
        auto [ok, value] = answer.get_future().get();
        EXPECT_TRUE(ok) << value.dump();
        return value;
    }
};

TEST_F(PanelCommandsTest, ResizeSizesAHiddenPanelWithoutShowingIt)
{
    EXPECT_TRUE(call("resize_panel", { { "height", 2000 } }).is_null());
    EXPECT_FALSE(panel->m_visible);
    EXPECT_DOUBLE_EQ(panel->m_logical_size.height, 1016);
    EXPECT_EQ(panel->m_position, (PhysicalPosition { 1528, 12 }));
    EXPECT_EQ(state().panel_height, 2000.0);

    // The next showing keeps the height the page asked for.
    call("resize_panel", { { "height", 520.5 } });
    show_panel(fake.app, std::nullopt);
    EXPECT_DOUBLE_EQ(panel->m_logical_size.height, 520.5);
}

TEST_F(PanelCommandsTest, PinAndHideThroughTheRouter)
{
    show_panel(fake.app, std::nullopt);
    EXPECT_TRUE(call("set_panel_pinned", { { "pinned", true }, { "reason", "google" } }).is_null());
    EXPECT_EQ(state().pin_reasons, std::set<std::string> { "google" });
    EXPECT_TRUE(call("hide_panel", Json::object()).is_null());
    EXPECT_FALSE(panel->m_visible);
}

TEST_F(PanelCommandsTest, WithoutAPanelWindowTheCommandsStillRecord)
{
    panel->m_destroyed = true;
    EXPECT_TRUE(call("resize_panel", { { "height", 300 } }).is_null());
    EXPECT_TRUE(call("set_panel_pinned", { { "pinned", true }, { "reason", "microsoft" } }).is_null());
    EXPECT_TRUE(call("hide_panel", Json::object()).is_null());
    EXPECT_EQ(state().panel_height, 300.0);
    EXPECT_EQ(state().pin_reasons, std::set<std::string> { "microsoft" });
    show_panel(fake.app, std::nullopt);
    EXPECT_TRUE(fake.shell->events().empty());
}

}
}
