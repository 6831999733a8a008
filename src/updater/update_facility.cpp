/*
 * Connects the updater's steps. UpdateFacility::build validates the settings and yields an Updater
 * holding the parsed key and running version. Updater::check fetches and parses the manifest and
 * returns nothing unless the offered version is newer. Otherwise it checks the signature's release
 * naming and the package address up front. download_and_install repeats the version and signature
 * checks on the record it gets, then streams the package into an installer-made file. It hashes
 * and verifies that file and checks its format before handing it to the installer.
 */
#include "updater/update_facility.h"

#include "lib/product.h"
#include "updater/http_fetch.h"
#include "updater/program_image.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace chimewell {

std::string release_trusted_comment(std::string_view version, std::string_view platform_key)
{
    std::string product(PRODUCT_NAME);
    // Lower-cases the product name so the expected comment does not depend on its capitalisation.
    // For version 0.2.0 on linux-x86_64, it gives the lower-cased name followed by " 0.2.0
    // linux-x86_64".
    std::transform(
        product.begin(), product.end(), product.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return product + " " + std::string(version) + " " + std::string(platform_key);
}

namespace {

// What the signature says about the release, checked before anything is downloaded.
Result<void> check_signed_release(MinisignPublicKey const& key, MinisignSignature const& signature,
    std::string_view version, std::string_view platform_key)
{
    // Only a prehashed signature can be checked against a file without holding it in memory.
    if (!signature.prehashed)
        return make_error("the package's signature is not prehashed");
    // The global signature is verified before the comment is compared, so only a comment that the
    // key signed can match.
    TRY(verify_trusted_comment(key, signature));
    auto expected = release_trusted_comment(version, platform_key);
    if (signature.trusted_comment != expected)
        return make_error(
            "the signature names the release \"" + signature.trusted_comment + "\", not \"" + expected + "\"");
    return {};
}

Result<std::array<uint8_t, 64>> hash_of(PackageFile& package)
{
    MinisignHasher hasher;
    // Reads 64 KiB at a time so memory stays fixed. A read that returns 0 bytes marks the end of
    // the file.
    std::vector<uint8_t> buffer(size_t(64) << 10);
    for (uint64_t offset = 0;;) {
        auto got = TRY(package.read(offset, buffer));
        if (got == 0)
            return hasher.finish();
        hasher.update(std::span<uint8_t const>(buffer.data(), got));
        offset += got;
    }
}

}

UpdateFacility::UpdateFacility(UpdaterSettings settings, std::shared_ptr<Installer> installer)
    : m_settings(std::move(settings))
    , m_installer(std::move(installer))
{
}

Result<Updater> UpdateFacility::build(std::chrono::seconds timeout) const
{
    // Every setting is checked before an Updater is made from it, so each Updater holds a parsed
    // key, an allowed address, a parsed version and an installer.
    auto key = parse_minisign_public_key(m_settings.public_key);
    if (!key)
        return make_error("the update-signing key is unusable: " + key.error_message());
    if (m_settings.endpoint.empty())
        return make_error("no release manifest address is configured");
    FetchOptions options { timeout, MAX_MANIFEST_BYTES, m_settings.allow_plain_http };
    TRY(check_fetch_address(m_settings.endpoint, options));
    auto current = TRY(parse_semver(m_settings.current_version));
    if (!m_installer)
        return make_error("no installer for this platform");
    return Updater(m_settings, key.value(), std::move(current), timeout, m_installer);
}

Updater::Updater(UpdaterSettings settings, MinisignPublicKey key, SemVer current, std::chrono::seconds timeout,
    std::shared_ptr<Installer> installer)
    : m_settings(std::move(settings))
    , m_key(key)
    , m_current(std::move(current))
    , m_timeout(timeout)
    , m_installer(std::move(installer))
{
}

Result<std::optional<UpdateRecord>> Updater::check() const
{
    FetchOptions options { m_timeout, MAX_MANIFEST_BYTES, m_settings.allow_plain_http };
    auto response = TRY(http_get(m_settings.endpoint, options));
    // http_get returns only transport failures as errors. An HTTP error status arrives as a
    // response and is turned into an error here.
    if (response.status < 200 || response.status > 299)
        return make_error("Release manifest request failed with status: " + std::to_string(response.status));

    auto record = TRY(parse_release_manifest(response.body, m_installer->platform_key()));
    auto version = parse_semver(record.version);
    if (!version)
        return make_error("the release manifest's version is unusable: " + version.error_message());
    // Nothing newer: nothing will be installed, so how the release was signed does not matter (a
    // manifest still naming a release signed before the signatures named releases is up to date).
    if (compare_semver(version.value(), m_current) <= 0)
        return std::optional<UpdateRecord> {};

    // A signature that cannot even be read, or that names another release, would fail every
    // install; say so at the check.
    auto signature = parse_minisign_signature(record.signature);
    if (!signature)
        return make_error("the release manifest's signature is unusable: " + signature.error_message());
    // The record's version and this build's platform key must both match the signed trusted
    // comment.
    TRY(check_signed_release(m_key, *signature, record.version, m_installer->platform_key()));
    TRY(check_fetch_address(record.url, options));
    return std::optional<UpdateRecord>(std::move(record));
}

Result<void> Updater::download_and_install(UpdateRecord const& update) const
{
    // The record is checked again rather than relied on from check, since a caller may pass any
    // record.
    auto version = parse_semver(update.version);
    if (!version)
        return make_error("the update's version is unusable: " + version.error_message());
    if (compare_semver(version.value(), m_current) <= 0)
        return make_error("version " + update.version + " is not newer than the running " + m_settings.current_version);
    auto signature = TRY(parse_minisign_signature(update.signature));
    TRY(check_signed_release(m_key, signature, update.version, m_installer->platform_key()));

    // Straight to disk as it arrives: memory stays flat whatever the host sends.
    std::unique_ptr<PackageFile> package = TRY(m_installer->create_package_file());
    FetchOptions options { m_timeout, m_settings.max_package_bytes, m_settings.allow_plain_http };
    // A failing write ends the transfer and becomes the download's error through TRY.
    auto status = TRY(http_get_streamed(update.url, options, [&package](std::string_view piece) {
        return package->write(std::span(reinterpret_cast<uint8_t const*>(piece.data()), piece.size()));
    }));
    if (status < 200 || status > 299)
        return make_error("Download request failed with status: " + std::to_string(status));

    // Verified from the file itself: what is checked is what gets installed.
    auto hash = TRY(hash_of(*package));
    TRY(verify_minisign_hash(m_key, signature, hash));
    TRY(check_program_image(*package, m_installer->executable_format()));
    // The package file is moved into the installer, so no handle to it remains here.
    return m_installer->install(std::move(package));
}

}
