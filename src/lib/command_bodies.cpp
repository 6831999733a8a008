#include "lib/command_bodies.h"

#include "lib/sounds.h"
#include "panel/panel.h"
#include "timers/timer_commands.h"

namespace chimewell {

void register_command_bodies(CommandRouter& router)
{
    // Subsystems add their registration calls here, one line each.
    register_panel_commands(router);
    register_sound_commands(router);
    register_timer_commands(router);
}

}
