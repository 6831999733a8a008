#pragma once
// The Linux adapters send their X requests through the desktop shell's runner. A session test that
// uses them without the shell makes its own thread GTK's main thread and installs that runner.

#include "shell/gtk/x11_requests.h"

#include <gtk/gtk.h>

namespace chimewell::testing {

// Once per process; false when GTK cannot open the display.
inline bool gdk_runs_x11_requests()
{
    static bool const ready = [] {
        if (!gtk_init_check(nullptr, nullptr))
            return false;
        gtk::install_gdk_x11_runner();
        return true;
    }();
    return ready;
}

}
