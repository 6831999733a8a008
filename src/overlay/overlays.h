#pragma once
// Overlay windows: one full-screen reminder window per event, labelled "overlay-<n>", covering the
// monitor the user works on, with a keep-awake hold while it is open and a one-time focus check.

#include "commands/commands.h"
#include "desktop/app.h"
#include "lib/clock.h"
#include "lib/json.h"
#include "platform/foreground_monitor.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace chimewell {

inline constexpr std::string_view OVERLAY_LABEL_PREFIX = "overlay-";
inline constexpr std::string_view OVERLAY_PAGE_URL = "app://localhost/overlay.html";
inline constexpr std::string_view OVERLAY_NOT_FOCUSED_EVENT = "overlay-not-focused";
inline constexpr int64_t OVERLAY_KEEP_AWAKE_AFTER_START_MS = 600'000;
// The focus check runs this long after the window came on the screen with its page's content.
inline constexpr int64_t OVERLAY_FOCUS_CHECK_DELAY_MS = 800;
// A window that came on the screen at the shell's bound without its content takes the focus once its
// page has drawn; should the page still not have drawn this long after, the check runs all the same.
inline constexpr int64_t OVERLAY_CONTENT_LATE_CHECK_MS = 10'000;
inline constexpr BackdropTint OVERLAY_TINT { 8, 8, 12, 110 };
// Sent to the panel once the earliest reminder is due soon, so that it hands over the reminder's payload
// and the window can be made and drawn ahead (`prepare_overlay`).
inline constexpr std::string_view REMINDER_SOON_EVENT = "reminder-soon";
// How long a window made ahead waits past its due time to be shown: the panel shows it at once unless
// the user is busy, and looks again 15 s later. After that it goes, and a later show makes a new one.
inline constexpr int64_t PREPARED_OVERLAY_GRACE_MS = 20'000;
// A reminder this close to its due time with no window made ahead (its panel handed over no payload) has
// at least a web process started for its window (`prepare_overlay(app)`).
inline constexpr int64_t SPARE_VIEW_AHEAD_MS = 10'000;

// The shared state object; one lock over all three fields.
class Overlays {
public:
    // A reminder's window made ahead of its due time: placed, its page loaded with its payload and
    // drawn, out of sight. It belongs to no event in by_event until a show of the same payload takes it.
    struct Prepared {
        std::string event_id;
        std::string label;
        int64_t fire_at { 0 };
        WindowPtr window; // null while it is being built
        std::optional<PhysicalRect> placed; // the monitor's rectangle it covers, if it was placed
    };

    struct Contents {
        std::map<std::string, std::string> by_event; // event id -> window label
        std::map<std::string, Json> payloads; // window label -> payload, kept whole
        uint64_t counter { 0 };
        std::optional<Prepared> prepared;
        // The reminder (id, due time) that a web process was last asked ahead for; once per reminder, as
        // the window that takes it may come before the reminder's timer is gone.
        std::optional<std::pair<std::string, int64_t>> spare_asked_for;
    };

    template<typename F>
    auto with_lock(F&& f)
    {
        std::lock_guard lock(m_mutex);
        return f(m_contents);
    }

private:
    std::mutex m_mutex;
    Contents m_contents;
};

// Removes the label's payload, every by_event entry that points at the label (never an entry of a
// newer window of the same event) and the window made ahead under that label. The caller holds the
// Overlays lock.
void forget_overlay(Overlays::Contents& contents, std::string const& label);

// What the overlay commands use besides the application handle; tests pass fakes.
struct OverlayDeps {
    Clock* clock { &SystemClock::instance() };
    std::shared_ptr<ForegroundMonitor> foreground;
    // Starts the focus watchdog; the program gives it a thread of its own.
    std::function<void(std::function<void()>)> start_thread;
};

// The program's: the given foreground monitor and a detached thread for each watchdog.
OverlayDeps program_overlay_deps(std::shared_ptr<ForegroundMonitor> foreground);

// A reminder's window: frameless, transparent, on top, focused, hidden until placed on its monitor.
WindowSettings overlay_window_settings(std::string const& label);
// A reminder is due soon: the shell gets ready what the next overlay's window will take (its web process).
void prepare_overlay(App const& app);
// The earliest reminder is due soon: the panel is asked for its payload ("reminder-soon").
void announce_reminder_soon(App const& app, std::string const& id, int64_t fire_at);
// Makes the window of the reminder due at `fire_at` ahead: built, placed on the monitor the user works on
// now, its page loaded with the payload and drawn, all out of sight. A show of the same event with the same
// payload then only places it where the user works at that moment and reveals it. One window is made ahead
// at a time; a new one replaces the one before. Errors as show_overlay's.
Result<Json> prepare_overlay(App const& app, Json const& payload, int64_t fire_at, OverlayDeps const& deps);
// Lets the window made ahead go once it cannot be shown any more: `PREPARED_OVERLAY_GRACE_MS` after its due
// time, or before it when its timer is no longer pending at that time (cancelled, moved, snoozed). When the
// next reminder (`next`, its id and due time) is within `SPARE_VIEW_AHEAD_MS` and has no window made ahead,
// asks for a web process ahead instead. Called from the tick with the wall clock it read.
void tend_prepared_overlay(App const& app, int64_t wall, std::optional<std::pair<std::string, int64_t>> const& next,
    std::function<bool(std::string const& id, int64_t fire_at)> const& pending);
Result<Json> show_overlay(App const& app, Json const& payload, OverlayDeps const& deps);
void close_overlay(App const& app, std::string const& event_id);
Json overlay_payload(App const& app, std::string const& label);

void on_overlay_window_event(App const& app, std::string const& label, WindowEvent const& event);
// Started when the window comes on the screen with its content (WindowEventKind::Revealed): waits
// OVERLAY_FOCUS_CHECK_DELAY_MS, then asks the panel for a backup toast when no overlay has the focus.
void overlay_focus_watchdog(WindowPtr const& window, App const& app, std::string const& event_id, Clock& clock);

// The first monitor of the list that holds the centre of the foreground window's monitor.
std::optional<Monitor> monitor_under(std::vector<Monitor> const& monitors, std::optional<PhysicalRect> foreground);

void register_overlay_commands(CommandRouter& router, OverlayDeps deps);

}
