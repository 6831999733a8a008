#pragma once
// What the core needs of the desktop shell: windows, events to their pages, the tray icon, the
// facilities. Both shells implement it — GTK/WebKitGTK (src/shell/gtk) and Win32/WebView2
// (src/shell/windows) — and tests use tests/support/fake_shell.h.

#include "desktop/tray_icon.h"
#include "desktop/window.h"
#include "lib/json.h"
#include "lib/result.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chimewell {

class Shell {
public:
    virtual ~Shell() = default;

    virtual WindowPtr get_window(std::string_view label) = 0;
    virtual Result<WindowPtr> create_window(WindowSettings const& settings) = 0;
    // A window with these settings (its label and address aside) is likely to be created soon: the
    // shell may start ahead what building one takes longest, and let it go again after a while if no
    // window took it. Only a hint, from any thread; it returns at once. The default does nothing (the
    // test shell keeps it).
    virtual void prepare_window(WindowSettings const& settings) { (void)settings; }
    // Every open window of the application.
    virtual std::vector<WindowPtr> windows() { return {}; }

    // Sends a named event with a JSON payload to the page of every window whose label is `target`.
    virtual Result<void> emit_to(std::string_view target, std::string_view event, Json const& payload) = 0;

    virtual std::vector<Monitor> available_monitors() = 0;
    // None when the desktop names no primary monitor; an error when it could not be asked.
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;
    virtual std::optional<Monitor> monitor_from_point(double x, double y) = 0;

    // Runs `job` on the main thread (at once when called there).
    virtual void run_on_main(std::function<void()> job) = 0;
    virtual bool is_main_thread() const = 0;

    virtual void exit(int code) = 0;
    virtual void restart() = 0;

    // Builds a tray icon and keeps it registered under its id for the life of the process.
    virtual Result<TrayIconPtr> create_tray_icon(TrayIconSettings settings)
    {
        (void)settings;
        return make_error("tray icons are not supported by this shell");
    }
    // The tray icon built with this id, if any.
    virtual TrayIconPtr tray_by_id(std::string_view id)
    {
        (void)id;
        return nullptr;
    }
};

// An event name may hold only letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

}
