#pragma once
// Blur behind a window, where the compositor offers it. Kept apart from the window code because the
// X11 headers define macros (None, Bool, Status) that clash with ordinary names.

#include "lib/result.h"

#include <gtk/gtk.h>

namespace chimewell::gtk {

// Asks the compositor to blur what lies behind the whole window; an error when the desktop offers
// no blur-behind protocol (today: KWin's, on X11).
Result<void> request_blur_behind(GtkWidget* window);

}
