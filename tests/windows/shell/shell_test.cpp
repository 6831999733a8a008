// The Windows shell with a fake web engine: real Win32 windows, message loop, tray callbacks and
// process hand-over under Wine; the page's side played by the fake.
#include "config/assets.h"
#include "overlay/overlays.h"
#include "panel/panel.h"
#include "platform/windows/wide_text.h"
#include "shell/windows/win_shell.h"
#include "shell/windows/win_tray.h"
#include "support/log_capture.h"
#include "windows/shell/fake_engine.h"
#include "windows/shell/shell_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>

namespace chimewell {
AssetTable const& embedded_assets();
}

namespace chimewell::testing {
namespace {

using namespace std::chrono_literals;
using platform::windows::to_utf8;
using platform::windows::to_wide;

constexpr char HANDOVER_VARIABLE[] = "CHIMEWELL_TEST_HANDOVER_ID";

// A window as the user meets it: shown (for the web engine too), how opaque it is when layered, whether
// clicks go through it to what is under it, and whether it has the keyboard.
struct Presence {
    bool shown { false };
    std::optional<int> alpha;
    bool click_through { false };
    bool foreground { false };
    bool operator==(Presence const&) const = default;
};

void PrintTo(Presence const& presence, std::ostream* out)
{
    *out << "{ shown " << presence.shown << ", alpha "
         << (presence.alpha ? std::to_string(*presence.alpha) : std::string("not layered")) << ", click-through "
         << presence.click_through << ", foreground " << presence.foreground << " }";
}

// Waiting for its page: drawn by the engine but unseen, untouchable and without the keyboard.
Presence const WAITING_UNSEEN { true, 0, true, false };
// On the screen as a window shown at once is.
Presence const ON_THE_SCREEN { true, std::nullopt, false, true };

// The warning of a window shown before its page drew its content.
std::vector<std::string> shown_early(LogCapture const& log)
{
    auto lines = log.out();
    std::erase_if(lines, [](std::string const& line) { return line.find("shown before") == std::string::npos; });
    return lines;
}

Presence presence_of(HWND window)
{
    Presence presence;
    presence.shown = IsWindowVisible(window) != FALSE;
    auto const style = GetWindowLongPtrW(window, GWL_EXSTYLE);
    BYTE alpha = 255;
    DWORD flags = 0;
    if ((style & WS_EX_LAYERED) && GetLayeredWindowAttributes(window, nullptr, &alpha, &flags))
        presence.alpha = (flags & LWA_ALPHA) ? alpha : 255;
    presence.click_through = (style & WS_EX_TRANSPARENT) != 0;
    presence.foreground = GetForegroundWindow() == window;
    return presence;
}

PhysicalRect rect_of(HWND window)
{
    RECT rect {};
    GetWindowRect(window, &rect);
    return PhysicalRect { { rect.left, rect.top },
        { static_cast<uint32_t>(rect.right - rect.left), static_cast<uint32_t>(rect.bottom - rect.top) } };
}

// Calls show() on a thread of its own, as the core's loops do, and tells when it has returned.
class ShowingThread {
public:
    explicit ShowingThread(WindowPtr window)
        : m_thread([this, window] {
            m_result = window->show();
            m_done = true;
        })
    {
    }
    ~ShowingThread() { m_thread.join(); }
    bool done() const { return m_done.load(); }
    Result<void> const& result() const { return m_result; }

private:
    std::atomic<bool> m_done { false };
    Result<void> m_result;
    std::thread m_thread;
};

struct Handover {
    std::vector<std::string> args;
    std::string cwd;
    int count { 0 };
};

class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        options.context = build_context(embedded_assets());
        options.context.config.identifier = test_identifier();
        options.single_instance = false;
        options.invoke_handler = [this](Invocation invocation) {
            if (invocation.command != "overlay_payload")
                return false;
            // The router answers from a worker thread; the reply must still reach the page.
            calls.push_back(invocation.window_label);
            std::thread([invocation] { invocation.responder->resolve(Json { { "echo", invocation.args } }); }).detach();
            return true;
        };
        options.on_second_instance = [this](App const&, std::vector<std::string> const& args, std::string const& cwd) {
            handover.args = args;
            handover.cwd = cwd;
            ++handover.count;
        };
        shell = std::make_shared<win::WinShell>(
            options, [] { return Result<std::unique_ptr<win::WebEngine>>(std::make_unique<FakeEngine>()); });
        auto started = shell->start();
        ASSERT_TRUE(started) << started.error_message();
        app.emplace(shell, std::make_shared<Runtime>());
        shell->set_app(*app);
        app->manage(std::make_shared<PanelState>());
    }

    FakeEngine& engine() { return static_cast<FakeEngine&>(*shell->engine()); }
    FakeView& view_of(std::string const& label)
    {
        auto window = std::static_pointer_cast<win::WinWindow>(shell->get_window(label));
        EXPECT_TRUE(window) << label;
        auto* view = window ? engine().view_of(window->handle()) : nullptr;
        EXPECT_TRUE(view) << label;
        return *view;
    }
    HWND handle_of(std::string const& label)
    {
        auto window = std::static_pointer_cast<win::WinWindow>(shell->get_window(label));
        return window ? window->handle() : nullptr;
    }
    std::optional<Monitor> primary()
    {
        auto monitor = shell->primary_monitor();
        EXPECT_TRUE(monitor) << monitor.error_message();
        return monitor ? *monitor : std::nullopt;
    }
    // Creates the configuration's windows and runs set-up, as the loop's first job does.
    void start_windows() { ASSERT_TRUE(win::start_shell(*shell, options)); }
    WindowPtr open_overlay(std::string const& label, Monitor const& monitor)
    {
        auto window = shell->create_window(overlay_window_settings(label));
        EXPECT_TRUE(window) << (window ? "" : window.error_message());
        if (!window)
            return nullptr;
        EXPECT_TRUE((*window)->set_position(monitor.rect.position));
        EXPECT_TRUE((*window)->set_physical_size(monitor.rect.size));
        EXPECT_TRUE((*window)->show());
        EXPECT_TRUE((*window)->set_focus());
        return *window;
    }
    // An overlay window over the primary monitor, not shown yet.
    WindowPtr place_overlay(std::string const& label)
    {
        auto window = shell->create_window(overlay_window_settings(label));
        EXPECT_TRUE(window) << (window ? "" : window.error_message());
        auto monitor = primary();
        if (!window || !monitor)
            return nullptr;
        EXPECT_TRUE((*window)->set_position(monitor->rect.position));
        EXPECT_TRUE((*window)->set_physical_size(monitor->rect.size));
        return *window;
    }
    // "overlay-1" placed as above, whose page answers only when the test plays it; the shell waits for
    // it at most `limit`.
    WindowPtr overlay_with_a_silent_page(std::chrono::milliseconds limit)
    {
        engine().scripts_wait_for_the_page = true;
        shell->set_show_with_content_limit(limit);
        return place_overlay("overlay-1");
    }
    // The tick's ask for a view made ahead for the next overlay, from a thread of its own as the tick
    // makes it; returns once the shell has acted on it.
    void ask_ahead_for_an_overlay()
    {
        std::thread([this] { prepare_overlay(*app); }).join();
        bool done = false;
        shell->run_on_main_later([&] { done = true; });
        ASSERT_TRUE(pump_until([&] { return done; }));
    }
    // The panel from the configuration and one overlay on the primary monitor, with their views.
    std::pair<FakeView*, FakeView*> panel_and_overlay()
    {
        start_windows();
        auto monitor = primary();
        EXPECT_TRUE(monitor);
        EXPECT_TRUE(monitor && open_overlay("overlay-1", *monitor));
        auto* panel = &view_of("panel");
        auto* overlay = &view_of("overlay-1");
        panel->posts.clear();
        overlay->posts.clear();
        return { panel, overlay };
    }

    ShellOptions options;
    std::shared_ptr<win::WinShell> shell;
    std::optional<App> app;
    std::vector<std::string> calls;
    Handover handover;
};

TEST_F(ShellFixture, ConfiguredPanelIsAFramelessTopmostToolWindowHiddenAtItsConfiguredSize)
{
    start_windows();
    auto const& config = options.context.config.windows.front();
    ASSERT_EQ(config.label, "panel");
    HWND panel = handle_of("panel");
    ASSERT_TRUE(panel);

    auto const style = GetWindowLongPtrW(panel, GWL_STYLE);
    auto const ex_style = GetWindowLongPtrW(panel, GWL_EXSTYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & WS_CAPTION) << "the panel has no frame";
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_FALSE(style & WS_VISIBLE) << "the panel starts hidden";
    EXPECT_TRUE(ex_style & WS_EX_TOPMOST);
    EXPECT_TRUE(ex_style & WS_EX_TOOLWINDOW) << "no taskbar button";
    EXPECT_TRUE(ex_style & WS_EX_NOREDIRECTIONBITMAP) << "transparent";
    EXPECT_NE(GetForegroundWindow(), panel) << "not focused on creation";

    double const scale = primary().value_or(Monitor {}).scale_factor;
    RECT rect {};
    GetWindowRect(panel, &rect);
    EXPECT_EQ(rect.right - rect.left, std::lround(config.width * scale));
    EXPECT_EQ(rect.bottom - rect.top, std::lround(config.height * scale));

    auto& view = view_of("panel");
    EXPECT_EQ(view.settings.url, "app://localhost/" + config.page);
    EXPECT_TRUE(view.settings.transparent);
    EXPECT_EQ(view.settings.scheme, "app");
    EXPECT_NE(view.settings.document_script.find("__CHIMEWELL__"), std::string::npos);
    EXPECT_NE(view.settings.document_script.find("\"panel\""), std::string::npos) << "the script knows its window";
}

TEST_F(ShellFixture, OverlayFillsItsMonitorFocusedAndOnTop)
{
    auto monitors = shell->available_monitors();
    ASSERT_FALSE(monitors.empty());
    auto main_monitor = primary();
    ASSERT_TRUE(main_monitor);
    EXPECT_GT(main_monitor->rect.size.width, 0u);
    EXPECT_GE(main_monitor->scale_factor, 1.0);
    EXPECT_TRUE(main_monitor->rect.size.height >= main_monitor->work_area.size.height);

    auto overlay = open_overlay("overlay-1", monitors.back());
    ASSERT_TRUE(overlay);
    HWND handle = handle_of("overlay-1");
    RECT rect {};
    GetWindowRect(handle, &rect);
    auto const& area = monitors.back().rect;
    EXPECT_EQ(rect.left, area.position.x);
    EXPECT_EQ(rect.top, area.position.y);
    EXPECT_EQ(rect.right - rect.left, static_cast<LONG>(area.size.width));
    EXPECT_EQ(rect.bottom - rect.top, static_cast<LONG>(area.size.height));
    EXPECT_TRUE(GetWindowLongPtrW(handle, GWL_STYLE) & WS_VISIBLE);
    EXPECT_FALSE(GetWindowLongPtrW(handle, GWL_STYLE) & WS_CAPTION);
    EXPECT_TRUE(GetWindowLongPtrW(handle, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_TRUE(*overlay->is_focused());
    EXPECT_EQ(overlay->current_monitor(), monitors.back());
    EXPECT_TRUE(pump_until([&] { return view_of("overlay-1").fits > 0; })) << "the view follows the window's size";

    // Wine's DWM offers no system backdrop: the tint goes behind the page and the caller hears why.
    auto backdrop = overlay->set_backdrop(BackdropEffect::Acrylic, BackdropTint { 10, 20, 30, 200 });
    auto const& window = static_cast<win::WinWindow&>(*overlay);
    if (window.backdrop() == "tint") {
        EXPECT_FALSE(backdrop);
        EXPECT_EQ(view_of("overlay-1").background, (std::vector<uint8_t> { 10, 20, 30, 200 }));
    } else {
        EXPECT_TRUE(backdrop);
        EXPECT_EQ(view_of("overlay-1").background, (std::vector<uint8_t> { 0, 0, 0, 0 }));
    }

    ASSERT_TRUE(overlay->destroy());
    EXPECT_FALSE(shell->get_window("overlay-1"));
    EXPECT_EQ(overlay->show().error_message(), "window destroyed");
}

TEST_F(ShellFixture, OverlayWaitsUnseenForItsPageThenComesOnTheScreenInPlace)
{
    engine().scripts_wait_for_the_page = true;
    LogCapture log;
    auto monitor = primary();
    ASSERT_TRUE(monitor);
    struct Case {
        char const* page;
        void (FakeView::*answers)();
    };
    int count = 0;
    for (auto const& [page, answers] : std::vector<Case> {
             { "marks its content", &FakeView::page_marks_content },
             // A reload or a crashed web process: the window shows rather than wait for the bound.
             { "goes away before it marks it", &FakeView::page_goes_away },
         }) {
        SCOPED_TRACE(page);
        auto label = "overlay-" + std::to_string(++count);
        auto window = place_overlay(label);
        ASSERT_TRUE(window);
        HWND handle = handle_of(label);
        // WebView2 draws only in a window that is shown and covers part of a monitor.
        EXPECT_EQ(presence_of(handle), WAITING_UNSEEN) << "shown for the engine to draw in, but unseen";
        EXPECT_EQ(rect_of(handle), monitor->rect) << "waits in its place";
        auto& view = view_of(label);
        ASSERT_EQ(view.scripts.size(), 1u) << "the shell asks the page for its content mark";
        EXPECT_NE(view.scripts.front().body.find("data-content-painted"), std::string::npos);

        {
            ShowingThread showing(window);
            pump_until([] { return false; }, 300ms);
            EXPECT_FALSE(showing.done()) << "show() returns once the window is on the screen";
            ASSERT_TRUE(window->set_focus());
            EXPECT_EQ(presence_of(handle), WAITING_UNSEEN) << "no keyboard for a window nobody sees";

            (view.*answers)();
            ASSERT_TRUE(pump_until([&] { return showing.done(); }));
            EXPECT_TRUE(showing.result()) << showing.result().error_message();
        }
        EXPECT_EQ(presence_of(handle), ON_THE_SCREEN);
        // The page learns that it is seen, from then on.
        ASSERT_EQ(view.scripts.size(), 1u);
        EXPECT_NE(view.scripts.front().body.find("data-revealed"), std::string::npos);
        EXPECT_EQ(rect_of(handle), monitor->rect);
        EXPECT_TRUE(GetWindowLongPtrW(handle, GWL_EXSTYLE) & WS_EX_TOPMOST);
        ASSERT_TRUE(window->destroy());
    }
    EXPECT_EQ(shown_early(log), std::vector<std::string> {});
}

TEST_F(ShellFixture, OverlayWhosePageNeverMarksItsContentIsShownAtTheBoundWithAWarning)
{
    LogCapture log;
    auto window = overlay_with_a_silent_page(300ms);
    ASSERT_TRUE(window);
    HWND handle = handle_of("overlay-1");
    {
        ShowingThread showing(window);
        ASSERT_TRUE(pump_until([&] { return showing.done(); }, 10s));
        EXPECT_TRUE(showing.result()) << showing.result().error_message();
    }
    // On the screen, but the user still sees what lies under it: no keyboard for it yet, even when
    // asked, and its page is not told that it is seen.
    Presence const SHOWN_WITHOUT_THE_KEYBOARD { true, std::nullopt, false, false };
    EXPECT_EQ(presence_of(handle), SHOWN_WITHOUT_THE_KEYBOARD);
    EXPECT_EQ(shown_early(log), std::vector<std::string> { "⚠️ overlay-1 shown before its page drew its content" });
    ASSERT_TRUE(window->set_focus());
    EXPECT_EQ(presence_of(handle), SHOWN_WITHOUT_THE_KEYBOARD);
    auto& view = view_of("overlay-1");
    ASSERT_EQ(view.scripts.size(), 1u);

    // The mark that comes after: the window stays where it is and takes the keyboard, and the page
    // learns that it is on the screen.
    view.page_marks_content();
    EXPECT_EQ(presence_of(handle), ON_THE_SCREEN);
    ASSERT_EQ(view.scripts.size(), 1u);
    EXPECT_NE(view.scripts.front().body.find("data-revealed"), std::string::npos);
    EXPECT_EQ(shown_early(log).size(), 1u);
}

TEST_F(ShellFixture, OverlayClosedWhileWaitingForItsPageLetsItsShowCallGo)
{
    LogCapture log;
    // Only the window's end may end the wait here.
    auto window = overlay_with_a_silent_page(30s);
    ASSERT_TRUE(window);
    {
        ShowingThread showing(window);
        pump_until([] { return false; }, 300ms);
        ASSERT_FALSE(showing.done());
        ASSERT_TRUE(window->destroy());
        EXPECT_TRUE(pump_until([&] { return showing.done(); }));
    }
    EXPECT_FALSE(shell->get_window("overlay-1"));
    EXPECT_EQ(window->set_focus().error_message(), "window destroyed");
    EXPECT_EQ(shown_early(log), std::vector<std::string> {});
}

TEST_F(ShellFixture, ExceptionOnTheMainThreadIsWrittenDownAndTheLoopGoesOn)
{
    start_windows();
    auto panel = shell->get_window("panel");
    panel->on_window_event([](WindowEvent& event) {
        if (event.kind() == WindowEventKind::CloseRequested)
            throw std::runtime_error("the close handler broke");
    });
    HWND const panel_handle = handle_of("panel");
    struct Case {
        char const* what;
        std::function<void()> cause;
        std::string line;
    };
    for (auto const& [what, cause, line] : std::vector<Case> {
             { "a job sent from another thread",
                 [this] {
                     std::thread([this] {
                         shell->run_on_main([] { throw std::runtime_error("the job broke"); });
                     }).join();
                 },
                 "⚠️ Main-thread job failed: the job broke" },
             { "a job that throws what is no exception", [this] { shell->run_on_main_later([] { throw 42; }); },
                 "⚠️ Main-thread job failed: unknown exception" },
             { "a window's event handler", [&] { PostMessageW(panel_handle, WM_CLOSE, 0, 0); },
                 "⚠️ A window's message failed: the close handler broke" },
         }) {
        SCOPED_TRACE(what);
        LogCapture log;
        cause();
        // Queued after what fails, and run all the same.
        bool next = false;
        shell->run_on_main_later([&] { next = true; });
        ASSERT_TRUE(pump_until([&] { return next; }));
        EXPECT_EQ(log.err(), std::vector<std::string> { line });
    }
    EXPECT_TRUE(IsWindow(panel_handle)) << "the panel was closed";
    EXPECT_EQ(shell->exit_code(), 0);
}

TEST_F(ShellFixture, DisplayScaleChangeKeepsTheOverlayOverItsWholeMonitor)
{
    start_windows();
    auto monitor = primary();
    ASSERT_TRUE(monitor);
    ASSERT_TRUE(place_overlay("overlay-1"));
    // What Windows suggests when the scale changes: the window's logical size at the new scale.
    RECT suggested { monitor->rect.position.x + 10, monitor->rect.position.y + 20,
        monitor->rect.position.x + 10 + static_cast<LONG>(monitor->rect.size.width) * 2 / 3,
        monitor->rect.position.y + 20 + static_cast<LONG>(monitor->rect.size.height) * 2 / 3 };
    PhysicalRect const as_suggested { { suggested.left, suggested.top },
        { static_cast<uint32_t>(suggested.right - suggested.left),
            static_cast<uint32_t>(suggested.bottom - suggested.top) } };
    struct Case {
        char const* label;
        PhysicalRect after;
    };
    for (auto const& [label, after] : std::vector<Case> {
             // A window of its own size follows the suggestion.
             { "panel", as_suggested },
             // The reminder keeps covering its monitor, taskbar included.
             { "overlay-1", monitor->rect },
         }) {
        SCOPED_TRACE(label);
        SendMessageW(handle_of(label), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
        EXPECT_EQ(rect_of(handle_of(label)), after);
    }
}

std::string const MADE_FOR_AN_OVERLAY = "view " + std::string(OVERLAY_PAGE_URL);

TEST_F(ShellFixture, OverlayAdoptsTheViewMadeAheadAndOtherWindowsLeaveIt)
{
    engine().scripts_wait_for_the_page = true;
    ask_ahead_for_an_overlay();
    ASSERT_EQ(engine().spares.size(), 1u) << "a view is made ahead";
    HWND const parent = engine().spares.front()->parent;
    EXPECT_FALSE(IsWindowVisible(parent)) << "it waits unseen";
    EXPECT_EQ(GetAncestor(parent, GA_PARENT), GetDesktopWindow())
        << "in a top-level window: WebView2 cannot move a view out of a message-only one";
    EXPECT_EQ(engine().spares.front()->scheme, "app");
    ask_ahead_for_an_overlay();
    EXPECT_EQ(engine().made, std::vector<std::string> { "spare" }) << "a second ask makes no second view";

    // The panel is another kind of window: it makes a view of its own and leaves the spare.
    start_windows();
    auto const made_for_the_panel = "view " + view_of("panel").settings.url;
    EXPECT_EQ(engine().made, (std::vector<std::string> { "spare", made_for_the_panel }));
    ASSERT_EQ(engine().spares.size(), 1u);

    auto window = place_overlay("overlay-1");
    ASSERT_TRUE(window);
    HWND const handle = handle_of("overlay-1");
    auto& view = view_of("overlay-1");
    EXPECT_TRUE(view.adopted);
    EXPECT_EQ(view.window, handle);
    EXPECT_EQ(engine().made, (std::vector<std::string> { "spare", made_for_the_panel })) << "none made for it";
    EXPECT_TRUE(engine().spares.empty());
    // From here on as a view made for the window: its own script, page, handlers and content wait.
    EXPECT_NE(view.settings.document_script.find("\"overlay-1\""), std::string::npos);
    EXPECT_EQ(view.uri(), OVERLAY_PAGE_URL);
    EXPECT_TRUE(view.settings.transparent);
    EXPECT_EQ(presence_of(handle), WAITING_UNSEEN);
    ASSERT_EQ(view.scripts.size(), 1u);
    view.page_posts(R"({"id":1,"cmd":"overlay_payload","args":{}})");
    ASSERT_TRUE(pump_until([&] { return !view.posts.empty(); }));
    EXPECT_TRUE(Json::parse(view.posts.front())["ok"].get<bool>()) << view.posts.front();
    EXPECT_EQ(calls, std::vector<std::string> { "overlay-1" });
    {
        ShowingThread showing(window);
        view.page_marks_content();
        ASSERT_TRUE(pump_until([&] { return showing.done(); }));
        EXPECT_TRUE(showing.result()) << showing.result().error_message();
    }
    EXPECT_EQ(presence_of(handle), ON_THE_SCREEN);
    ASSERT_TRUE(window->destroy());
    EXPECT_EQ(engine().views.size(), 1u) << "its view closed with it: the panel's is left";

    // Without a new ask the next overlay makes its own.
    ASSERT_TRUE(place_overlay("overlay-2"));
    EXPECT_FALSE(view_of("overlay-2").adopted);
    EXPECT_EQ(engine().made.back(), MADE_FOR_AN_OVERLAY);
}

TEST_F(ShellFixture, ViewMadeAheadIsLetGoWhenNoWindowTakesIt)
{
    ask_ahead_for_an_overlay();
    ASSERT_EQ(engine().spares.size(), 1u);
    // A later ask starts its time anew: here a short one, where the first would keep it a minute.
    shell->set_spare_view_lifetime(100ms);
    ask_ahead_for_an_overlay();
    EXPECT_TRUE(pump_until([&] { return engine().spares.empty(); }));
    EXPECT_EQ(engine().made, std::vector<std::string> { "spare" });

    ASSERT_TRUE(place_overlay("overlay-1"));
    EXPECT_FALSE(view_of("overlay-1").adopted);
    EXPECT_EQ(engine().made, (std::vector<std::string> { "spare", MADE_FOR_AN_OVERLAY }));
}

TEST_F(ShellFixture, ViewStillBeingMadeAheadIsNotAdopted)
{
    engine().spares_load_when_told = true;
    ask_ahead_for_an_overlay();
    ASSERT_EQ(engine().spares.size(), 1u);
    ASSERT_TRUE(place_overlay("overlay-1"));
    EXPECT_FALSE(view_of("overlay-1").adopted) << "its blank page has not loaded";
    EXPECT_TRUE(engine().spares.empty()) << "let go: the window has a view of its own";

    // Once its blank page has loaded, the next overlay takes it.
    ask_ahead_for_an_overlay();
    ASSERT_EQ(engine().spares.size(), 1u);
    engine().spares.front()->page_loads();
    ASSERT_TRUE(place_overlay("overlay-2"));
    EXPECT_TRUE(view_of("overlay-2").adopted);
    EXPECT_EQ(engine().made, (std::vector<std::string> { "spare", MADE_FOR_AN_OVERLAY, "spare" }));
}

TEST_F(ShellFixture, PageCallsAreAnsweredToTheWindowThatAsked)
{
    auto [panel_view, overlay_view] = panel_and_overlay();
    ASSERT_TRUE(panel_view && overlay_view);
    auto& panel = *panel_view;
    auto& overlay = *overlay_view;

    struct Case {
        std::string text;
        Json reply;
    };
    std::vector<Case> const cases {
        // An application command crosses to a worker and back.
        { R"({"id":7,"cmd":"overlay_payload","args":{"a":1}})",
            Json { { "id", 7 }, { "ok", true }, { "value", { { "echo", { { "a", 1 } } } } } } },
        // A command of the catalogue that this test's router does not take.
        { R"({"id":8,"cmd":"hide_panel","args":{}})",
            Json { { "id", 8 }, { "ok", false }, { "value", "Command hide_panel not found" } } },
        { R"({"id":11,"cmd":"no_such_command","args":{}})",
            Json { { "id", 11 }, { "ok", false }, { "value", "Command no_such_command not found" } } },
        { R"({"id":9,"cmd":"plugin:app|name","args":{}})",
            Json { { "id", 9 }, { "ok", true }, { "value", options.context.config.product_name } } },
        { R"({"id":10,"cmd":"plugin:event|listen","args":{"event":"bad name"}})",
            Json { { "id", 10 }, { "ok", false }, { "value", "invalid event name" } } },
        { R"(not json)", Json { { "id", nullptr }, { "ok", false }, { "value", "malformed call" } } },
    };
    for (auto const& one : cases) {
        SCOPED_TRACE(one.text);
        panel.posts.clear();
        panel.page_posts(one.text);
        ASSERT_TRUE(pump_until([&] { return !panel.posts.empty(); }));
        ASSERT_EQ(panel.posts.size(), 1u);
        EXPECT_EQ(Json::parse(panel.posts.front()), one.reply);
    }
    EXPECT_EQ(calls, std::vector<std::string> { "panel" });
    EXPECT_TRUE(overlay.posts.empty()) << "replies go only to the window that asked";

    // The access table decides by the calling window's label and its committed page's origin.
    struct Refusal {
        char const* address;
        char const* text;
        char const* reply;
    };
    for (auto const& [address, text, reply] : std::vector<Refusal> {
             { "app://localhost/overlay.html", R"({"id":2,"cmd":"hide_panel","args":{}})",
                 R"({"id":2,"ok":false,"value":"Command hide_panel not allowed by ACL"})" },
             { "https://elsewhere.example/", R"({"id":3,"cmd":"overlay_payload","args":{}})",
                 R"({"id":3,"ok":false,"value":"Command overlay_payload not allowed by ACL"})" },
         }) {
        SCOPED_TRACE(text);
        overlay.current_uri = address;
        overlay.posts.clear();
        overlay.page_posts(text);
        ASSERT_TRUE(pump_until([&] { return !overlay.posts.empty(); }));
        EXPECT_EQ(overlay.posts, std::vector<std::string> { reply });
    }
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(ShellFixture, EventReachesOnlyItsWindow)
{
    auto [panel_view, overlay_view] = panel_and_overlay();
    ASSERT_TRUE(panel_view && overlay_view);
    auto& panel = *panel_view;
    auto& overlay = *overlay_view;
    for (auto* page : { &panel, &overlay }) {
        page->page_posts(R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"overlay-data"}})");
        ASSERT_TRUE(pump_until([&] { return !page->posts.empty(); }));
        ASSERT_TRUE(Json::parse(page->posts.back())["ok"].get<bool>()) << page->posts.back();
    }
    panel.posts.clear();
    overlay.posts.clear();

    // From another thread, as the core's loops send them.
    std::thread([&] { ASSERT_TRUE(shell->emit_to("overlay-1", "overlay-data", Json { { "n", 1 } })); }).join();
    ASSERT_TRUE(pump_until([&] { return !overlay.posts.empty(); }));
    EXPECT_EQ(
        Json::parse(overlay.posts.front()), (Json { { "event", "overlay-data" }, { "payload", { { "n", 1 } } } }));
    pump_until([] { return false; }, 100ms);
    EXPECT_TRUE(panel.posts.empty());
    EXPECT_FALSE(shell->emit_to("panel", "bad name", nullptr));
}

TEST_F(ShellFixture, AppRequestsAreServedFromTheEmbeddedPagesWithTheirPolicy)
{
    start_windows();
    auto& panel = view_of("panel");
    auto const& assets = embedded_assets();

    auto page = panel.page_requests("app://localhost/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, assets.get("/index.html").value_or("missing"));
    std::map<std::string, std::string> headers(page.headers.begin(), page.headers.end());
    EXPECT_EQ(headers["Content-Type"], "text/html");
    EXPECT_EQ(
        headers["Content-Security-Policy"], options.context.config.csp.header(assets.script_hashes("/index.html")));

    for (auto const& missing : { "app://localhost/no-such-file.js", "app://localhost.evil.example/index.html" }) {
        SCOPED_TRACE(missing);
        auto answer = panel.page_requests(missing);
        EXPECT_EQ(answer.status, 404);
        EXPECT_TRUE(answer.body.empty());
        for (auto const& [name, value] : answer.headers)
            EXPECT_NE(name, "Content-Security-Policy");
    }
}

TEST_F(ShellFixture, NavigationAwayFromTheApplicationIsRefused)
{
    start_windows();
    auto& panel = view_of("panel");
    struct Case {
        char const* address;
        bool allowed;
    };
    for (auto const& [address, allowed] : std::vector<Case> {
             { "app://localhost/overlay.html", true },
             { "app://localhost", true },
             { "app://localhost/?x=1", true },
             { "https://example.com/", false },
             { "app://localhost.evil.example/", false },
             { "app://localhostx/", false },
             { "file:///C:/windows/win.ini", false },
         }) {
        SCOPED_TRACE(address);
        EXPECT_EQ(panel.try_navigate(address), allowed);
    }
    EXPECT_EQ(panel.uri(), "app://localhost/?x=1");
}

TEST_F(ShellFixture, TrayIconIsAddedAndItsClickTogglesThePanel)
{
    start_windows();
    auto& panel_view = view_of("panel");
    NotificationArea area;
    area.owner = shell->message_window();
    EXPECT_FALSE(shell->notifications_available()) << "no tray icon yet";
    TrayIconSettings settings;
    settings.id = std::string(TRAY_ICON_ID);
    settings.tooltip = "Chimewell";
    settings.image = RgbaImage { 2, 2, std::vector<uint8_t>(16, 200) };
    settings.menu = { { "quit", "Quit", false, true } };
    std::vector<std::string> chosen;
    settings.on_menu_event = [&](TrayMenuEvent const& event) { chosen.push_back(event.id); };
    settings.on_icon_event = [this](TrayIconEvent const& event) { on_tray_icon_event(*app, event); };
    auto icon = shell->create_tray_icon(settings);
    ASSERT_TRUE(icon) << icon.error_message();
    auto& tray = static_cast<win::WinTrayIcon&>(**icon);
    EXPECT_TRUE(tray.added()) << "Shell_NotifyIconW(NIM_ADD) failed";
    EXPECT_EQ(area.calls, (std::vector<DWORD> { NIM_ADD, NIM_SETVERSION }));
    EXPECT_TRUE(shell->notifications_available());
    EXPECT_TRUE(tray.icon());
    EXPECT_FALSE(shell->create_tray_icon(settings)) << "one icon per id";
    EXPECT_EQ(shell->tray_by_id(TRAY_ICON_ID), *icon);

    // The notification area calls back as version 4 does: event and icon id in lparam, the anchor
    // point in wparam. A gesture's events are posted together, as the notification area posts them.
    auto gesture = [&](std::vector<UINT> const& events) {
        for (UINT event : events)
            PostMessageW(shell->message_window(), win::WM_TRAY_CALLBACK, MAKEWPARAM(700, 1000), MAKELPARAM(event, 1));
        bool done = false;
        shell->run_on_main_later([&] { done = true; });
        ASSERT_TRUE(pump_until([&] { return done; }));
    };
    panel_view.page_posts(R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"panel-shown"}})");
    ASSERT_TRUE(pump_until([&] { return !panel_view.posts.empty(); }));
    auto panel = shell->get_window("panel");
    auto& panel_state = app->state<PanelState>();
    struct Gesture {
        char const* what;
        std::vector<UINT> events;
        bool shows;
    };
    for (auto const& [what, events, shows] : std::vector<Gesture> {
             { "a press alone", { WM_LBUTTONDOWN }, false },
             { "a left click", { WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT }, true },
             { "a second click", { WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT }, false },
             // Enter on the focused icon sends its NIN_KEYSELECT twice: one gesture all the same.
             { "Enter on the focused icon", { NIN_KEYSELECT, NIN_KEYSELECT }, true },
             { "a click after it", { WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT }, false },
         }) {
        SCOPED_TRACE(what);
        // The panel's guard against a click that only took the focus away from it: not the point here.
        {
            std::lock_guard lock(panel_state.mutex);
            panel_state.hidden_at.reset();
        }
        panel_view.posts.clear();
        gesture(events);
        EXPECT_EQ(*panel->is_visible(), shows);
        EXPECT_EQ(
            std::count(panel_view.posts.begin(), panel_view.posts.end(), R"({"event":"panel-shown","payload":null})"),
            shows ? 1 : 0);
    }

    tray.choose(1);
    EXPECT_EQ(chosen, std::vector<std::string> { "quit" });
    tray.choose(2);
    EXPECT_EQ(chosen.size(), 1u) << "no such item";

    area.calls.clear();
    EXPECT_TRUE(tray.set_image(RgbaImage { 1, 1, { 1, 2, 3, 255 } }));
    EXPECT_FALSE(tray.set_image(RgbaImage { 3, 3, { 1 } })) << "pixels that do not fill the image";
    // The toast stands in as the icon's balloon.
    EXPECT_TRUE(shell->notify("Standup", "in 5 minutes"));
    EXPECT_EQ(area.calls, (std::vector<DWORD> { NIM_MODIFY, NIM_MODIFY }));
}

TrayIconSettings tray_settings(std::vector<std::string>* chosen = nullptr)
{
    TrayIconSettings settings;
    settings.id = std::string(TRAY_ICON_ID);
    settings.tooltip = "Chimewell";
    settings.image = RgbaImage { 2, 2, std::vector<uint8_t>(16, 200) };
    settings.menu = { { "open", "Open", false, true }, { "", "", true, true }, { "quit", "Quit", false, true } };
    if (chosen)
        settings.on_menu_event = [chosen](TrayMenuEvent const& event) { chosen->push_back(event.id); };
    return settings;
}

std::vector<DWORD> const ADDED { NIM_ADD, NIM_SETVERSION };

TEST_F(ShellFixture, TrayIconComesBackWhenTheTaskbarIsMadeAgain)
{
    auto area = std::make_unique<NotificationArea>();
    area->owner = shell->message_window();
    auto icon = shell->create_tray_icon(tray_settings());
    ASSERT_TRUE(icon) << icon.error_message();
    ASSERT_EQ(area->calls, ADDED);

    // Explorer ends and starts again: a new notification area without our icon, then its
    // announcement to every top-level window.
    area.reset();
    area = std::make_unique<NotificationArea>();
    area->owner = shell->message_window();
    PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(pump_until([&] { return area->calls.size() >= ADDED.size(); })) << "the icon was not added again";
    EXPECT_EQ(area->calls, ADDED);
    EXPECT_TRUE(static_cast<win::WinTrayIcon&>(**icon).added());
    EXPECT_EQ(GetAncestor(shell->tray_window(), GA_PARENT), GetDesktopWindow())
        << "broadcasts reach top-level windows only";
    EXPECT_FALSE(IsWindowVisible(shell->tray_window()));
}

TEST_F(ShellFixture, RefusedTrayIconIsOfferedAgainUntilTheNotificationAreaTakesIt)
{
    shell->set_tray_retry_interval(20ms);
    // A start at sign-in: Explorer has no notification area yet, and announces none when it makes one.
    auto icon = shell->create_tray_icon(tray_settings());
    ASSERT_TRUE(icon) << icon.error_message();
    auto& tray = static_cast<win::WinTrayIcon&>(**icon);
    ASSERT_FALSE(tray.added());
    EXPECT_FALSE(shell->notifications_available());

    NotificationArea area;
    area.owner = shell->message_window();
    EXPECT_TRUE(pump_until([&] { return tray.added(); })) << "the icon was not offered again";
    EXPECT_EQ(area.calls, ADDED);
    EXPECT_TRUE(shell->notifications_available());
}

// The menu's owner while TrackPopupMenu runs its own loop, seen from a timer of that loop, which
// then picks the first item with the keyboard.
struct MenuWatch {
    static inline HWND foreground { nullptr };
    static inline bool opened { false };
    static void CALLBACK look(HWND, UINT, UINT_PTR timer, DWORD)
    {
        HWND menu = FindWindowW(L"#32768", nullptr);
        if (!menu || !IsWindowVisible(menu))
            return;
        KillTimer(nullptr, timer);
        opened = true;
        foreground = GetForegroundWindow();
        PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    }
};

TEST_F(ShellFixture, TrayMenuIsOwnedByTheForegroundTopLevelWindow)
{
    NotificationArea area;
    area.owner = shell->message_window();
    std::vector<std::string> chosen;
    auto icon = shell->create_tray_icon(tray_settings(&chosen));
    ASSERT_TRUE(icon) << icon.error_message();

    MenuWatch::opened = false;
    MenuWatch::foreground = nullptr;
    UINT_PTR const timer = SetTimer(nullptr, 0, 10, MenuWatch::look);
    PostMessageW(shell->message_window(), win::WM_TRAY_CALLBACK, MAKEWPARAM(700, 1000), MAKELPARAM(WM_CONTEXTMENU, 1));
    bool const picked = pump_until([&] { return !chosen.empty(); });
    KillTimer(nullptr, timer);
    ASSERT_TRUE(MenuWatch::opened) << "no menu opened";
    EXPECT_TRUE(picked);
    EXPECT_EQ(chosen, std::vector<std::string> { "open" });
    // A message-only window cannot be the foreground window, and without it the menu stays open
    // when the user clicks elsewhere.
    EXPECT_EQ(MenuWatch::foreground, shell->tray_window());
    EXPECT_EQ(GetAncestor(shell->tray_window(), GA_PARENT), GetDesktopWindow());
}

// The second start: started by the test below as a process of its own.
TEST_F(ShellFixture, SecondStartHandsItsArgumentsOverAndEnds)
{
    auto const* identifier = std::getenv(HANDOVER_VARIABLE);
    if (!identifier)
        GTEST_SKIP() << "runs as the second process of HandOverFromASecondProcess";
    options.context.config.identifier = identifier;
    options.argv = { "chimewell.exe", "--open", "two words" };
    shell = std::make_shared<win::WinShell>(
        options, [] { return Result<std::unique_ptr<win::WebEngine>>(std::make_unique<FakeEngine>()); });
    ASSERT_TRUE(shell->start());
    shell->claim_single_instance();
    ADD_FAILURE() << "the second start went on";
}

TEST_F(ShellFixture, HandOverFromASecondProcess)
{
    shell->claim_single_instance();
    EXPECT_EQ(handover.count, 0) << "the first start keeps running";

    auto folder
        = std::filesystem::temp_directory_path() / ("chimewell-handover-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    SetEnvironmentVariableW(to_wide(HANDOVER_VARIABLE).c_str(), to_wide(options.context.config.identifier).c_str());
    std::wstring command_line = L"\"" + (program_folder() / L"chimewell_windows_tests.exe").wstring()
        + L"\" --gtest_filter=ShellFixture.SecondStartHandsItsArgumentsOverAndEnds";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process {};
    ASSERT_TRUE(CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
        folder.wstring().c_str(), &startup, &process));
    SetEnvironmentVariableW(to_wide(HANDOVER_VARIABLE).c_str(), nullptr);
    CloseHandle(process.hThread);
    bool const ended = pump_until([&] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; }, 60s);
    DWORD code = 99;
    GetExitCodeProcess(process.hProcess, &code);
    if (!ended)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    ASSERT_TRUE(ended);
    EXPECT_EQ(code, 0u);
    ASSERT_TRUE(pump_until([&] { return handover.count == 1; }));
    EXPECT_EQ(handover.args, (std::vector<std::string> { "chimewell.exe", "--open", "two words" }));
    EXPECT_EQ(std::filesystem::path(to_wide(handover.cwd)), folder);
    std::filesystem::remove_all(folder);
}

// chimewell.exe beside the tests, with the real WebView2Loader.dll and a runtime registered for the
// user that is not there: the view cannot be built, the program asks the missing-runtime question
// and, answered No, ends with 0 like a start without any runtime.
TEST(ProgramStart, RegisteredRuntimeThatIsMissingAsksTheQuestionAndEnds)
{
    auto const program = program_folder() / L"chimewell.exe";
    ASSERT_TRUE(std::filesystem::exists(program));
    ASSERT_TRUE(std::filesystem::exists(program_folder() / L"WebView2Loader.dll"));
    std::wstring const client = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    std::wstring const version = L"120.0.2210.91";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, client.c_str(), L"pv", REG_SZ, version.c_str(),
                  static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
    struct Cleanup {
        std::wstring key;
        ~Cleanup() { RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); }
    } cleanup { client };

    auto const errors = std::filesystem::temp_directory_path()
        / ("chimewell-program-" + std::to_string(GetCurrentProcessId()) + ".txt");
    SECURITY_ATTRIBUTES inherit { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE error_file = CreateFileW(errors.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(error_file, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = error_file;
    startup.hStdOutput = error_file;
    PROCESS_INFORMATION process {};
    std::wstring command_line = L"\"" + program.wstring() + L"\"";
    ASSERT_TRUE(
        CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process));
    CloseHandle(error_file);
    CloseHandle(process.hThread);

    struct Search {
        DWORD process;
        HWND dialog;
    } search { process.dwProcessId, nullptr };
    // The box's texts are set after its window exists: wait until the question is there.
    auto read_question = [](HWND dialog) {
        // The question is the box's static text (its control id differs between Windows and Wine).
        std::string text;
        EnumChildWindows(
            dialog,
            [](HWND child, LPARAM data) -> BOOL {
                wchar_t name[16] {};
                wchar_t line[512] {};
                GetClassNameW(child, name, 16);
                if (std::wstring_view(name) == L"Static" && GetWindowTextW(child, line, 512) > 0)
                    *reinterpret_cast<std::string*>(data) += to_utf8(line);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&text));
        return text;
    };
    std::string question;
    bool const asked = pump_until(
        [&] {
            EnumWindows(
                [](HWND window, LPARAM data) -> BOOL {
                    auto* wanted = reinterpret_cast<Search*>(data);
                    DWORD owner = 0;
                    GetWindowThreadProcessId(window, &owner);
                    wchar_t name[16] {};
                    GetClassNameW(window, name, 16);
                    if (owner == wanted->process && std::wstring_view(name) == L"#32770") {
                        wanted->dialog = window;
                        return FALSE;
                    }
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(&search));
            if (search.dialog)
                question = read_question(search.dialog);
            return !question.empty() || WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
        },
        90s);
    if (search.dialog)
        PostMessageW(search.dialog, WM_COMMAND, IDNO, 0);
    bool const ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    DWORD code = 99;
    GetExitCodeProcess(process.hProcess, &code);
    if (!ended)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    std::ifstream file(errors, std::ios::binary);
    std::string output((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    std::filesystem::remove(errors);

    EXPECT_TRUE(asked);
    EXPECT_NE(question.find("WebView2 Runtime"), std::string::npos) << question;
    EXPECT_TRUE(ended);
    EXPECT_EQ(code, 0u) << output;
    EXPECT_NE(output.find("the WebView2 runtime is not installed"), std::string::npos) << output;
}

}
}
