#pragma once
// Start-up: crash reporting, the web-view runtime check, the shared state objects, the set-up step
// and the command router, the application configuration on a large stack, then the shell's loop.

#include "desktop/app.h"

#include <memory>
#include <string>
#include <string_view>

namespace chimewell {

class Theme;
class WakeTimer;
class WebRuntime;

inline constexpr std::string_view RUNTIME_DOWNLOAD_PAGE = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
inline constexpr std::string_view MISSING_RUNTIME_TEXT
    = "Chimewell needs the Microsoft Edge WebView2 Runtime, which isn't installed on this PC.\n\n"
      "Open the download page now? Install it, then start Chimewell again.";

// A version counts when, trimmed, it is non-empty and not "0.0.0.0".
bool web_runtime_installed(WebRuntime& runtime);

// True when the runtime is there. Otherwise offers the download page (Yes opens it) and answers
// false: start-up then ends without a window or tray icon.
bool check_web_runtime(WebRuntime& runtime);
// The question of the missing runtime (Yes opens the download page); also asked by a shell whose
// web view finds no runtime although one is registered.
void offer_web_runtime(WebRuntime& runtime);

// The shared state objects in their order; the tray's theme is read now. The reminder timers arm
// their wake timers through `wake_timer`.
void create_shared_state(App app, Theme& theme, std::shared_ptr<WakeTimer> wake_timer);

}
