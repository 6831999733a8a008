#include "platform/process_start.h"

#include "platform/linux/own_environment.h"

namespace chimewell {

void before_libraries_start(int argc, char** argv, char** environment)
{
    restart_with_own_allocator_environment(argc, argv, environment);
}

void at_program_start() { }

}
