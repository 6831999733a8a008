#pragma once
// The runner of the Linux adapters' X requests (platform/linux/x11_display.h).

namespace chimewell::gtk {

// Makes the calling thread, GTK's main thread once GTK is initialised, run the adapters' X requests
// on GDK's connection inside GDK's error traps; requests from other threads wait for it.
void install_gdk_x11_runner();

}
