/*
 * Reads a package's leading headers through PackageFile::read and decides whether it is an
 * executable for the expected machine. check_program_image chooses the ELF or the PE check from
 * the format's kind. Each check reads a fixed-size header and rejects short reads and wrong magic.
 * It then checks the class and type before check_machine compares the machine field.
 */
#include "updater/program_image.h"

#include <array>
#include <cstring>

namespace chimewell {

namespace {

// These decode little-endian header fields the same way whatever the host's byte order.
uint16_t u16(uint8_t const* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t u32(uint8_t const* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

Error not_a_program(std::string const& why)
{
    return make_error("the package is not a program for this machine: " + why);
}

Result<void> check_machine(uint16_t found, uint16_t wanted)
{
    if (found != wanted)
        return not_a_program(
            "it is built for machine type " + std::to_string(found) + ", not " + std::to_string(wanted));
    return {};
}

Result<void> check_elf(PackageFile& package, uint16_t machine)
{
    std::array<uint8_t, 64> header {};
    auto got = TRY(package.read(0, header));
    // `got` counts the bytes actually read, so a file shorter than 64 bytes is rejected before any
    // field is looked at.
    if (got < header.size()
        || std::memcmp(header.data(),
               "\x7f"
               "ELF",
               4)
            != 0)
        return not_a_program("it has no ELF header");
    constexpr uint8_t CLASS_64 = 2, LITTLE_ENDIAN_DATA = 1, TYPE_EXEC = 2, TYPE_DYN = 3;
    if (header[4] != CLASS_64 || header[5] != LITTLE_ENDIAN_DATA)
        return not_a_program("it is not a 64-bit little-endian ELF file");
    // In the ELF header, e_type sits at offset 16 and e_machine at offset 18.
    uint16_t type = u16(&header[16]);
    if (type != TYPE_EXEC && type != TYPE_DYN)
        return not_a_program("it is not an executable ELF file");
    return check_machine(u16(&header[18]), machine);
}

Result<void> check_pe(PackageFile& package, uint16_t machine)
{
    std::array<uint8_t, 64> dos {};
    auto got = TRY(package.read(0, dos));
    if (got < dos.size() || dos[0] != 'M' || dos[1] != 'Z')
        return not_a_program("it has no PE header");
    // The signature, the COFF header (20 bytes) and the optional header's magic.
    std::array<uint8_t, 26> pe {};
    // The DOS header's 32-bit field at 0x3C gives the offset of the PE signature. After that
    // signature, the COFF machine sits at offset 4, the characteristics at 22 and the optional
    // header's magic at 24.
    got = TRY(package.read(u32(&dos[0x3C]), pe));
    if (got < pe.size() || std::memcmp(pe.data(), "PE\0\0", 4) != 0)
        return not_a_program("it has no PE header");
    constexpr uint16_t EXECUTABLE_IMAGE = 0x0002, DLL = 0x2000, PE32_PLUS = 0x20B;
    uint16_t characteristics = u16(&pe[22]);
    if (!(characteristics & EXECUTABLE_IMAGE) || (characteristics & DLL) || u16(&pe[24]) != PE32_PLUS)
        return not_a_program("it is not a 64-bit executable image");
    return check_machine(u16(&pe[4]), machine);
}

}

Result<void> check_program_image(PackageFile& package, ExecutableFormat const& format)
{
    return format.kind == ExecutableFormat::Kind::Elf ? check_elf(package, format.machine)
                                                      : check_pe(package, format.machine);
}

}
