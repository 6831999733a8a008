// The precise system time: 100-nanosecond intervals since 1601-01-01 UTC.
#include "lib/wall_clock.h"

#include "lib/clock.h"

#include <windows.h>

namespace chimewell {

int64_t wall_clock_unix_ms()
{
    FILETIME now {};
    GetSystemTimePreciseAsFileTime(&now);
    return unix_ms_from_filetime((uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

}
