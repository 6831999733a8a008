#pragma once
// The built-in reminder sounds and the commands that play and stop them, and the user-notification
// state that tells the panel page whether the user may be interrupted.

#include "lib/json.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace chimewell {

class App;
class CommandRouter;
class NotificationState;
class SoundPlayer;

struct Sound {
    std::string_view name;
    std::span<uint8_t const> wav; // a complete WAV file
};

// The sounds in search order: Funk, Glass, Ping, Pop, Purr, Submarine, Tink, Hero.
std::span<Sound const> sounds();

// True when `name` is exactly one of the sounds, which has then been started; false otherwise.
bool play_sound(SoundPlayer& player, std::string_view name);
void stop_sound(SoundPlayer& player);

// The names of the Windows shell's states 1 to 7, in order.
std::string_view user_notification_state_name(int state);
// "notPresent", "busy", …, "unknown"; the program's own foreground window turns "busy",
// "fullScreenD3D" and "app" into "acceptsNotifications".
std::string_view user_notification_state(NotificationState& probe);

// Installs play_sound, stop_sound and user_notification_state over the given ports; without a player
// play_sound fails and stop_sound does nothing, without a probe the state is "unknown".
void register_sound_commands(
    CommandRouter& router, std::shared_ptr<SoundPlayer> player, std::shared_ptr<NotificationState> probe);

}
