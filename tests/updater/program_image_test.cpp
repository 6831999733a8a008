#include "updater/program_image.h"

#include <cstring>
#include <gtest/gtest.h>

namespace chimewell {
namespace {

class BytesPackage final : public PackageFile {
public:
    explicit BytesPackage(std::string bytes)
        : m_bytes(std::move(bytes))
    {
    }
    Result<void> write(std::span<uint8_t const>) override { return {}; }
    Result<size_t> read(uint64_t offset, std::span<uint8_t> into) override
    {
        if (offset >= m_bytes.size())
            return size_t(0);
        size_t n = std::min(into.size(), m_bytes.size() - size_t(offset));
        std::memcpy(into.data(), m_bytes.data() + offset, n);
        return n;
    }

private:
    std::string m_bytes;
};

void put16(std::string& bytes, size_t at, uint16_t value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char(value >> 8);
}

// A minimal ELF header: 64-bit, little-endian, of the given type and machine.
std::string elf(uint16_t type, uint16_t machine, char file_class = 2, char data = 1)
{
    std::string bytes(64, '\0');
    std::memcpy(bytes.data(),
        "\x7f"
        "ELF",
        4);
    bytes[4] = file_class;
    bytes[5] = data;
    bytes[6] = 1;
    put16(bytes, 16, type);
    put16(bytes, 18, machine);
    return bytes;
}

// A DOS stub pointing at a PE signature, COFF header and the optional header's magic.
std::string pe(uint16_t machine, uint16_t characteristics, uint16_t magic = 0x20B, uint32_t pe_offset = 0x80)
{
    std::string bytes(0x80 + 26, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    put16(bytes, 0x3C, uint16_t(pe_offset));
    put16(bytes, 0x3E, uint16_t(pe_offset >> 16));
    std::memcpy(bytes.data() + 0x80, "PE\0\0", 4);
    put16(bytes, 0x80 + 4, machine);
    put16(bytes, 0x80 + 22, characteristics);
    put16(bytes, 0x80 + 24, magic);
    return bytes;
}

TEST(ProgramImage, OnlyExecutablesForTheExpectedMachinePass)
{
    ExecutableFormat const linux_x64 { ExecutableFormat::Kind::Elf, 62 };
    ExecutableFormat const windows_x64 { ExecutableFormat::Kind::Pe, 0x8664 };
    std::string const prefix = "the package is not a program for this machine: ";
    struct Case {
        char const* name;
        ExecutableFormat format;
        std::string bytes;
        std::string want; // empty: accepted
    };
    Case const cases[] {
        { "ELF executable", linux_x64, elf(2, 62), "" },
        { "ELF position-independent executable", linux_x64, elf(3, 62), "" },
        { "ELF for AArch64", linux_x64, elf(3, 183), prefix + "it is built for machine type 183, not 62" },
        { "ELF object file", linux_x64, elf(1, 62), prefix + "it is not an executable ELF file" },
        { "32-bit ELF", linux_x64, elf(2, 62, 1), prefix + "it is not a 64-bit little-endian ELF file" },
        { "big-endian ELF", linux_x64, elf(2, 62, 2, 2), prefix + "it is not a 64-bit little-endian ELF file" },
        { "truncated ELF header", linux_x64, elf(2, 62).substr(0, 20), prefix + "it has no ELF header" },
        { "text", linux_x64, "#!/bin/sh\necho 9.9.9\n" + std::string(64, ' '), prefix + "it has no ELF header" },
        { "PE on Linux", linux_x64, pe(0x8664, 0x0022), prefix + "it has no ELF header" },
        { "PE executable", windows_x64, pe(0x8664, 0x0022), "" },
        { "PE DLL", windows_x64, pe(0x8664, 0x2022), prefix + "it is not a 64-bit executable image" },
        { "PE object without the executable flag", windows_x64, pe(0x8664, 0x0020),
            prefix + "it is not a 64-bit executable image" },
        { "PE32 image", windows_x64, pe(0x8664, 0x0022, 0x10B), prefix + "it is not a 64-bit executable image" },
        { "PE for ARM64", windows_x64, pe(0xAA64, 0x0022), prefix + "it is built for machine type 43620, not 34404" },
        { "MZ stub pointing past the end", windows_x64, pe(0x8664, 0x0022, 0x20B, 0x10000),
            prefix + "it has no PE header" },
        { "ELF on Windows", windows_x64, elf(2, 62), prefix + "it has no PE header" },
        { "empty", windows_x64, "", prefix + "it has no PE header" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        BytesPackage package(c.bytes);
        auto checked = check_program_image(package, c.format);
        EXPECT_EQ(checked.ok() ? std::string() : checked.error_message(), c.want);
    }
}

}
}
