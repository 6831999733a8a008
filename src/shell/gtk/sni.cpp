#include "shell/gtk/sni.h"

namespace chimewell::gtk {

bool sni_watcher_present() { return false; }

Result<TrayIconPtr> make_sni_tray(GtkShell&, TrayIconSettings) { return make_error("StatusNotifierItem is not built yet"); }

}
