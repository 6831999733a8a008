#include "lib/command_bodies.h"

#include "overlay/overlays.h"
#include "timers/timer_commands.h"

namespace chimewell {

void register_command_bodies(CommandRouter& router)
{
    // Subsystems add their registration calls here, one line each.
    (void)router;
    register_timer_commands(router);
    register_overlay_commands(router);
}

}
