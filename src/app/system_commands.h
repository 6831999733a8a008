#pragma once
// system_info: the operating system's platform, name and version, for the pages' wording.

#include "commands/commands.h"

namespace chimewell {

void register_system_commands(CommandRouter& router);

}
