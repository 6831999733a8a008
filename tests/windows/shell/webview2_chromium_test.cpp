// The Windows shell with the real WebView2Engine over the stand-in runtime backed by a real headless
// Chromium (tools/windows-tests chromium starts it and names it in CHIMEWELL_WEBVIEW2_CHROMIUM): the
// built pages, their CSS and every script the engine injects run in the engine WebView2 is built on,
// and the tests read what Chromium drew.
#include "awake/awake_holds.h"
#include "commands/commands.h"
#include "config/assets.h"
#include "overlay/overlays.h"
#include "panel/panel.h"
#include "shell/windows/win_shell.h"
#include "windows/shell/shell_support.h"
#include "windows/shell/stand_in_runtime.h"
#include "windows/webview2/stand_in.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <optional>
#include <thread>

namespace chimewell {
AssetTable const& embedded_assets();
}

namespace chimewell::testing {
namespace {

using stand_in::Colour;
using stand_in::Image;
using stand_in::StandIn;

// Starting Chromium's renderers and loading the pages takes seconds on a loaded two-core machine.
constexpr auto PAGE_LIMIT = 30s;

class ChromiumFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (GetEnvironmentVariableW(L"CHIMEWELL_WEBVIEW2_CHROMIUM", nullptr, 0) == 0)
            GTEST_SKIP() << "no Chromium named (tools/windows-tests chromium starts one)";
        runtime().reset();
        options.context = build_context(embedded_assets());
        options.context.config.identifier = test_identifier();
        options.single_instance = false;
        // The application's overlay commands: the overlay page asks for its payload.
        options.invoke_handler
            = [this](Invocation invocation) { return router->invoke_handler(std::move(invocation)); };
        shell = std::make_shared<win::WinShell>(
            options, [] { return win::make_webview2_engine_with_loader(stand_in_loader()); });
        auto started = shell->start();
        ASSERT_TRUE(started) << started.error_message();
        app.emplace(shell, std::make_shared<Runtime>());
        shell->set_app(*app);
        app->manage(std::make_shared<PanelState>());
        app->manage(std::make_shared<Overlays>());
        app->manage(std::make_shared<AwakeHolds>());
        router = std::make_shared<CommandRouter>(*app);
        OverlayDeps deps;
        deps.start_thread = [](std::function<void()>) {};
        register_overlay_commands(*router, deps);
        start_windows();
        ASSERT_TRUE(runtime().backed_by_chromium()) << "the stand-in did not reach Chromium";
    }
    void TearDown() override
    {
        if (!shell)
            return;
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
    std::optional<stand_in::View> view_of(std::string const& label)
    {
        HWND const handle = handle_of(label);
        std::optional<stand_in::View> found;
        for (auto const& view : runtime().views()) {
            if (handle && view.parent == handle && !view.closed)
                found = view;
        }
        return found;
    }
    static bool showing_a_page(std::optional<stand_in::View> const& view)
    {
        return view && !view->documents.empty() && view->documents.back().loaded && !view->documents.back().gone;
    }
    stand_in::View loaded(std::string const& label)
    {
        EXPECT_TRUE(pump_until([&] { return showing_a_page(view_of(label)); }, PAGE_LIMIT))
            << label << " never showed its page";
        return view_of(label).value_or(stand_in::View {});
    }
    // The value of `expression` (awaited) in the window's page, as JSON; null when it threw.
    Json evaluate(std::string const& label, std::string const& expression)
    {
        auto const view = view_of(label);
        if (!view)
            return Json();
        std::optional<std::optional<std::string>> answer;
        runtime().evaluate(view->id, expression, [&](std::optional<std::string> value) { answer = std::move(value); });
        EXPECT_TRUE(pump_until([&] { return answer.has_value(); }, PAGE_LIMIT)) << "no answer to " << expression;
        return answer && *answer ? Json::parse(**answer, nullptr, false) : Json();
    }
    // Waits until `condition` (a page expression) holds in the window's current document.
    bool page_until(std::string const& label, std::string const& condition)
    {
        return pump_until([&] { return evaluate(label, condition) == Json(true); }, PAGE_LIMIT);
    }
    void press(std::string const& label, std::string const& key, int virtual_key)
    {
        bool done = false;
        runtime().press_key(view_of(label).value_or(stand_in::View {}).id, key, virtual_key, [&] { done = true; });
        ASSERT_TRUE(pump_until([&] { return done; }, PAGE_LIMIT));
    }
    Image capture(std::string const& label)
    {
        std::optional<Image> image;
        runtime().capture(
            view_of(label).value_or(stand_in::View {}).id, [&](Image drawn) { image = std::move(drawn); });
        EXPECT_TRUE(pump_until([&] { return image.has_value(); }, PAGE_LIMIT));
        return image.value_or(Image {});
    }
    // Every call the page made before this one has been answered once this one is: the channel
    // answers a window's calls in order.
    void settle_calls(std::string const& label)
    {
        EXPECT_EQ(evaluate(label, R"(window.__CHIMEWELL__.invoke("plugin:app|name"))"),
            Json(options.context.config.product_name));
    }
    bool panel_got_a_dismissal(std::string const& event_id)
    {
        auto const panel = view_of("panel");
        if (!panel)
            return false;
        return std::any_of(panel->posted.begin(), panel->posted.end(), [&](std::string const& text) {
            auto message = Json::parse(text, nullptr, false);
            return message.is_object() && message.value("event", "") == "overlay-action"
                && message["payload"].is_object() && message["payload"].value("action", "") == "dismiss"
                && message["payload"].value("eventId", "") == event_id;
        });
    }
    // A reminder of an event five minutes from now.
    static Json reminder(std::string const& event_id, std::string const& title)
    {
        auto const start
            = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::minutes(5);
        auto const iso = [](std::chrono::system_clock::time_point when) {
            auto const seconds = std::chrono::system_clock::to_time_t(when);
            std::tm parts {};
            gmtime_s(&parts, &seconds);
            char text[32];
            std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
            return std::string(text);
        };
        return Json { { "eventId", event_id }, { "title", title },
            { "startMs", std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count() },
            { "startDate", iso(start) }, { "endDate", iso(start + std::chrono::minutes(30)) },
            { "formattedTime", "10:00 – 10:30" }, { "calendar", "Work" }, { "calendarColor", "#4a90d9" },
            { "canSnooze", true } };
    }
    // The overlay as the panel's show_overlay call makes it, from a worker thread; true once shown.
    bool show_reminder(Json const& payload)
    {
        OverlayDeps deps;
        deps.start_thread = [](std::function<void()>) {};
        std::optional<Result<Json>> result;
        std::atomic<bool> done { false };
        std::thread worker([&] {
            result = show_overlay(*app, payload, deps);
            done = true;
        });
        bool const finished = pump_until([&] { return done.load(); }, PAGE_LIMIT);
        worker.join();
        EXPECT_TRUE(finished);
        EXPECT_TRUE(result && *result) << (result && !*result ? result->error_message() : "");
        return finished && result && *result;
    }

    ShellOptions options;
    std::shared_ptr<win::WinShell> shell;
    std::optional<App> app;
    std::shared_ptr<CommandRouter> router;
};

TEST_F(ChromiumFixture, PanelPageLoadsFromTheAppSchemeWithItsScriptsAndStylesAndAnswersThroughTheChannel)
{
    auto const panel = loaded("panel");
    auto const& page = panel.documents.back();
    EXPECT_EQ(page.uri, "app://localhost/" + options.context.config.windows.front().page);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.headers.contains("Content-Security-Policy"));

    // Every resource of the page came through the host's handler, with its type.
    struct Case {
        char const* kind;
        char const* content_type;
    };
    for (auto const& [kind, content_type] :
        std::vector<Case> { { "Document", "text/html" }, { "Script", "javascript" }, { "Stylesheet", "text/css" } }) {
        SCOPED_TRACE(kind);
        auto const requests = view_of("panel")->requests;
        auto const served = std::find_if(requests.begin(), requests.end(), [&](auto const& request) {
            return request.kind == kind && request.status == 200 && request.uri.starts_with("app://localhost/");
        });
        ASSERT_NE(served, requests.end()) << "no " << kind << " was served";
        ASSERT_TRUE(served->headers.contains("Content-Type"));
        EXPECT_NE(served->headers.at("Content-Type").find(content_type), std::string::npos)
            << served->uri << ": " << served->headers.at("Content-Type");
    }

    // The page's module ran (its view is rendered) under its own content-security policy, and its
    // stylesheet applies.
    EXPECT_TRUE(page_until("panel", R"(document.getElementById("root").childElementCount > 0)"));
    EXPECT_EQ(evaluate("panel", "getComputedStyle(document.body).userSelect"), Json("none"));
    EXPECT_EQ(evaluate("panel", "location.protocol === 'app:' || location.hostname === 'app.localhost'"), Json(true));
    EXPECT_EQ(evaluate("panel", R"(window.__CHIMEWELL__.invoke("plugin:app|version"))"),
        Json(options.context.config.version));
    EXPECT_EQ(
        evaluate("panel", R"(window.__CHIMEWELL__.invoke("plugin:app|shell_version"))"), Json(shell->engine_version()));
}

TEST_F(ChromiumFixture, ReminderShowsItsTitleAndCountdownOverItsTint)
{
    loaded("panel");
    ASSERT_TRUE(show_reminder(reminder("event-1", "Quarterly planning")));
    loaded("overlay-1");
    ASSERT_TRUE(page_until("overlay-1", R"(document.documentElement.hasAttribute("data-revealed"))"));
    EXPECT_EQ(
        evaluate("overlay-1", R"(document.querySelector(".overlay-title")?.textContent)"), Json("Quarterly planning"));
    auto const countdown = evaluate("overlay-1", R"(document.querySelector(".overlay-countdown")?.textContent)");
    ASSERT_TRUE(countdown.is_string());
    EXPECT_TRUE(countdown.get<std::string>().starts_with("4:") || countdown.get<std::string>().starts_with("5:"))
        << countdown;

    auto window = std::static_pointer_cast<win::WinWindow>(shell->get_window("overlay-1"));
    ASSERT_TRUE(window);
    if (window->backdrop() != "tint")
        GTEST_SKIP() << "this system offers the acrylic backdrop";
    // Behind the title, where no card or glow is drawn: the tint under the page's own dimming, never
    // the bare dimming of a see-through page nor WebView2's white.
    auto const box = evaluate("overlay-1", R"((() => {
        const box = document.querySelector(".overlay-title").getBoundingClientRect();
        return [Math.round(box.left), Math.round(box.top), Math.round(box.right), Math.round(box.bottom)];
    })())");
    ASSERT_TRUE(box.is_array() && box.size() == 4) << box;
    auto const image = capture("overlay-1");
    ASSERT_GT(image.width, 0) << "nothing was captured";
    RECT client {};
    GetClientRect(handle_of("overlay-1"), &client);
    EXPECT_EQ(image.width, client.right) << "the page is not laid out at the window's size";
    int const left = std::clamp(box[0].get<int>(), 0, image.width - 1);
    int const right = std::clamp(box[2].get<int>(), left + 1, image.width);
    int const top = std::clamp(box[1].get<int>(), 0, image.height - 1);
    int const bottom = std::clamp(box[3].get<int>(), top + 1, image.height);
    // The darkest pixel of the title's box is the background behind its text; the brightest is the text.
    Colour darkest { 255, 255, 255, 255 }, brightest { 0, 0, 0, 0 };
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            auto const pixel = image.at(x, y);
            if (pixel.r + pixel.g + pixel.b + pixel.a < darkest.r + darkest.g + darkest.b + darkest.a)
                darkest = pixel;
            if (pixel.r + pixel.g + pixel.b > brightest.r + brightest.g + brightest.b)
                brightest = pixel;
        }
    }
    // The page dims the screen itself; the tint lies under that dimming, so that both show: at least
    // as opaque as the two layered, never only the page's own.
    auto const dim = evaluate("overlay-1", R"((() => {
        const colour = getComputedStyle(document.querySelector(".overlay-dim")).backgroundColor;
        const parts = colour.match(/[\d.]+/g).map(Number);
        return parts.length > 3 ? parts[3] : 1;
    })())");
    ASSERT_TRUE(dim.is_number()) << dim;
    double const layered = 1 - (1 - OVERLAY_TINT.a / 255.0) * (1 - dim.get<double>());
    EXPECT_GE(darkest.a, static_cast<int>(layered * 255) - 3)
        << "the tint does not show behind the text (alpha " << int(darkest.a) << ", the page's dimming alone "
        << dim.get<double>() * 255 << ")";
    EXPECT_LT(darkest.r + darkest.g + darkest.b, 3 * 64) << "the background behind the text is not dark";
    EXPECT_GT(brightest.r + brightest.g + brightest.b, 3 * 200) << "no text was drawn";
}

TEST_F(ChromiumFixture, EscapeReachesThePanelAsADismissalOnlyOnceTheReminderIsRevealed)
{
    loaded("panel");
    // The panel's page has started and listens: an event for it would not wait in the channel.
    ASSERT_TRUE(page_until("panel", R"(document.getElementById("root").childElementCount > 0)"));
    // The reminder's window made and its page drawn, but not yet on the screen.
    app->state<Overlays>().with_lock([&](Overlays::Contents& contents) {
        contents.by_event["event-1"] = "overlay-1";
        contents.payloads["overlay-1"] = reminder("event-1", "Design review");
        ++contents.counter;
    });
    auto made = shell->create_window(overlay_window_settings("overlay-1"));
    ASSERT_TRUE(made) << made.error_message();
    auto window = *made;
    loaded("overlay-1");
    ASSERT_TRUE(page_until("overlay-1", R"(document.documentElement.hasAttribute("data-content-painted"))"));
    press("overlay-1", "Escape", VK_ESCAPE);
    settle_calls("overlay-1");
    EXPECT_FALSE(panel_got_a_dismissal("event-1")) << "a key reached a reminder the user has not seen";
    EXPECT_EQ(evaluate("overlay-1", R"(document.documentElement.hasAttribute("data-revealed"))"), Json(false));

    std::atomic<bool> shown { false };
    std::thread showing([&] {
        EXPECT_TRUE(window->show());
        shown = true;
    });
    EXPECT_TRUE(pump_until([&] { return shown.load(); }, PAGE_LIMIT));
    showing.join();
    ASSERT_TRUE(page_until("overlay-1", R"(document.documentElement.hasAttribute("data-revealed"))"));
    press("overlay-1", "Escape", VK_ESCAPE);
    EXPECT_TRUE(pump_until([&] { return panel_got_a_dismissal("event-1"); }, PAGE_LIMIT))
        << "the panel never heard of the dismissal";
    EXPECT_TRUE(pump_until([&] { return !shell->get_window("overlay-1"); }, PAGE_LIMIT)) << "the reminder stayed";
}

TEST_F(ChromiumFixture, RendererThatCrashesUnderAShownReminderIsReloadedAndTheReminderStillTakesEscape)
{
    loaded("panel");
    ASSERT_TRUE(show_reminder(reminder("event-1", "Standup")));
    auto const before = loaded("overlay-1");
    ASSERT_TRUE(page_until("overlay-1", R"(document.documentElement.hasAttribute("data-revealed"))"));

    runtime().end_renderer(before.id);
    ASSERT_TRUE(pump_until(
        [&] {
            auto view = view_of("overlay-1");
            return view && view->documents.size() > before.documents.size() && showing_a_page(view);
        },
        PAGE_LIMIT))
        << "the reminder stayed on its crashed page";
    auto const after = *view_of("overlay-1");
    EXPECT_EQ(after.id, before.id) << "the same view, reloaded";
    EXPECT_TRUE(mentions(after.documents.back().scripts, "__CHIMEWELL__"));
    EXPECT_TRUE(page_until("overlay-1", R"(document.querySelector(".overlay-title")?.textContent === "Standup")"));

    // The window is still on the screen: its new document is marked as seen and takes the key.
    auto const takes_escape = [&] {
        if (!page_until("overlay-1", R"(document.documentElement.hasAttribute("data-revealed"))"))
            return false;
        press("overlay-1", "Escape", VK_ESCAPE);
        return pump_until([&] { return panel_got_a_dismissal("event-1"); }, PAGE_LIMIT);
    };
    EXPECT_TRUE(takes_escape()) << "the reloaded reminder ignored Escape";
    EXPECT_EQ(shell->exit_code(), 0);
}

}
}
