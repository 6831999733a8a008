#include "lib/command_bodies.h"

#include "autostart/autostart.h"
#include "timers/timer_commands.h"
#include "updater/updater.h"

namespace chimewell {

void register_command_bodies(CommandRouter& router)
{
    // Subsystems add their registration calls here, one line each.
    register_autostart_commands(router);
    register_updater_commands(router);
    register_timer_commands(router);
}

}
