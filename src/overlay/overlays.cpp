#include "overlay/overlays.h"

#include "awake/awake_holds.h"
#include "lib/log.h"
#include "lib/product.h"

#include <atomic>
#include <charconv>
#include <string_view>
#include <thread>

namespace chimewell {

namespace {

// startMs counts only as a JSON integer that fits a signed 64-bit integer; a fraction or an exponent
// makes it a float in the JSON reader and so absent.
std::optional<int64_t> start_ms_of(Json const& payload)
{
    auto it = payload.find("startMs");
    if (it == payload.end())
        return std::nullopt;
    if (it->is_number_unsigned()) {
        auto value = it->get<uint64_t>();
        if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return static_cast<int64_t>(value);
    }
    if (it->is_number_integer())
        return it->get<int64_t>();
    return std::nullopt;
}

void forget(App const& app, std::string const& label)
{
    app.state<Overlays>().with_lock([&](Overlays::Contents& contents) { forget_overlay(contents, label); });
}

// Undoes a show that failed after the label was registered. The hold goes first: the Overlays lock
// is never held together with the keep-awake lock.
void take_down(App const& app, std::string const& label, WindowPtr const& window)
{
    if (window)
        (void)window->destroy();
    release_keep_awake(app, label);
    forget(app, label);
}

Error abandon(App const& app, std::string const& label, WindowPtr const& window, Error error)
{
    take_down(app, label, window);
    return error;
}

bool starts_with(std::string const& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Asks the panel for a backup toast when the window is on the screen and no overlay has the focus.
void check_overlay_focus(WindowPtr const& window, App const& app, std::string const& event_id);

}

WindowSettings overlay_window_settings(std::string const& label)
{
    WindowSettings settings;
    settings.label = label;
    settings.url = std::string(OVERLAY_PAGE_URL);
    settings.title = std::string(PRODUCT_NAME);
    settings.resizable = false;
    settings.visible = false;
    settings.transparent = true;
    settings.decorations = false;
    settings.always_on_top = true;
    settings.focused = true;
    settings.skip_taskbar = true;
    settings.shadow = false;
    settings.full_screen = true;
    settings.show_with_content = true;
    return settings;
}

void prepare_overlay(App const& app)
{
    // The label is the next window's to choose; what is got ready does not depend on it.
    app.shell().prepare_window(overlay_window_settings(std::string(OVERLAY_LABEL_PREFIX)));
}

void forget_overlay(Overlays::Contents& contents, std::string const& label)
{
    contents.payloads.erase(label);
    std::erase_if(contents.by_event, [&](auto const& entry) { return entry.second == label; });
}

std::optional<Monitor> monitor_under(std::vector<Monitor> const& monitors, std::optional<PhysicalRect> foreground)
{
    if (!foreground)
        return std::nullopt;
    // The centre in signed 32-bit arithmetic, the division truncated toward zero.
    int32_t left = foreground->position.x;
    int32_t top = foreground->position.y;
    int32_t right = static_cast<int32_t>(left + static_cast<int64_t>(foreground->size.width));
    int32_t bottom = static_cast<int32_t>(top + static_cast<int64_t>(foreground->size.height));
    int32_t cx = left + (right - left) / 2;
    int32_t cy = top + (bottom - top) / 2;
    for (auto const& monitor : monitors) {
        int64_t x = monitor.rect.position.x;
        int64_t y = monitor.rect.position.y;
        if (x <= cx && cx < x + monitor.rect.size.width && y <= cy && cy < y + monitor.rect.size.height)
            return monitor;
    }
    return std::nullopt;
}

OverlayDeps program_overlay_deps(std::shared_ptr<ForegroundMonitor> foreground)
{
    OverlayDeps deps;
    deps.foreground = std::move(foreground);
    deps.start_thread = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    return deps;
}

Result<Json> show_overlay(App const& app, Json const& payload, OverlayDeps const& deps)
{
    if (!payload.is_object() || !payload.contains("eventId") || !payload["eventId"].is_string())
        return make_error("payload.eventId missing");
    auto event_id = payload["eventId"].get<std::string>();

    struct Registered {
        std::optional<std::string> existing;
        std::string label;
    };
    auto registered = app.state<Overlays>().with_lock([&](Overlays::Contents& contents) {
        if (auto it = contents.by_event.find(event_id); it != contents.by_event.end())
            return Registered { it->second, {} };
        ++contents.counter;
        auto label = std::string(OVERLAY_LABEL_PREFIX) + std::to_string(contents.counter);
        contents.by_event[event_id] = label;
        contents.payloads[label] = payload;
        return Registered { std::nullopt, label };
    });

    if (registered.existing) {
        // The shell carries the focus request to the main thread; asking outside the lock keeps a
        // main-thread overlay_payload call from ever waiting on us.
        log::line("🪟 Overlay already open for event, focusing it");
        if (auto window = app.get_window(*registered.existing))
            (void)window->set_focus();
        return Json(nullptr);
    }
    auto const& label = registered.label;

    int64_t start = start_ms_of(payload).value_or(deps.clock->now_unix_ms());
    // Saturating: a start near the end of time must not wrap into the past.
    int64_t deadline = start > std::numeric_limits<int64_t>::max() - OVERLAY_KEEP_AWAKE_AFTER_START_MS
        ? std::numeric_limits<int64_t>::max()
        : start + OVERLAY_KEEP_AWAKE_AFTER_START_MS;
    if (deadline > deps.clock->now_unix_ms())
        take_keep_awake(app, label, deadline);

    auto built = app.shell().create_window(overlay_window_settings(label));
    if (!built)
        return abandon(app, label, nullptr, built.error());
    WindowPtr window = built.value();

    // The monitor holding the foreground window, else the primary one, else the first, else none.
    auto monitors = app.shell().available_monitors();
    auto monitor = monitor_under(monitors, deps.foreground ? deps.foreground->foreground_monitor_rect() : std::nullopt);
    if (!monitor) {
        // A desktop that cannot say which monitor is primary is a failure, not "no primary monitor".
        auto primary = app.shell().primary_monitor();
        if (!primary)
            return abandon(app, label, window, primary.error());
        monitor = *primary;
    }
    if (!monitor && !monitors.empty())
        monitor = monitors.front();

    if (monitor) {
        if (auto placed = window->set_position(monitor->rect.position); !placed)
            return abandon(app, label, window, placed.error());
        if (auto sized = window->set_physical_size(monitor->rect.size); !sized)
            return abandon(app, label, window, sized.error());
    }

    if (auto effect = window->set_backdrop(BackdropEffect::Acrylic, OVERLAY_TINT); !effect)
        log::error_line("⚠️ Acrylic not applied: " + effect.error_message());

    // The focus check counts from the moment the user can see the reminder, which is when the shell
    // has put it on the screen with its page's content, not from the show: a page that draws late
    // takes the focus late. One check per window: at the reveal, or, for a window that came on the
    // screen without its content and never got it, a while after the show.
    auto checked = std::make_shared<std::atomic<bool>>(false);
    Clock* clock = deps.clock;
    auto start_thread = deps.start_thread;
    std::weak_ptr<Window> weak_window = window;
    window->on_window_event([app, label, event_id, checked, clock, start_thread, weak_window](WindowEvent& event) {
        on_overlay_window_event(app, label, event);
        if (event.kind() != WindowEventKind::Revealed || checked->exchange(true))
            return;
        if (auto revealed = weak_window.lock())
            start_thread([revealed, app, event_id, clock] { overlay_focus_watchdog(revealed, app, event_id, *clock); });
    });
    log::line("🪟 Overlay window created: " + label);

    if (auto shown = window->show(); !shown)
        return abandon(app, label, window, shown.error());
    (void)window->set_focus();

    if (!checked->load()) {
        deps.start_thread([window, app, event_id, clock, checked] {
            clock->sleep_for(std::chrono::milliseconds(OVERLAY_CONTENT_LATE_CHECK_MS));
            if (!checked->exchange(true))
                check_overlay_focus(window, app, event_id);
        });
    }
    return Json(nullptr);
}

void close_overlay(App const& app, std::string const& event_id)
{
    auto label = app.state<Overlays>().with_lock([&](Overlays::Contents& contents) -> std::optional<std::string> {
        auto it = contents.by_event.find(event_id);
        if (it == contents.by_event.end())
            return std::nullopt;
        return it->second;
    });
    if (!label)
        return;
    forget(app, *label);
    // The hold stays until the window's destruction is reported, or until its deadline.
    if (auto window = app.get_window(*label))
        (void)window->destroy();
}

Json overlay_payload(App const& app, std::string const& label)
{
    return app.state<Overlays>().with_lock([&](Overlays::Contents& contents) {
        auto it = contents.payloads.find(label);
        return it == contents.payloads.end() ? Json(nullptr) : it->second;
    });
}

namespace {

// The window manager hands the focus of a closed window to none of ours: the newest overlay still on
// the screen takes it, so that the reminders left answer keys without a click first. One still
// waiting out of sight for its page is passed over; it takes the focus when it comes on the screen.
void focus_newest_overlay(App const& app)
{
    WindowPtr newest;
    uint64_t newest_number = 0;
    for (auto const& window : app.shell().windows()) {
        auto const label = window->label();
        if (!starts_with(label, OVERLAY_LABEL_PREFIX))
            continue;
        uint64_t number = 0;
        auto const digits = std::string_view(label).substr(OVERLAY_LABEL_PREFIX.size());
        if (std::from_chars(digits.data(), digits.data() + digits.size(), number).ec != std::errc {})
            continue;
        auto visible = window->is_visible();
        if (visible && visible.value() && (!newest || number > newest_number)) {
            newest = window;
            newest_number = number;
        }
    }
    if (newest)
        (void)newest->set_focus();
}

// A window whose page could not be kept running shows the user nothing: it goes the way of a window
// that could not be shown, and the panel is asked for the backup toast of an overlay nobody saw.
void overlay_page_failed(App const& app, std::string const& label)
{
    auto event_id = app.state<Overlays>().with_lock([&](Overlays::Contents& contents) -> std::optional<std::string> {
        auto it = contents.payloads.find(label);
        if (it == contents.payloads.end() || !it->second.is_object())
            return std::nullopt;
        auto id = it->second.find("eventId");
        if (id == it->second.end() || !id->is_string())
            return std::nullopt;
        return id->get<std::string>();
    });
    log::error_line("⚠️ Overlay " + label + " lost its page, closing it");
    take_down(app, label, app.get_window(label));
    // Closed by the panel already (close_overlay forgets at once): nothing is owed to it.
    if (!event_id)
        return;
    Json payload = Json::object();
    payload["eventId"] = *event_id;
    (void)app.emit_to(PANEL_LABEL, OVERLAY_NOT_FOCUSED_EVENT, payload);
}

}

void on_overlay_window_event(App const& app, std::string const& label, WindowEvent const& event)
{
    if (event.kind() == WindowEventKind::PageFailed) {
        overlay_page_failed(app, label);
        return;
    }
    if (event.kind() != WindowEventKind::Destroyed)
        return;
    forget(app, label);
    release_keep_awake(app, label);
    focus_newest_overlay(app);
}

void overlay_focus_watchdog(WindowPtr const& window, App const& app, std::string const& event_id, Clock& clock)
{
    clock.sleep_for(std::chrono::milliseconds(OVERLAY_FOCUS_CHECK_DELAY_MS));
    check_overlay_focus(window, app, event_id);
}

namespace {

void check_overlay_focus(WindowPtr const& window, App const& app, std::string const& event_id)
{
    auto visible = window->is_visible();
    if (!visible || !visible.value())
        return;
    for (auto const& other : app.shell().windows()) {
        if (!starts_with(other->label(), OVERLAY_LABEL_PREFIX))
            continue;
        auto focused = other->is_focused();
        if (focused && focused.value()) {
            log::line("🪟 Overlay has the keyboard focus: " + other->label());
            return;
        }
    }
    auto focused = window->is_focused();
    if (!focused || focused.value())
        return;
    log::line("⚠️ Overlay didn't get the foreground, asking for a backup toast");
    Json payload = Json::object();
    payload["eventId"] = event_id;
    (void)app.emit_to(PANEL_LABEL, OVERLAY_NOT_FOCUSED_EVENT, payload);
}

}

void register_overlay_commands(CommandRouter& router, OverlayDeps deps)
{
    auto shared = std::make_shared<OverlayDeps>(std::move(deps));
    router.set_body("show_overlay",
        [shared](CommandCall const& call) { return show_overlay(call.app, call.args.any("payload"), *shared); });
    router.set_body("close_overlay", [](CommandCall const& call) -> Result<Json> {
        close_overlay(call.app, call.args.text("eventId"));
        return Json(nullptr);
    });
    router.set_body("overlay_payload",
        [](CommandCall const& call) -> Result<Json> { return overlay_payload(call.app, call.window_label); });
}

}
