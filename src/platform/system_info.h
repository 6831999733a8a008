#pragma once
// Port: which operating system this is, in the words its users know it by.

#include <string>

namespace chimewell {

struct SystemInfo {
    // "linux" or "windows": the platform the pages word their texts for.
    std::string platform;
    // The system's own name for itself, for example "Debian GNU/Linux 12 (bookworm)".
    std::string os_name;
    // Its version, for example the kernel release "6.1.0-18-amd64" or "10.0.22631".
    std::string os_version;
};

SystemInfo read_system_info();

}
