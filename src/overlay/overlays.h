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

// The shared state object; one lock over all three fields.
class Overlays {
public:
    struct Contents {
        std::map<std::string, std::string> by_event; // event id -> window label
        std::map<std::string, Json> payloads; // window label -> payload, kept whole
        uint64_t counter { 0 };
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

// Removes the label's payload and every by_event entry that points at the label (never an entry of a
// newer window of the same event). The caller holds the Overlays lock.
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
