#include "lib/command_bodies.h"

namespace chimewell {

void register_command_bodies(CommandRouter& router)
{
    // Subsystems add their registration calls here, one line each.
    (void)router;
}

}
