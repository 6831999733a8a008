#pragma once
// The update facility: from its settings it builds updaters, which fetch the release manifest,
// decide whether its version is newer than the running one, download the package, verify its
// minisign signature against the built-in key and hand it to the installer.

#include "lib/result.h"
#include "platform/installer.h"
#include "updater/manifest.h"
#include "updater/minisign.h"
#include "updater/semver.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace chimewell {

// Upper bounds on what is read from the network; a larger answer is an error, not a truncation.
inline constexpr size_t MAX_MANIFEST_BYTES = 1 << 20;
inline constexpr size_t MAX_PACKAGE_BYTES = size_t(512) << 20;

struct UpdaterSettings {
    std::string endpoint; // address of the release manifest
    std::string public_key; // the update-signing key (base64 of a minisign public-key file)
    std::string current_version; // the running program's version
    // Test builds fetch from loopback fakes over plain http; release builds speak https only.
    bool allow_plain_http { false };
    size_t max_package_bytes { MAX_PACKAGE_BYTES };
};

// The trusted comment that a package's signature must carry: what was signed, as
// "chimewell <version> <platform key>". The manifest's version and this build's platform key must
// be the ones it names, so a signed file cannot be served as another release or platform.
std::string release_trusted_comment(std::string_view version, std::string_view platform_key);

class Updater {
public:
    // The update the manifest offers when its version is newer than the running one.
    Result<std::optional<UpdateRecord>> check() const;

    // Downloads the package into a temporary file beside the program, verifies it from there
    // and installs it. Only a program for this machine, signed as this release for this platform
    // and newer than the running version, ever replaces the program.
    Result<void> download_and_install(UpdateRecord const& update) const;

private:
    friend class UpdateFacility;
    Updater(UpdaterSettings settings, MinisignPublicKey key, SemVer current, std::chrono::seconds timeout,
        std::shared_ptr<Installer> installer);

    UpdaterSettings m_settings;
    MinisignPublicKey m_key;
    SemVer m_current;
    std::chrono::seconds m_timeout;
    std::shared_ptr<Installer> m_installer;
};

// Registered at start-up as an application state, only when an update-signing key is built in.
class UpdateFacility {
public:
    UpdateFacility(UpdaterSettings settings, std::shared_ptr<Installer> installer);

    // A fresh updater with the given request time-out; fails when the settings are unusable.
    Result<Updater> build(std::chrono::seconds timeout) const;

private:
    UpdaterSettings m_settings;
    std::shared_ptr<Installer> m_installer;
};

}
