#include "platform/system_info.h"

#include <windows.h>

#include <string>

namespace chimewell {

SystemInfo read_system_info()
{
    SystemInfo info { "windows", "Windows", "" };
    // GetVersionEx answers what the manifest claims; ntdll's RtlGetVersion answers the truth.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
        auto get_version
            = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
        OSVERSIONINFOW version {};
        version.dwOSVersionInfoSize = sizeof(version);
        if (get_version && get_version(&version) == 0) {
            info.os_version = std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion)
                + "." + std::to_string(version.dwBuildNumber);
        }
    }
    return info;
}

}
