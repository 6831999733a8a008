#pragma once

#include "commands/commands.h"

namespace chimewell {

struct Ports;

// Installs the body of every command this build has; each subsystem registers its own, with the
// ports it uses.
void register_command_bodies(CommandRouter& router, Ports const& ports);

}
