#include "lib/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace chimewell {

void fatal_stop(std::string_view message)
{
    // Straight to the stream, past any log sink: the process ends here.
    std::string whole(message);
    whole.push_back('\n');
    std::fflush(stdout);
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
    std::_Exit(FATAL_EXIT_CODE);
}

}
