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
    if (contents.prepared && contents.prepared->label == label)
        contents.prepared.reset();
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

namespace {

std::optional<std::string> event_id_of(Json const& payload)
{
    if (!payload.is_object() || !payload.contains("eventId") || !payload["eventId"].is_string())
        return std::nullopt;
    return payload["eventId"].get<std::string>();
}

// The monitor holding the foreground window, else the primary one, else the first, else none. A desktop
// that cannot say which monitor is primary is a failure, not "no primary monitor".
Result<std::optional<Monitor>> choose_monitor(App const& app, OverlayDeps const& deps)
{
    auto monitors = app.shell().available_monitors();
    auto monitor = monitor_under(monitors, deps.foreground ? deps.foreground->foreground_monitor_rect() : std::nullopt);
    if (!monitor) {
        auto primary = app.shell().primary_monitor();
        if (!primary)
            return primary.error();
        monitor = *primary;
    }
    if (!monitor && !monitors.empty())
        monitor = monitors.front();
    return monitor;
}

// Covers the monitor's whole rectangle; nothing when there is no monitor.
Result<void> place(Window& window, std::optional<Monitor> const& monitor)
{
    if (!monitor)
        return {};
    if (auto placed = window.set_position(monitor->rect.position); !placed)
        return placed.error();
    if (auto sized = window.set_physical_size(monitor->rect.size); !sized)
        return sized.error();
    return {};
}

// Takes the window made ahead out of the registration. The caller holds the Overlays lock, and lets the
// window go after releasing it (`let_go`).
std::optional<Overlays::Prepared> take_prepared(Overlays::Contents& contents)
{
    auto prepared = std::exchange(contents.prepared, std::nullopt);
    if (prepared)
        contents.payloads.erase(prepared->label);
    return prepared;
}

// One still being built has no window yet: its builder finds its registration gone and destroys it.
void let_go(std::optional<Overlays::Prepared> const& prepared)
{
    if (prepared && prepared->window)
        (void)prepared->window->destroy();
}

}

void announce_reminder_soon(App const& app, std::string const& id, int64_t fire_at)
{
    Json payload = Json::object();
    payload["id"] = id;
    payload["fireAt"] = fire_at;
    (void)app.emit_to(PANEL_LABEL, REMINDER_SOON_EVENT, payload);
}

Result<Json> prepare_overlay(App const& app, Json const& payload, int64_t fire_at, OverlayDeps const& deps)
{
    auto event_id = event_id_of(payload);
    if (!event_id)
        return make_error("payload.eventId missing");

    struct Registered {
        bool nothing_to_do { false };
        std::optional<Overlays::Prepared> replaced;
        std::string label;
    };
    auto registered = app.state<Overlays>().with_lock([&](Overlays::Contents& contents) {
        if (contents.by_event.contains(*event_id))
            return Registered { true };
        if (auto const& prepared = contents.prepared;
            prepared && prepared->event_id == *event_id && prepared->fire_at == fire_at) {
            auto it = contents.payloads.find(prepared->label);
            if (it != contents.payloads.end() && it->second == payload)
                return Registered { true };
        }
        Registered fresh { false, take_prepared(contents) };
        ++contents.counter;
        fresh.label = std::string(OVERLAY_LABEL_PREFIX) + std::to_string(contents.counter);
        contents.payloads[fresh.label] = payload;
        contents.prepared = Overlays::Prepared { *event_id, fresh.label, fire_at, nullptr, std::nullopt };
        return fresh;
    });
    let_go(registered.replaced);
    if (registered.nothing_to_do)
        return Json(nullptr);
    auto const& label = registered.label;

    // Built hidden and placed: the shell keeps a window shown with its content out of sight while its
    // page loads and draws, so that the show only has to put it on the screen.
    auto built = app.shell().create_window(overlay_window_settings(label));
    if (!built) {
        forget(app, label);
        return built.error();
    }
    WindowPtr window = built.value();
    auto monitor = choose_monitor(app, deps);
    auto placed = monitor ? place(*window, *monitor) : Result<void>(monitor.error());
    if (!placed) {
        (void)window->destroy();
        forget(app, label);
        return placed.error();
    }
    // Before the page draws: the backdrop's colour is part of its first frame.
    if (auto effect = window->set_backdrop(BackdropEffect::Acrylic, OVERLAY_TINT); !effect)
        log::error_line("⚠️ Acrylic not applied: " + effect.error_message());
    window->on_window_event([app, label](WindowEvent& event) { on_overlay_window_event(app, label, event); });

    bool const kept = app.state<Overlays>().with_lock([&](Overlays::Contents& contents) {
        if (!contents.prepared || contents.prepared->label != label)
            return false;
        contents.prepared->window = window;
        if (monitor.value())
            contents.prepared->placed = monitor.value()->rect;
        return true;
    });
    if (!kept) {
        // Replaced or shown another way while it was being built.
        (void)window->destroy();
        return Json(nullptr);
    }
    log::line("🪟 Overlay window prepared: " + label);
    return Json(nullptr);
}

void tend_prepared_overlay(App const& app, int64_t wall, std::optional<std::pair<std::string, int64_t>> const& next,
    std::function<bool(std::string const& id, int64_t fire_at)> const& pending)
{
    struct Seen {
        std::optional<Overlays::Prepared> prepared;
        bool ask_for_spare { false };
    };
    auto seen = app.state<Overlays>().with_lock([&](Overlays::Contents& contents) {
        Seen found { contents.prepared };
        found.ask_for_spare = next && next->second - wall <= SPARE_VIEW_AHEAD_MS
            && !(contents.prepared && contents.prepared->event_id == next->first) && contents.spare_asked_for != next;
        if (found.ask_for_spare)
            contents.spare_asked_for = next;
        return found;
    });
    if (seen.ask_for_spare)
        prepare_overlay(app);
    auto const& prepared = seen.prepared;
    if (!prepared)
        return;
    // The timers keep their own lock: asked with the Overlays lock released.
    bool const unused = wall < prepared->fire_at ? !pending(prepared->event_id, prepared->fire_at)
                                                 : wall - prepared->fire_at >= PREPARED_OVERLAY_GRACE_MS;
    if (!unused)
        return;
    auto released = app.state<Overlays>().with_lock([&](Overlays::Contents& contents) {
        return contents.prepared && contents.prepared->label == prepared->label ? take_prepared(contents)
                                                                                : std::nullopt;
    });
    if (released)
        log::line("🪟 Overlay window prepared ahead not used, letting it go: " + released->label);
    let_go(released);
}

Result<Json> show_overlay(App const& app, Json const& payload, OverlayDeps const& deps)
{
    auto event_id_read = event_id_of(payload);
    if (!event_id_read)
        return make_error("payload.eventId missing");
    auto const& event_id = *event_id_read;

    // A window made ahead for this event with this very payload is only placed where the user works now
    // and revealed. The monitor is asked for before the registration, outside the lock.
    auto made_ahead
        = app.state<Overlays>().with_lock([&](Overlays::Contents& contents) -> std::optional<Overlays::Prepared> {
              auto const& prepared = contents.prepared;
              if (!prepared || prepared->event_id != event_id || !prepared->window
                  || contents.by_event.contains(event_id))
                  return std::nullopt;
              auto it = contents.payloads.find(prepared->label);
              if (it == contents.payloads.end() || it->second != payload)
                  return std::nullopt;
              return prepared;
          });
    std::optional<Result<std::optional<Monitor>>> monitor_now;
    if (made_ahead)
        monitor_now = choose_monitor(app, deps);
    // It fits when it covers a monitor of the same size: a page laid out for another size would show its
    // old frame first.
    auto fits = [&](Overlays::Prepared const& prepared) {
        if (!made_ahead || prepared.label != made_ahead->label || !monitor_now || !*monitor_now)
            return false;
        auto const& monitor = monitor_now->value();
        return monitor && prepared.placed ? monitor->rect.size == prepared.placed->size : !monitor && !prepared.placed;
    };

    struct Registered {
        std::optional<std::string> existing;
        std::string label;
        std::optional<Overlays::Prepared> adopted;
        std::optional<Overlays::Prepared> dropped;
    };
    auto registered = app.state<Overlays>().with_lock([&](Overlays::Contents& contents) {
        if (auto it = contents.by_event.find(event_id); it != contents.by_event.end())
            return Registered { it->second, {}, {}, {} };
        std::optional<Overlays::Prepared> dropped;
        if (contents.prepared && contents.prepared->event_id == event_id) {
            if (fits(*contents.prepared)) {
                auto adopted = std::exchange(contents.prepared, std::nullopt);
                contents.by_event[event_id] = adopted->label;
                return Registered { std::nullopt, adopted->label, std::move(adopted), {} };
            }
            // Made for another payload, or another monitor's size: of no use now.
            dropped = take_prepared(contents);
        }
        ++contents.counter;
        auto label = std::string(OVERLAY_LABEL_PREFIX) + std::to_string(contents.counter);
        contents.by_event[event_id] = label;
        contents.payloads[label] = payload;
        return Registered { std::nullopt, label, {}, std::move(dropped) };
    });
    let_go(registered.dropped);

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

    WindowPtr window;
    if (registered.adopted) {
        window = registered.adopted->window;
        auto const& monitor = monitor_now->value();
        if (monitor && monitor->rect.position != registered.adopted->placed->position) {
            if (auto placed = window->set_position(monitor->rect.position); !placed)
                return abandon(app, label, window, placed.error());
        }
    } else {
        auto built = app.shell().create_window(overlay_window_settings(label));
        if (!built)
            return abandon(app, label, nullptr, built.error());
        window = built.value();
        auto monitor = choose_monitor(app, deps);
        if (!monitor)
            return abandon(app, label, window, monitor.error());
        if (auto placed = place(*window, monitor.value()); !placed)
            return abandon(app, label, window, placed.error());
        if (auto effect = window->set_backdrop(BackdropEffect::Acrylic, OVERLAY_TINT); !effect)
            log::error_line("⚠️ Acrylic not applied: " + effect.error_message());
    }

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

    // The one moment the reminder comes on the screen: a window made ahead has drawn its page already
    // and is revealed at once; a new one when its page has drawn.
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
    router.set_body("prepare_overlay", [shared](CommandCall const& call) {
        return prepare_overlay(call.app, call.args.any("payload"), call.args.int64("fireAt"), *shared);
    });
    router.set_body("close_overlay", [](CommandCall const& call) -> Result<Json> {
        close_overlay(call.app, call.args.text("eventId"));
        return Json(nullptr);
    });
    router.set_body("overlay_payload",
        [](CommandCall const& call) -> Result<Json> { return overlay_payload(call.app, call.window_label); });
}

}
