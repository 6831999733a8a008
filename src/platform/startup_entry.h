#pragma once
// Port: the system's entry that starts the program at login. On Windows it is the Run value with
// its StartupApproved companion; on Linux the XDG autostart file
// $XDG_CONFIG_HOME/autostart/chimewell.desktop, whose user-disabled marks (Hidden=true,
// X-GNOME-Autostart-enabled=false, X-MATE-Autostart-enabled=false) play the StartupApproved part.

#include "lib/result.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace chimewell {

class StartupEntry {
public:
    virtual ~StartupEntry() = default;

    struct Reading {
        // The stored command; empty when there is no entry or it cannot be read as one.
        std::optional<std::string> command;
        // The user switched the entry off in the desktop's own start-up settings.
        bool disabled_by_user { false };
    };

    // Never fails: whatever cannot be read counts as absent.
    virtual Reading read() = 0;

    // The command that starts this program at login: the quoted program path and "--autostart",
    // in the form the entry stores it.
    virtual Result<std::string> expected_command() = 0;

    // Creates the entry or sets its command; the user's disable marks stay as they are.
    virtual Result<void> write_command(std::string const& command) = 0;

    // Deletes the entry; an entry that is not there counts as deleted.
    virtual Result<void> remove() = 0;

    // Clears the user's disable marks, ignoring every failure.
    virtual void clear_user_disable() = 0;
};

// The entry for the running program.
std::shared_ptr<StartupEntry> make_startup_entry();
// The entry for a given program file (tests).
std::shared_ptr<StartupEntry> make_startup_entry(std::filesystem::path program_file);

}
