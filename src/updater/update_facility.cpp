#include "updater/update_facility.h"

#include "updater/http_fetch.h"

namespace chimewell {

UpdateFacility::UpdateFacility(UpdaterSettings settings, std::shared_ptr<ProgramInstaller> installer)
    : m_settings(std::move(settings))
    , m_installer(std::move(installer))
{
}

Result<Updater> UpdateFacility::build(std::chrono::seconds timeout) const
{
    auto key = parse_minisign_public_key(m_settings.public_key);
    if (!key)
        return make_error("the update-signing key is unusable: " + key.error_message());
    if (m_settings.endpoint.empty())
        return make_error("no release manifest address is configured");
    FetchOptions options { timeout, MAX_MANIFEST_BYTES, m_settings.allow_plain_http };
    if (auto allowed = check_fetch_address(m_settings.endpoint, options); !allowed)
        return allowed.error();
    auto current = parse_semver(m_settings.current_version);
    if (!current)
        return current.error();
    if (!m_installer)
        return make_error("no installer for this platform");
    return Updater(m_settings, key.value(), std::move(current.value()), timeout, m_installer);
}

Updater::Updater(UpdaterSettings settings, MinisignPublicKey key, SemVer current, std::chrono::seconds timeout,
    std::shared_ptr<ProgramInstaller> installer)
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
    auto response = http_get(m_settings.endpoint, options);
    if (!response)
        return response.error();
    if (response->status < 200 || response->status > 299)
        return make_error("Release manifest request failed with status: " + std::to_string(response->status));

    auto record = parse_release_manifest(response->body, m_installer->platform_key());
    if (!record)
        return record.error();
    auto version = parse_semver(record->version);
    if (!version)
        return make_error("the release manifest's version is unusable: " + version.error_message());
    // A signature that cannot even be read would fail every install; say so at the check.
    if (auto signature = parse_minisign_signature(record->signature); !signature)
        return make_error("the release manifest's signature is unusable: " + signature.error_message());
    if (auto allowed = check_fetch_address(record->url, options); !allowed)
        return allowed.error();

    if (compare_semver(version.value(), m_current) <= 0)
        return std::optional<UpdateRecord> {};
    return std::optional<UpdateRecord>(std::move(record.value()));
}

Result<void> Updater::download_and_install(UpdateRecord const& update) const
{
    auto signature = parse_minisign_signature(update.signature);
    if (!signature)
        return signature.error();

    FetchOptions options { m_timeout, MAX_PACKAGE_BYTES, m_settings.allow_plain_http };
    auto response = http_get(update.url, options);
    if (!response)
        return response.error();
    if (response->status < 200 || response->status > 299)
        return make_error("Download request failed with status: " + std::to_string(response->status));

    auto const* bytes = reinterpret_cast<uint8_t const*>(response->body.data());
    std::span<uint8_t const> package(bytes, response->body.size());
    if (auto verified = verify_minisign(m_key, signature.value(), package); !verified)
        return verified.error();
    return m_installer->install(package);
}

}
