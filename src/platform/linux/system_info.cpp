#include "platform/system_info.h"

#include "platform/linux/os_release.h"

#include <sys/utsname.h>

namespace chimewell {

SystemInfo read_system_info()
{
    SystemInfo info { "linux", "Linux", "" };
    // os-release(5): /etc first, then the vendor's copy.
    for (char const* path : { "/etc/os-release", "/usr/lib/os-release" }) {
        if (auto name = platform::linux::os_release_name(path)) {
            info.os_name = *name;
            break;
        }
    }
    utsname uts {};
    if (uname(&uts) == 0)
        info.os_version = uts.release;
    return info;
}

}
