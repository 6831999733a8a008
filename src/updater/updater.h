#pragma once
// Update check and install: the shared state `PendingUpdate` and the commands `update_check` and
// `update_install`. Everything hangs on the built-in update-signing key: without it there is no
// update facility, no "Check for Updates…" tray item, and `update_check` answers "unavailable".

#include "commands/commands.h"
#include "updater/update_facility.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

namespace chimewell {

// The update found by the last successful check, waiting to be installed.
class PendingUpdate {
public:
    void replace(std::optional<UpdateRecord> update)
    {
        std::lock_guard lock(m_mutex);
        m_update = std::move(update);
    }
    std::optional<UpdateRecord> copy() const
    {
        std::lock_guard lock(m_mutex);
        return m_update;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<UpdateRecord> m_update;
};

inline constexpr std::chrono::seconds UPDATE_REQUEST_TIMEOUT { 180 };
inline constexpr std::string_view NO_PENDING_UPDATE = "No update to install. Check for updates first.";

// True when an update-signing key is built in (non-empty after trimming white space). Start-up
// registers the update facility and the tray offers "Check for Updates…" only then.
bool update_facility_enabled();
bool update_key_present(std::string_view key);

// The facility's settings from the build: the built-in key, the manifest address, this version.
UpdaterSettings builtin_update_settings();

// Registers the update facility when a key is built in; start-up calls it with the installer for
// the running program (the installer port of start-up's ports).
void register_update_facility(App& app, std::shared_ptr<Installer> installer);

// The command bodies; `signing_key` is the built-in key (tests pass their own).
Result<Json> update_check(App const& app, std::string_view signing_key);
Result<Json> update_install(App const& app);

void register_updater_commands(CommandRouter& router);

}
