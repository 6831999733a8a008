#pragma once
// VERIFY(condition) states an assumption the code rests on. When it does not hold the program is
// wrong, not its input: the failed expression and its place go to the log and the process aborts,
// so the crash report and the core file point at the broken assumption.
// VERIFY_NOT_REACHED() marks a path that no caller can take.

#include "lib/log.h"

#include <cstdlib>
#include <string>

namespace chimewell {

[[noreturn]] inline void verification_failed(char const* what, char const* file, int line)
{
    log::error_line(std::string("💥 ") + what + " failed at " + file + ":" + std::to_string(line));
    std::abort();
}

}

#define VERIFY(condition)                                                                                              \
    do {                                                                                                               \
        if (!(condition)) [[unlikely]]                                                                                 \
            ::chimewell::verification_failed("VERIFY(" #condition ")", __FILE__, __LINE__);                            \
    } while (0)

#define VERIFY_NOT_REACHED() ::chimewell::verification_failed("VERIFY_NOT_REACHED()", __FILE__, __LINE__)
