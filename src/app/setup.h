#pragma once
// The set-up step that the shell runs once, on the main thread, when the event loop starts: after
// the hidden panel window exists and before any other event.

#include "desktop/app.h"
#include "lib/result.h"
#include "timers/power_watcher.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace chimewell {

class ImageDecoder;
class StartupActivation;
struct Ports;

inline constexpr std::string_view AUTOSTART_FLAG = "--autostart";

// A start at login: the system's startup task started us, or an argument after the program's own
// name is exactly "--autostart".
bool started_at_login(StartupActivation* activation, std::vector<std::string> const& args);

using ThreadBody = std::function<void(App)>;

struct SetupContext {
    std::vector<std::string> args; // the command line, the program itself first
    bool has_update_key { false };
    std::shared_ptr<StartupActivation> activation;
    // Decodes the tray's image; without one the icon starts without an image.
    std::shared_ptr<ImageDecoder> image_decoder;

    // The background loops, started in this order; a loop that is not part of the build is empty.
    ThreadBody theme_watcher;
    ThreadBody tick_loop;
    ThreadBody power_watcher;
    ThreadBody keep_awake_loop;

    // Starts an unnamed, never-joined thread; the default is a detached std::thread.
    std::function<Result<void>(std::function<void()>)> spawn_thread;
    AppSlot* slot { &application_slot() };
};

// The context of the program: the real loops, threads and slot, over the given ports.
SetupContext program_setup_context(std::vector<std::string> args, bool has_update_key, Ports const& ports);

// Starts a detached thread; the system's refusal comes back as an error.
Result<void> spawn_detached(std::function<void()> body);

// Fails with the error of the tray icon's creation; a thread that cannot start is a fatal stop.
Result<void> setup(App const& app, SetupContext const& context);

}
