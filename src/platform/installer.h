#pragma once
// Port: installing an update package. The package is the program file itself, on Linux and on
// Windows alike: it is downloaded into a temporary file beside the running program and, once
// verified, renamed over it, so the program file is always either the old one or the new one.

#include "lib/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace chimewell {

// What a program file for this machine looks like: its container format and machine type.
struct ExecutableFormat {
    enum class Kind { Elf, Pe };
    Kind kind { Kind::Elf };
    uint16_t machine { 0 }; // e_machine of an ELF file, the COFF header's Machine of a PE file
};

// The package being downloaded: a temporary file beside the program, removed when it is dropped
// without having been installed.
class PackageFile {
public:
    virtual ~PackageFile() = default;
    virtual Result<void> write(std::span<uint8_t const> bytes) = 0;
    // Reads up to `into.size()` bytes from `offset`; fewer at the end of the file.
    virtual Result<size_t> read(uint64_t offset, std::span<uint8_t> into) = 0;
};

class Installer {
public:
    virtual ~Installer() = default;

    // The release manifest's key for this build's platform, such as "linux-x86_64".
    virtual std::string platform_key() const = 0;

    // The format a package must have to run on this machine.
    virtual ExecutableFormat executable_format() const = 0;

    // An empty temporary file beside the program for the package.
    virtual Result<std::unique_ptr<PackageFile>> create_package_file() = 0;

    // Puts the verified package in place of the installed program. When any step fails the old
    // program stays as it was and nothing is left behind.
    virtual Result<void> install(std::unique_ptr<PackageFile> package) = 0;
};

// The installer for the running program's own file.
std::shared_ptr<Installer> make_installer();
// The installer for a given program file (tests, and a program that knows its path).
std::shared_ptr<Installer> make_installer(std::filesystem::path program_file);

// The running program's file as the system reports it.
Result<std::filesystem::path> running_program_path();

// Removes what an earlier update left beside the program (on Windows the replaced program file,
// which cannot be deleted while it runs); start-up calls it. Failures are ignored: the next start
// tries again.
void remove_replaced_program(std::filesystem::path const& program_file);

}
