// The Windows shell with the real WebView2Engine, over the tests' stand-in for the WebView2 runtime
// (tests/windows/webview2): real Win32 windows and message loop under Wine, the engine's COM calls
// answered by a runtime that refuses what WebView2 refuses, the page's side played by the stand-in.
#include "awake/awake_holds.h"
#include "config/assets.h"
#include "overlay/overlays.h"
#include "panel/panel.h"
#include "shell/windows/win_shell.h"
#include "shell/windows/win_tray.h"
#include "support/log_capture.h"
#include "windows/shell/shell_support.h"
#include "windows/shell/stand_in_runtime.h"
#include "windows/webview2/stand_in.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace chimewell {
AssetTable const& embedded_assets();
}

namespace chimewell::testing {
namespace {

using stand_in::Colour;
using stand_in::Document;
using stand_in::StandIn;

// The overlay's tint as the page is given it (OVERLAY_TINT: 8, 8, 12 at 110 of 255).
constexpr std::string_view OVERLAY_TINT_CSS = "rgba(8, 8, 12, ";
Colour const WHITE { 255, 255, 255, 255 };
Colour const CLEAR { 0, 0, 0, 0 };

class WebView2Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        runtime().reset();
        options.context = build_context(embedded_assets());
        options.context.config.identifier = test_identifier();
        options.single_instance = false;
        // The router: hide_panel breaks, every other command is unknown to it.
        options.invoke_handler = [](Invocation invocation) -> bool {
            if (invocation.command == "hide_panel")
                throw std::runtime_error("the command broke");
            return false;
        };
        shell = std::make_shared<win::WinShell>(
            options, [] { return win::make_webview2_engine_with_loader(stand_in_loader()); });
        auto started = shell->start();
        ASSERT_TRUE(started) << started.error_message();
        app.emplace(shell, std::make_shared<Runtime>());
        shell->set_app(*app);
        app->manage(std::make_shared<PanelState>());
        app->manage(std::make_shared<Overlays>());
        app->manage(std::make_shared<AwakeHolds>());
    }
    void TearDown() override
    {
        // The windows close their views now: the App copies that their handlers keep hold the shell.
        for (auto const& window : shell->windows())
            (void)window->destroy();
        shell.reset();
        EXPECT_EQ(runtime().wrong_thread_calls(), 0) << "every WebView2 call on the environment's thread";
    }

    void start_windows() { ASSERT_TRUE(win::start_shell(*shell, options)); }
    HWND handle_of(std::string const& label)
    {
        auto window = std::static_pointer_cast<win::WinWindow>(shell->get_window(label));
        return window ? window->handle() : nullptr;
    }
    // The newest open view in the window.
    std::optional<stand_in::View> view_of(std::string const& label)
    {
        HWND const handle = handle_of(label);
        std::optional<stand_in::View> found;
        for (auto const& view : runtime().views()) {
            if (view.parent == handle && !view.closed)
                found = view;
        }
        return found;
    }
    static bool showing_a_page(std::optional<stand_in::View> const& view)
    {
        return view && !view->documents.empty() && view->documents.back().loaded && !view->documents.back().gone;
    }
    // The window's view once its page has loaded.
    stand_in::View loaded(std::string const& label)
    {
        EXPECT_TRUE(pump_until([&] { return showing_a_page(view_of(label)); })) << label << " never showed its page";
        return view_of(label).value_or(stand_in::View {});
    }
    // A call of the window's page, and the reply that reached it.
    Json call(std::string const& label, std::string const& text)
    {
        auto view = loaded(label);
        auto const before = view.posted.size();
        EXPECT_TRUE(runtime().page_posts(view.id, text));
        bool const answered = pump_until([&] {
            auto now = view_of(label);
            return now && now->posted.size() > before;
        });
        EXPECT_TRUE(answered) << label << " got no reply to " << text;
        return answered ? Json::parse(view_of(label)->posted.back(), nullptr, false) : Json();
    }
    Json app_name_reply(int id)
    {
        return Json { { "id", id }, { "ok", true }, { "value", options.context.config.product_name } };
    }
    std::string app_name_call(int id)
    {
        return R"({"id":)" + std::to_string(id) + R"(,"cmd":"plugin:app|name","args":{}})";
    }
    WindowPtr overlay(std::string const& label)
    {
        auto window = shell->create_window(overlay_window_settings(label));
        EXPECT_TRUE(window) << (window ? "" : window.error_message());
        return window ? *window : nullptr;
    }

    ShellOptions options;
    std::shared_ptr<win::WinShell> shell;
    std::optional<App> app;
};

TEST_F(WebView2Fixture, PagesComeFromTheAppSchemeWithTheChannelScriptInPlaceBeforeTheFirstDocument)
{
    start_windows();
    ASSERT_TRUE(overlay("overlay-1"));
    auto const environments = runtime().environments();
    ASSERT_EQ(environments.size(), 1u) << "one environment for every window";
    EXPECT_EQ(environments.front().schemes, std::vector<std::string> { "app" });

    struct Case {
        std::string label;
        std::string address;
    };
    for (auto const& [label, address] : std::vector<Case> {
             { "panel", "app://localhost/" + options.context.config.windows.front().page },
             { "overlay-1", std::string(OVERLAY_PAGE_URL) },
         }) {
        SCOPED_TRACE(label);
        auto view = loaded(label);
        ASSERT_EQ(view.documents.size(), 1u);
        auto const& first = view.documents.front();
        EXPECT_EQ(first.uri, address);
        EXPECT_EQ(first.status, 200);
        EXPECT_TRUE(first.headers.contains("Content-Security-Policy"));
        // window.__CHIMEWELL__ exists when the page's own scripts start.
        EXPECT_TRUE(mentions(first.scripts, "__CHIMEWELL__")) << "the first document has no channel script";
        EXPECT_TRUE(mentions(first.scripts, "\"" + label + "\"")) << "the script knows its window";
        EXPECT_EQ(call(label, app_name_call(1)), app_name_reply(1));
        // No developer tools, context menu, zoom or browser keys (F5 and Ctrl+R would reload the page).
        for (auto const* setting : { "AreDevToolsEnabled", "AreDefaultContextMenusEnabled", "IsZoomControlEnabled",
                 "AreBrowserAcceleratorKeysEnabled" }) {
            SCOPED_TRACE(setting);
            auto const settings = view_of(label).value_or(stand_in::View {}).settings;
            ASSERT_TRUE(settings.contains(setting)) << "left at WebView2's default (on)";
            EXPECT_FALSE(settings.at(setting));
        }
    }
}

TEST_F(WebView2Fixture, PageThatLeavesTheApplicationIsStoppedAndItsOwnPagesLoadWithTheChannel)
{
    start_windows();
    auto const panel = loaded("panel");
    struct Case {
        std::string address;
        bool allowed;
    };
    for (auto const& [address, allowed] : std::vector<Case> {
             { "https://example.com/", false },
             { "app://localhost.evil.example/index.html", false },
             { "file:///C:/windows/win.ini", false },
             { std::string(OVERLAY_PAGE_URL), true },
         }) {
        SCOPED_TRACE(address);
        auto const before = view_of("panel")->documents.size();
        ASSERT_TRUE(runtime().page_navigates(panel.id, address));
        if (!allowed) {
            ASSERT_TRUE(pump_until([&] {
                auto const refused = runtime().cancelled(panel.id);
                return std::find(refused.begin(), refused.end(), address) != refused.end();
            })) << "the view went there";
            EXPECT_EQ(view_of("panel")->documents.size(), before);
            continue;
        }
        ASSERT_TRUE(pump_until([&] {
            auto view = view_of("panel");
            return showing_a_page(view) && view->documents.size() == before + 1;
        }));
        auto const& page = view_of("panel")->documents.back();
        EXPECT_EQ(page.uri, address);
        EXPECT_TRUE(mentions(page.scripts, "__CHIMEWELL__"));
        // The new document starts with no listeners; its calls are answered.
        EXPECT_EQ(call("panel", app_name_call(1)), app_name_reply(1));
    }
}

TEST_F(WebView2Fixture, OverlayTakesTheViewMadeAheadWithItsOwnScriptBeforeItsPage)
{
    std::thread([this] { prepare_overlay(*app); }).join();
    std::optional<stand_in::View> spare;
    ASSERT_TRUE(pump_until([&] {
        for (auto const& view : runtime().views()) {
            if (!view.documents.empty() && view.documents.back().uri == "about:blank" && view.documents.back().loaded)
                spare = view;
        }
        return spare.has_value();
    }));
    EXPECT_FALSE(IsWindowVisible(spare->parent)) << "it waits unseen";

    ASSERT_TRUE(overlay("overlay-1"));
    // Its blank page, then the window's own.
    ASSERT_TRUE(pump_until([&] {
        auto view = view_of("overlay-1");
        return showing_a_page(view) && view->documents.back().uri == OVERLAY_PAGE_URL;
    }));
    auto const view = *view_of("overlay-1");
    EXPECT_EQ(view.id, spare->id) << "the overlay made a view of its own";
    EXPECT_EQ(runtime().views().size(), 1u);
    ASSERT_EQ(view.documents.size(), 2u);
    auto const& page = view.documents.back();
    EXPECT_EQ(page.uri, OVERLAY_PAGE_URL);
    EXPECT_TRUE(mentions(page.scripts, "\"overlay-1\"")) << "the window's channel script, before its page";
    EXPECT_EQ(view.background, CLEAR);
    EXPECT_EQ(call("overlay-1", app_name_call(1)), app_name_reply(1));
    EXPECT_EQ(shell->engine_version(), "0.0.0.0 stand-in");
}

TEST_F(WebView2Fixture, EveryBackgroundIsOneWebView2AcceptsAndTheOverlayIsTintedWhenMadeAfterItsBackdrop)
{
    start_windows();
    struct Case {
        char const* when;
        bool backdrop_before_the_view;
    };
    int count = 0;
    for (auto const& [when, before] : std::vector<Case> {
             { "backdrop before the view exists", true },
             { "backdrop after the page loaded", false },
         }) {
        SCOPED_TRACE(when);
        auto const label = "overlay-" + std::to_string(++count);
        auto window = overlay(label);
        ASSERT_TRUE(window);
        auto const& made = static_cast<win::WinWindow&>(*window);
        if (before)
            (void)window->set_backdrop(BackdropEffect::Acrylic, OVERLAY_TINT);
        loaded(label);
        if (!before)
            (void)window->set_backdrop(BackdropEffect::Acrylic, OVERLAY_TINT);
        bool const tint = made.backdrop() == "tint";
        // Whatever the page is given arrives before the window is on the screen.
        pump_until([&] {
            auto view = view_of(label);
            return !tint
                || (view && !view->documents.empty()
                    && (mentions(view->documents.back().scripts, OVERLAY_TINT_CSS)
                        || mentions(view->documents.back().executed, OVERLAY_TINT_CSS)));
        });
        auto view = view_of(label);
        ASSERT_TRUE(view);
        for (auto const& asked : view->background_calls)
            EXPECT_FALSE(asked.refused) << "alpha " << int(asked.colour.a) << " refused";
        EXPECT_EQ(view->background, CLEAR) << "see-through behind the page, never WebView2's white";
        if (tint) {
            auto const& document = view->documents.back();
            EXPECT_TRUE(mentions(document.scripts, OVERLAY_TINT_CSS) || mentions(document.executed, OVERLAY_TINT_CSS))
                << "the tint is painted under the page";
        }
    }
    auto panel = view_of("panel");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->background, CLEAR);
    for (auto const& asked : panel->background_calls)
        EXPECT_FALSE(asked.refused);
}

TEST_F(WebView2Fixture, TintReachesEveryLaterDocumentOfTheOverlay)
{
    auto window = overlay("overlay-1");
    ASSERT_TRUE(window);
    (void)window->set_backdrop(BackdropEffect::Acrylic, OVERLAY_TINT);
    if (static_cast<win::WinWindow&>(*window).backdrop() != "tint")
        GTEST_SKIP() << "this system offers the acrylic backdrop";
    auto first = loaded("overlay-1");
    runtime().end_renderer(first.id);
    ASSERT_TRUE(pump_until([&] {
        auto view = view_of("overlay-1");
        return view && view->documents.size() == 2 && showing_a_page(view);
    })) << "the overlay's page was not reloaded";
    EXPECT_TRUE(mentions(view_of("overlay-1")->documents.back().scripts, OVERLAY_TINT_CSS));
}

TEST_F(WebView2Fixture, RendererThatEndsIsReloadedAndThePanelAnswersItsNextCall)
{
    start_windows();
    auto panel = loaded("panel");
    EXPECT_EQ(call("panel", app_name_call(1)), app_name_reply(1));
    runtime().end_renderer(panel.id);
    ASSERT_TRUE(pump_until([&] {
        auto view = view_of("panel");
        return view && view->documents.size() == 2 && showing_a_page(view);
    })) << "the panel stayed on its crashed page";
    auto view = *view_of("panel");
    EXPECT_EQ(view.id, panel.id) << "the same view, reloaded";
    EXPECT_EQ(view.reloads, 1);
    EXPECT_EQ(view.documents.back().uri, panel.documents.front().uri);
    EXPECT_TRUE(mentions(view.documents.back().scripts, "__CHIMEWELL__"));
    EXPECT_EQ(call("panel", app_name_call(2)), app_name_reply(2));
    EXPECT_EQ(shell->exit_code(), 0);
}

TEST_F(WebView2Fixture, BrowserProcessThatEndsGetsANewEnvironmentAndEveryWindowItsViewAgain)
{
    start_windows();
    ASSERT_TRUE(overlay("overlay-1"));
    auto const panel = loaded("panel");
    auto const overlay_view = loaded("overlay-1");
    // A view made ahead for the next overlay, in the browser that is about to end.
    std::thread([this] { prepare_overlay(*app); }).join();
    ASSERT_TRUE(pump_until([&] {
        auto const views = runtime().views();
        return std::any_of(views.begin(), views.end(), [](stand_in::View const& view) {
            return !view.documents.empty() && view.documents.back().uri == "about:blank"
                && view.documents.back().loaded;
        });
    }));
    runtime().end_browser();
    for (auto const* label : { "panel", "overlay-1" }) {
        SCOPED_TRACE(label);
        ASSERT_TRUE(pump_until([&] {
            auto view = view_of(label);
            return view && view->environment == 2 && showing_a_page(view);
        })) << "no view again after the browser process ended";
        auto view = *view_of(label);
        ASSERT_EQ(view.documents.size(), 1u);
        EXPECT_TRUE(mentions(view.documents.front().scripts, "__CHIMEWELL__"));
        EXPECT_EQ(view.background, CLEAR);
    }
    // The new one was asked for once the ended browser had let go of the user data folder.
    auto const environments = runtime().environments();
    ASSERT_EQ(environments.size(), 2u);
    for (auto const& environment : environments) {
        SCOPED_TRACE(environment.id);
        EXPECT_EQ(environment.result, S_OK);
        EXPECT_EQ(environment.user_data_folder, environments.front().user_data_folder);
    }
    EXPECT_EQ(view_of("panel")->documents.front().uri, panel.documents.front().uri);
    EXPECT_EQ(view_of("overlay-1")->documents.front().uri, overlay_view.documents.front().uri);
    EXPECT_EQ(call("panel", app_name_call(1)), app_name_reply(1));
    // The view made ahead died with its browser: the next overlay makes its own in the new one.
    ASSERT_TRUE(overlay("overlay-2"));
    auto next = loaded("overlay-2");
    EXPECT_EQ(next.environment, 2);
    EXPECT_EQ(next.documents.front().uri, OVERLAY_PAGE_URL);
    EXPECT_EQ(shell->exit_code(), 0);
}

TEST_F(WebView2Fixture, NewEnvironmentThatFailsAfterABrowserEndIsAskedForAgain)
{
    start_windows();
    loaded("panel");
    LogCapture log;
    runtime().fail_next_environments(E_FAIL, 1);
    runtime().end_browser();
    ASSERT_TRUE(pump_until(
        [&] {
            auto view = view_of("panel");
            return view && view->environment == 3 && showing_a_page(view);
        },
        20s))
        << "the panel stayed without a view";
    auto const environments = runtime().environments();
    ASSERT_EQ(environments.size(), 3u);
    EXPECT_EQ(environments[1].result, E_FAIL);
    EXPECT_EQ(environments[2].result, S_OK);
    EXPECT_TRUE(mentions(log.out(), "could not be created again (0x80004005)")) << "the retry is not told";
    EXPECT_EQ(call("panel", app_name_call(1)), app_name_reply(1));
    EXPECT_EQ(shell->exit_code(), 0);
}

TEST_F(WebView2Fixture, NewEnvironmentThatKeepsFailingEndsTheProgramAfterAFewTries)
{
    start_windows();
    loaded("panel");
    LogCapture log;
    runtime().fail_next_environments(E_FAIL, 1000);
    runtime().end_browser();
    ASSERT_TRUE(pump_until([&] { return shell->exit_code() != 0; }, 30s)) << "the program waits for ever";
    EXPECT_EQ(shell->exit_code(), 101);
    auto const environments = runtime().environments();
    EXPECT_EQ(environments.size(), 6u) << "the ended one and five tries";
    EXPECT_TRUE(mentions(log.err(), "error while building Chimewell: the WebView2 environment could not be created"));
}

TEST_F(WebView2Fixture, HungRendererIsReloadedOnceWhileItStaysHung)
{
    start_windows();
    auto const panel = loaded("panel");
    EXPECT_EQ(call("panel", app_name_call(1)), app_name_reply(1));
    for (int episode = 1; episode <= 2; ++episode) {
        SCOPED_TRACE(episode);
        // WebView2 tells every few seconds while the renderer stays hung.
        runtime().renderer_unresponsive(panel.id);
        runtime().renderer_unresponsive(panel.id);
        ASSERT_TRUE(pump_until([&] {
            auto view = view_of("panel");
            return view && view->documents.size() == size_t(episode) + 1 && showing_a_page(view);
        })) << "the panel stayed on its hung page";
        // The loaded page answers; by then both words of the hang have been heard.
        EXPECT_EQ(call("panel", app_name_call(episode + 1)), app_name_reply(episode + 1));
        auto const view = *view_of("panel");
        EXPECT_EQ(view.id, panel.id) << "the same view, reloaded";
        EXPECT_EQ(view.reloads, episode);
        EXPECT_EQ(view.documents.size(), size_t(episode) + 1);
        EXPECT_TRUE(mentions(view.documents.back().scripts, "__CHIMEWELL__"));
    }
    EXPECT_EQ(shell->exit_code(), 0);
}

TEST_F(WebView2Fixture, ExceptionInAWebView2HandlerIsWrittenDownAndTheProgramGoesOn)
{
    start_windows();
    loaded("panel");
    LogCapture log;
    // The router throws while WebView2 delivers the page's message: the call is still answered.
    EXPECT_EQ(call("panel", R"({"id":1,"cmd":"hide_panel","args":{}})"),
        (Json { { "id", 1 }, { "ok", false }, { "value", "command ended without an answer" } }));
    EXPECT_EQ(log.err(), std::vector<std::string> { "⚠️ A WebView2 handler failed: the command broke" });
    EXPECT_EQ(call("panel", app_name_call(2)), app_name_reply(2));
    EXPECT_EQ(shell->exit_code(), 0);
}

// show_overlay as the panel page's call runs it, on a worker thread; the loop keeps running meanwhile.
Result<Json> show_overlay_from_a_worker(App const& app, std::string const& event_id)
{
    OverlayDeps deps;
    deps.start_thread = [](std::function<void()>) {};
    std::optional<Result<Json>> result;
    std::atomic<bool> done { false };
    std::thread worker([&] {
        result = show_overlay(app, Json { { "eventId", event_id } }, deps);
        done = true;
    });
    bool const finished = pump_until([&] { return done.load(); }, 30s);
    worker.join();
    EXPECT_TRUE(finished);
    return *result;
}

TEST_F(WebView2Fixture, OverlayWhoseViewFailsFailsOnlyItsShowOverlay)
{
    start_windows();
    loaded("panel");
    // A limit the failure must not wait for.
    shell->set_show_with_content_limit(20s);
    runtime().fail_next_controller(E_OUTOFMEMORY);
    auto failed = show_overlay_from_a_worker(*app, "event-1");
    ASSERT_FALSE(failed) << "show_overlay answered as if the overlay were shown";
    EXPECT_NE(failed.error_message().find("the web view could not be created"), std::string::npos)
        << failed.error_message();
    EXPECT_FALSE(shell->get_window("overlay-1")) << "its window is gone";
    EXPECT_TRUE(app->state<Overlays>().with_lock([](Overlays::Contents& contents) {
        return contents.by_event.empty() && contents.payloads.empty();
    })) << "its registration is forgotten";
    EXPECT_EQ(shell->exit_code(), 0) << "the program goes on";

    EXPECT_EQ(call("panel", app_name_call(1)), app_name_reply(1));
    auto next = show_overlay_from_a_worker(*app, "event-2");
    EXPECT_TRUE(next) << next.error_message();
    EXPECT_TRUE(showing_a_page(view_of("overlay-2")));
}

TEST_F(WebView2Fixture, OverlayComesOnTheScreenOnlyOnceItsPageHasDrawnItsContent)
{
    runtime().pages_draw_at_once(false);
    auto window = overlay("overlay-1");
    ASSERT_TRUE(window);
    auto const view = loaded("overlay-1");
    HWND const handle = handle_of("overlay-1");
    auto const unseen = [&] {
        BYTE alpha = 255;
        DWORD flags = 0;
        return (GetWindowLongPtrW(handle, GWL_EXSTYLE) & WS_EX_LAYERED)
            && GetLayeredWindowAttributes(handle, nullptr, &alpha, &flags) && (flags & LWA_ALPHA) && alpha == 0;
    };
    std::atomic<bool> shown { false };
    std::thread showing([&] {
        EXPECT_TRUE(window->show());
        shown = true;
    });
    // The page has not drawn: the window waits out of sight, however long the loop runs.
    pump_until([&] { return shown.load(); }, 500ms);
    EXPECT_FALSE(shown.load());
    EXPECT_TRUE(unseen());
    runtime().page_draws_content(view.id);
    EXPECT_TRUE(pump_until([&] { return shown.load(); }));
    showing.join();
    EXPECT_FALSE(unseen());
    EXPECT_TRUE(IsWindowVisible(handle));
}

// The overlay page takes keys and clicks only in a document marked as on the screen.
bool marked(Document const& document) { return mentions(document.executed, "data-revealed"); }

TEST_F(WebView2Fixture, OverlayWaitsForItsContentAndTakesInputAlsoWhereTheDevToolsProtocolIsRefused)
{
    // Managed PCs disable the developer tools by policy, which refuses the host's DevTools-protocol
    // calls too: the overlay must come on the screen with its content and take keys there as well.
    struct Case {
        char const* what;
        bool refused;
    };
    int count = 0;
    for (auto const& [what, refused] :
        std::vector<Case> { { "developer tools allowed", false }, { "developer tools disabled by policy", true } }) {
        SCOPED_TRACE(what);
        runtime().refuse_devtools_protocol(refused);
        runtime().pages_draw_at_once(false);
        auto const label = "overlay-" + std::to_string(++count);
        auto window = overlay(label);
        ASSERT_TRUE(window);
        auto const view = loaded(label);
        // From the main thread the show is only asked for.
        ASSERT_TRUE(window->show());
        ASSERT_TRUE(pump_until([] { return runtime().idle(); }));
        auto const on_the_screen = [&] {
            auto visible = window->is_visible();
            return visible && visible.value();
        };
        EXPECT_FALSE(on_the_screen()) << "on the screen before its page drew its content";
        EXPECT_FALSE(marked(view_of(label)->documents.back()));

        runtime().page_draws_content(view.id);
        EXPECT_TRUE(pump_until(on_the_screen)) << "never on the screen";
        EXPECT_TRUE(pump_until([&] { return marked(view_of(label)->documents.back()); }))
            << "the page was never marked: the reminder takes no key or click";
        EXPECT_TRUE(view_of(label)->documents.back().evaluated.empty()) << "the DevTools protocol was used";
    }
}

TEST_F(WebView2Fixture, OverlayOnTheScreenMarksEveryDocumentItsViewLoadsAgain)
{
    auto window = overlay("overlay-1");
    ASSERT_TRUE(window);
    std::atomic<bool> shown { false };
    std::thread showing([&] {
        EXPECT_TRUE(window->show());
        shown = true;
    });
    EXPECT_TRUE(pump_until([&] { return shown.load(); }));
    showing.join();
    loaded("overlay-1");
    ASSERT_TRUE(pump_until([&] { return marked(view_of("overlay-1")->documents.back()); }))
        << "the first document was never marked";

    struct Case {
        char const* what;
        std::function<void(stand_in::View const&)> fail;
    };
    for (auto const& [what, fail] : std::vector<Case> {
             { "its renderer ended", [](stand_in::View const& view) { runtime().end_renderer(view.id); } },
             { "its browser process ended", [](stand_in::View const&) { runtime().end_browser(); } },
         }) {
        SCOPED_TRACE(what);
        auto const before = *view_of("overlay-1");
        fail(before);
        auto const is_new = [&](std::optional<stand_in::View> const& view) {
            return showing_a_page(view) && (view->id != before.id || view->documents.size() > before.documents.size());
        };
        ASSERT_TRUE(pump_until([&] { return is_new(view_of("overlay-1")); })) << "no new document";
        EXPECT_TRUE(pump_until([&] {
            auto view = view_of("overlay-1");
            return is_new(view) && marked(view->documents.back());
        })) << "the new document is never marked: the reminder takes no key or click";
    }
}

TEST_F(WebView2Fixture, PanelTellsItsViewWhenItMoves)
{
    start_windows();
    auto const before = loaded("panel").parent_moves;
    auto panel = shell->get_window("panel");
    ASSERT_TRUE(panel->set_position(PhysicalPosition { 40, 50 }));
    ASSERT_TRUE(pump_until([&] {
        auto view = view_of("panel");
        return view && view->parent_moves > before;
    })) << "the view's pop-ups (a <select> list) would open where the panel was";
}

TEST_F(WebView2Fixture, QuitRemovesTheTrayIconAndClosesTheViewsBeforeTheProcessEnds)
{
    start_windows();
    ASSERT_TRUE(overlay("overlay-1"));
    loaded("panel");
    loaded("overlay-1");
    NotificationArea area;
    area.owner = shell->message_window();
    TrayIconSettings settings;
    settings.id = std::string(TRAY_ICON_ID);
    settings.tooltip = "Chimewell";
    settings.image = RgbaImage { 2, 2, std::vector<uint8_t>(16, 200) };
    auto icon = shell->create_tray_icon(settings);
    ASSERT_TRUE(icon) << icon.error_message();
    ASSERT_EQ(area.calls, (std::vector<DWORD> { NIM_ADD, NIM_SETVERSION }));

    // As the tray menu's Quit asks it, from the main thread; the loop ends and the process would end next.
    shell->exit(0);
    EXPECT_EQ(shell->run_loop(), 0);
    EXPECT_EQ(area.calls, (std::vector<DWORD> { NIM_ADD, NIM_SETVERSION, NIM_DELETE })) << "a ghost icon is left";
    for (auto const& view : runtime().views())
        EXPECT_TRUE(view.closed) << "view " << view.id << " was not closed";
}

}
}
