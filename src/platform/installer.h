#pragma once
// Port: installing an update package. On Linux the package is the program file itself; it is
// written beside the running program, synced and renamed over it, so the program file is always
// either the old one or the new one. (On Windows the package is an installer run in passive mode.)

#include "lib/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace chimewell {

class ProgramInstaller {
public:
    virtual ~ProgramInstaller() = default;

    // The release manifest's key for this build's platform, such as "linux-x86_64".
    virtual std::string platform_key() const = 0;

    // Puts the verified package in place of the installed program. When any step fails the old
    // program stays as it was and nothing is left behind.
    virtual Result<void> install(std::span<uint8_t const> package) = 0;
};

// The installer for the running program's own file.
std::shared_ptr<ProgramInstaller> make_program_installer();
// The installer for a given program file (tests, and a program that knows its path).
std::shared_ptr<ProgramInstaller> make_program_installer(std::filesystem::path program_file);

// The running program's file as the system reports it.
Result<std::filesystem::path> running_program_path();

}
