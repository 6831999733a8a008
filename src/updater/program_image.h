#pragma once
// Whether a downloaded package is a program for this machine, read from its headers alone: an ELF
// executable (64-bit, little-endian) or a PE image (not a DLL) for the expected machine type.

#include "lib/result.h"
#include "platform/installer.h"

namespace chimewell {

Result<void> check_program_image(PackageFile& package, ExecutableFormat const& format);

}
