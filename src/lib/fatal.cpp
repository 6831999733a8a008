#include "lib/fatal.h"

#include "lib/log.h"

#include <cstdio>
#include <cstdlib>

namespace chimewell {

void fatal_stop(std::string_view message)
{
    log::error_line(message);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(FATAL_EXIT_CODE);
}

}
