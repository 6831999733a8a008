#pragma once

#include "lib/commands.h"

namespace chimewell {

// Installs the body of every command this build has; each subsystem registers its own.
void register_command_bodies(CommandRouter& router);

}
