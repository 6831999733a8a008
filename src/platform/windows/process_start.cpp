#include "platform/process_start.h"

#include "platform/windows/parent_console.h"

namespace chimewell::platform {

void before_libraries_start(int, char**, char**) { }

void at_program_start() { windows::attach_parent_console(); }

}
