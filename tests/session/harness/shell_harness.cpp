// Test-only program: the real desktop shell and the real command router, with test pages served
// beside the program's own. End-to-end tests drive it through WebKitWebDriver. It registers the
// program's ports and shared state objects as start-up does (the panel page calls commands that use
// them) but starts none of the background loops.
//
//   chimewell_shell_harness [--automation] [--window LABEL=PAGE]... [--payload JSON] [--emit-at-setup EVENT]
//
// --window       windows created when the loop starts (default: the configuration's panel)
// --payload      the overlay payload that `overlay_payload` answers, to show a routed result
// --emit-at-setup  an event sent to "panel" from the set-up step, before its page has loaded
// --check-windows  runs the window checks below on a worker thread, prints one line per failed
//                check and ends with 0 when all passed
// --single-instance  one instance per user, as the program runs (off by default here, so that
//                tests can start harnesses side by side); second starts are logged
// --tray         a tray icon "main" whose clicks, menu choices and rectangle are logged; the first
//                left click replaces its image
// --allow-self-fetch  adds 'self' to the policy's connect-src, so that a test can fetch the served
//                assets and compare their bytes (the program's pages never fetch their own files)

#include "app/command_bodies.h"
#include "app/ports.h"
#include "app/startup.h"
#include "commands/commands.h"
#include "config/app_config.h"
#include "lib/log.h"
#include "platform/theme.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace chimewell {
AssetTable const& test_page_assets();
}

using namespace chimewell;

namespace {

// Window operations as the core uses them: from a worker thread, through the shell interface.
int check_windows(App const& app)
{
    int failures = 0;
    auto check = [&](bool ok, std::string const& what) {
        if (!ok) {
            ++failures;
            log::error_line("check failed: " + what);
        }
    };
    // Waits (bounded) for something the window manager applies asynchronously.
    auto eventually = [](auto predicate) {
        for (int i = 0; i < 500; ++i) {
            if (predicate())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    auto& shell = app.shell();
    check(!shell.is_main_thread(), "checks run off the main thread");

    auto panel = app.get_window("panel");
    check(panel != nullptr, "the configured panel exists when setup runs");
    if (panel) {
        check(panel->is_visible().ok() && !panel->is_visible().value(), "the panel is created hidden");
        check(panel->set_size(LogicalSize { 380, 600 }).ok(), "panel resize");
        check(panel->show().ok(), "panel show");
        check(eventually([&] { return panel->outer_size().ok() && panel->outer_size()->height == 600; }),
            "panel takes its new logical size");
        check(panel->hide().ok() && !panel->is_visible().value(), "panel hide");
    }

    auto monitors = shell.available_monitors();
    check(monitors.size() == 1 && monitors[0].rect.size == PhysicalSize { 1920, 1080 }, "one 1920x1080 monitor");
    check(shell.monitor_from_point(10, 10).has_value() && !shell.monitor_from_point(5000, 10).has_value(),
        "monitor_from_point");

    std::atomic<int> destroyed { 0 }, close_requests { 0 };
    // Where the overlay's WebKit objects were let go: WebKit's objects belong to the main thread,
    // also when a worker (as here) holds the window last.
    // Static: the release may come after this function has returned.
    struct Release {
        Shell* shell;
        std::atomic<int> where { 0 }; // 1: on the main thread, 2: on another
    };
    static Release content_release { &shell };
    WindowSettings settings;
    settings.label = "overlay-7";
    settings.url = "app://localhost/overlay.html";
    settings.title = "Chimewell";
    settings.visible = false;
    settings.decorations = false;
    settings.transparent = true;
    settings.always_on_top = true;
    settings.skip_taskbar = true;
    settings.resizable = false;
    settings.shadow = false;
    auto created = shell.create_window(settings);
    check(created.ok(), "create overlay window");
    check(!shell.create_window(settings).ok(), "a second window with the same label is refused");
    if (created) {
        auto window = created.value();
        window->on_window_event([&](WindowEvent& event) {
            if (event.kind() == WindowEventKind::Destroyed)
                ++destroyed;
            if (event.kind() == WindowEventKind::CloseRequested) {
                ++close_requests;
                event.prevent_close();
            }
        });
        check(window->set_position(PhysicalPosition { 0, 0 }).ok(), "overlay position");
        check(window->set_physical_size(PhysicalSize { 1920, 1080 }).ok(), "overlay size");
        check(window->show().ok(), "overlay show");
        check(window->set_focus().ok(), "overlay focus");
        check(eventually([&] {
            return window->outer_size().ok() && window->outer_size().value() == PhysicalSize { 1920, 1080 };
        }),
            "overlay covers the monitor");
        check(eventually([&] { return window->is_focused().ok() && window->is_focused().value(); }),
            "overlay takes the focus");
        auto monitor = window->current_monitor();
        check(monitor && monitor->rect.size.width == 1920, "overlay's monitor");
        check(!window->set_backdrop(BackdropEffect::Acrylic, BackdropTint { 8, 8, 12, 110 }).ok(),
            "blur-behind reports that it is unavailable");
        check(app.get_window("overlay-7") == window, "window found by label");
        auto open = shell.windows();
        check(open.size() == 2 && std::count(open.begin(), open.end(), window) == 1, "open windows listed");
        if (auto* web = dynamic_cast<gtk::WebWindow*>(window.get()); web && web->web_view())
            g_object_weak_ref(
                G_OBJECT(webkit_web_view_get_user_content_manager(web->web_view())),
                [](gpointer data, GObject*) {
                    auto* release = static_cast<Release*>(data);
                    release->where = release->shell->is_main_thread() ? 1 : 2;
                },
                &content_release);
        check(window->destroy().ok(), "overlay destroy");
        check(eventually([&] { return destroyed.load() == 1; }), "destroyed event arrives once");
        check(app.get_window("overlay-7") == nullptr, "a destroyed window is not found");
        check(shell.windows().size() == 1, "a destroyed window is no longer listed");
        check(!window->show().ok() && window->show().error_message() == "window destroyed",
            "operations on a destroyed window fail");
    }
    // This worker's hold on the overlay has gone with the block above.
    check(eventually([&] { return content_release.where.load() != 0; }) && content_release.where.load() == 1,
        "a destroyed window's WebKit objects are released on the main thread");
    check(!app.emit_to("panel", "bad name!", Json(nullptr)).ok(), "invalid event names are refused");
    check(app.emit_to("nobody", "fine", Json(nullptr)).ok(), "an event to no window is not an error");
    return failures == 0 ? 0 : 1;
}

RgbaImage square(uint8_t r, uint8_t g, uint8_t b)
{
    RgbaImage image { 32, 32, {} };
    for (int i = 0; i < 32 * 32; ++i)
        image.rgba.insert(image.rgba.end(), { r, g, b, 255 });
    return image;
}

std::string rect_text(PhysicalRect const& rect)
{
    return std::to_string(rect.position.x) + " " + std::to_string(rect.position.y) + " "
        + std::to_string(rect.size.width) + " " + std::to_string(rect.size.height);
}

Result<void> build_tray(App const& app)
{
    TrayIconSettings settings;
    settings.id = "main";
    settings.image = square(240, 120, 40);
    settings.tooltip = "Chimewell";
    settings.menu = { { "open", "Open" }, { "", "", true }, { "quit", "Quit Chimewell" } };
    settings.on_menu_event = [](TrayMenuEvent const& event) { log::line("harness: tray menu " + event.id); };
    auto replaced = std::make_shared<std::atomic<bool>>(false);
    settings.on_icon_event = [app, replaced](TrayIconEvent const& event) {
        auto button = event.button == TrayMouseButton::Left ? "left"
            : event.button == TrayMouseButton::Right        ? "right"
                                                            : "middle";
        auto state = event.button_state == TrayButtonState::Up ? "up" : "down";
        log::line(std::string("harness: tray click ") + button + " " + state + " " + rect_text(event.rect));
        if (event.button == TrayMouseButton::Left && event.button_state == TrayButtonState::Up
            && !replaced->exchange(true)) {
            // From another thread, as the theme watcher does.
            std::thread([app] {
                auto icon = app.shell().tray_by_id("main");
                if (icon && icon->set_image(square(40, 90, 240)).ok())
                    log::line("harness: tray image replaced");
            }).detach();
        }
    };
    auto icon = app.shell().create_tray_icon(settings);
    if (!icon)
        return make_error(icon.error_message());
    std::thread([app] {
        for (int i = 0; i < 200; ++i) {
            auto tray = app.shell().tray_by_id("main");
            if (auto rect = tray ? tray->rect() : std::nullopt) {
                log::line("harness: tray rect " + rect_text(*rect));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        log::line("harness: tray not embedded");
    }).detach();
    return {};
}

// The program's assets and the test pages in one table.
AssetTable const& combined_assets()
{
    static std::vector<AssetEntry> entries;
    static std::vector<std::string> hash_texts;
    static std::vector<std::string_view> hashes;
    static std::unique_ptr<AssetTable> table;
    if (table)
        return *table;
    for (auto const* source : { &embedded_assets(), &test_page_assets() }) {
        entries.insert(entries.end(), source->entries().begin(), source->entries().end());
        hash_texts.insert(hash_texts.end(), source->all_script_hashes().begin(), source->all_script_hashes().end());
    }
    std::sort(hash_texts.begin(), hash_texts.end());
    hashes.assign(hash_texts.begin(), hash_texts.end());
    table = std::make_unique<AssetTable>(entries, hashes);
    return *table;
}

}

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    auto context = build_context_on_large_stack(combined_assets());
    if (!context) {
        log::error_line("unable to create thread with 8MiB stack: " + context.error_message());
        return 101;
    }

    ShellOptions options { .context = std::move(context.value()) };
    options.argv = args;
    std::vector<WindowConfig> windows;
    std::string payload;
    std::string emit_at_setup;
    bool checks = false;
    bool tray = false;
    options.single_instance = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--automation") {
            options.automation = true;
        } else if (args[i] == "--window" && i + 1 < args.size()) {
            auto spec = args[++i];
            auto eq = spec.find('=');
            WindowConfig window = options.context.config.windows.front();
            window.label = spec.substr(0, eq);
            window.page = eq == std::string::npos ? "index.html" : spec.substr(eq + 1);
            // Automation needs windows on screen to drive them.
            window.visible = true;
            windows.push_back(window);
        } else if (args[i] == "--payload" && i + 1 < args.size()) {
            payload = args[++i];
        } else if (args[i] == "--single-instance") {
            options.single_instance = true;
        } else if (args[i] == "--tray") {
            tray = true;
        } else if (args[i] == "--check-windows") {
            checks = true;
        } else if (args[i] == "--allow-self-fetch") {
            for (auto& [name, sources] : options.context.config.csp.directives) {
                if (name == "connect-src")
                    sources.insert(sources.begin(), "'self'");
            }
        } else if (args[i] == "--emit-at-setup" && i + 1 < args.size()) {
            emit_at_setup = args[++i];
        }
    }
    if (!windows.empty())
        options.context.config.windows = windows;

    std::shared_ptr<CommandRouter> router;
    Ports const ports = make_ports();
    options.on_app_created = [&](App const& app) {
        create_shared_state(app, *ports.theme, ports.wake_timer);
        router = std::make_shared<CommandRouter>(app);
        register_command_bodies(*router, ports);
        if (!payload.empty()) {
            auto value = Json::parse(payload);
            router->set_body("overlay_payload", [value](CommandCall const&) -> Result<Json> { return value; });
        }
    };
    options.on_second_instance = [](App const&, std::vector<std::string> const& second_args, std::string const& cwd) {
        log::line("harness: second instance " + Json { { "args", second_args }, { "cwd", cwd } }.dump());
    };
    options.setup = [&](App const& app) -> Result<void> {
        log::line("harness: setup");
        if (tray) {
            if (auto built = build_tray(app); !built)
                return built;
        }
        if (!emit_at_setup.empty())
            (void)app.emit_to("panel", emit_at_setup, Json { { "from", "setup" } });
        if (checks) {
            std::thread([app] {
                int code = check_windows(app);
                log::line(code == 0 ? "harness: checks passed" : "harness: checks failed");
                app.shell().exit(code);
            }).detach();
        }
        return {};
    };
    options.invoke_handler = [&](Invocation invocation) { return router->invoke_handler(std::move(invocation)); };
    run_shell(std::move(options));
}
