/*
 * Windows start hooks: nothing runs before the libraries start, and at program start the parent's
 * console is attached.
 */
#include "platform/process_start.h"

#include "platform/windows/parent_console.h"

namespace chimewell {

void before_libraries_start(int, char**, char**) { }

void at_program_start() { platform::windows::attach_parent_console(); }

}
