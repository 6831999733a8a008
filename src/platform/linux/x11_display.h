#pragma once
// How the Linux adapters reach the X server. Xlib keeps one error handler for the whole process;
// GDK installs its own there and swaps it in its error traps on GTK's main thread. Adapters that
// swapped it from other threads raced GDK and one another, and could leave the process without
// GDK's handler. So the adapters never touch it: the desktop shell runs their requests on the main
// thread, on GDK's connection, inside one of GDK's error traps.

#include <functional>

typedef struct _XDisplay Display;

namespace chimewell {

// Requests to the X server. The errors they cause are ignored (a window may vanish between two
// requests), so every answer must be checked.
using X11Requests = std::function<void(Display*)>;

// Runs the requests where the display lives and waits for them. False when they did not run: no X
// display (none at all, or Wayland), or nobody to run them.
using X11Runner = std::function<bool(X11Requests const&)>;

// The desktop shell installs its runner once it has opened the display.
void install_x11_runner(X11Runner runner);

// Through the installed runner; false without one.
bool run_x11_requests(X11Requests const& requests);

}
