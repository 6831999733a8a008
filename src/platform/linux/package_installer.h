#pragma once
// The Linux installer with the two things a test cannot arrange through the port: a file system
// without unnamed files, and the moment between a named package's creation and its lock.

#include "platform/installer.h"

#include <functional>
#include <string>

namespace chimewell::platform::linux {

// How many fresh names a named package is tried under before the download gives up. Each loss
// needs another start's clean-up to run within the moment between creation and lock, so a second
// one in a row is already rare.
inline constexpr int NAMED_PACKAGE_ATTEMPTS = 8;

// Runs after a named package file is created and before it is locked, with its path: the moment
// when another start's clean-up may still take the file for one left behind and remove it.
using BeforePackageLock = std::function<void(std::string const& path)>;

// The installer for `program_file` that names its packages from the start, as on a file system
// without unnamed files, and calls `before_lock` at that moment of every attempt.
std::shared_ptr<Installer> named_package_installer(std::filesystem::path program_file, BeforePackageLock before_lock);

}
