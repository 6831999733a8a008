#pragma once
// The StatusNotifierItem tray icon (with its com.canonical.dbusmenu menu) for desktops whose tray
// host speaks the D-Bus protocol instead of XEmbed.

#include "shell/gtk/gtk_shell.h"

namespace chimewell::gtk {

// True when an org.kde.StatusNotifierWatcher owns its name on the session bus.
bool sni_watcher_present();

Result<TrayIconPtr> make_sni_tray(GtkShell& shell, TrayIconSettings settings);

// The menu of a tray icon as GTK widgets (the XEmbed icon pops it up; the SNI icon does on request).
GtkWidget* build_tray_menu(std::vector<TrayMenuItem> const& items, std::function<void(std::string const&)> on_choice);

}
