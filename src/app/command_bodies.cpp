#include "app/command_bodies.h"

#include "app/ports.h"
#include "app/system_commands.h"
#include "autostart/autostart.h"
#include "google_oauth/google_token_post.h"
#include "microsoft_oauth/microsoft_token_post.h"
#include "oauth_loopback/oauth_listeners.h"
#include "overlay/overlays.h"
#include "panel/panel.h"
#include "secret_store/secret_store.h"
#include "sounds/sounds.h"
#include "timers/timer_commands.h"
#include "updater/updater.h"

namespace chimewell {

void register_command_bodies(CommandRouter& router, Ports const& ports)
{
    // Subsystems add their registration calls here, one line each.
    register_panel_commands(router);
    register_sound_commands(router, ports.sound_player, ports.notification_state);
    register_timer_commands(router, ports.power_status);
    register_overlay_commands(router, program_overlay_deps(ports.foreground_monitor));
    register_autostart_commands(router, ports.startup_entry);
    register_updater_commands(router);
    register_oauth_loopback_commands(router, ports.loopback_socket);
    register_secret_store_commands(router, ports.credential_vault);
    register_google_oauth_commands(router);
    register_microsoft_oauth_commands(router);
    register_system_commands(router);
}

}
