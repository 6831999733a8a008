#include "lib/command_bodies.h"

#include "autostart/autostart.h"
#include "google_oauth/google_token_post.h"
#include "lib/sounds.h"
#include "lib/system_commands.h"
#include "microsoft_oauth/microsoft_token_post.h"
#include "oauth_loopback/oauth_listeners.h"
#include "overlay/overlays.h"
#include "panel/panel.h"
#include "secret_store/secret_store.h"
#include "timers/timer_commands.h"
#include "updater/updater.h"

namespace chimewell {

void register_command_bodies(CommandRouter& router)
{
    // Subsystems add their registration calls here, one line each.
    register_panel_commands(router);
    register_sound_commands(router);
    register_timer_commands(router);
    register_overlay_commands(router);
    register_autostart_commands(router);
    register_updater_commands(router);
    register_oauth_loopback_commands(router);
    register_secret_store_commands(router);
    register_google_oauth_commands(router);
    register_microsoft_oauth_commands(router);
    register_system_commands(router);
}

}
