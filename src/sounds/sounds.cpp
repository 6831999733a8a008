#include "sounds/sounds.h"

#include "commands/commands.h"
#include "lib/embedded_files.h"
#include "lib/log.h"
#include "platform/notification_state.h"
#include "platform/sound_player.h"

#include <array>

namespace chimewell {

std::span<Sound const> sounds()
{
    static std::array<Sound, 8> const table {
        Sound { "Funk", embedded::file("sounds/Funk.wav") },
        Sound { "Glass", embedded::file("sounds/Glass.wav") },
        Sound { "Ping", embedded::file("sounds/Ping.wav") },
        Sound { "Pop", embedded::file("sounds/Pop.wav") },
        Sound { "Purr", embedded::file("sounds/Purr.wav") },
        Sound { "Submarine", embedded::file("sounds/Submarine.wav") },
        Sound { "Tink", embedded::file("sounds/Tink.wav") },
        Sound { "Hero", embedded::file("sounds/Hero.wav") },
    };
    return table;
}

bool play_sound(SoundPlayer& player, std::string_view name)
{
    for (auto const& sound : sounds()) {
        if (sound.name == name) {
            // The player's failures are not the page's concern: the sound was asked for.
            if (auto played = player.play(sound.wav); !played)
                log::error_line("⚠️ Sound " + std::string(name) + " not played: " + played.error_message());
            return true;
        }
    }
    return false;
}

void stop_sound(SoundPlayer& player) { player.stop(); }

std::string_view user_notification_state_name(int state)
{
    static constexpr std::array<std::string_view, 7> names { "notPresent", "busy", "fullScreenD3D", "presentation",
        "acceptsNotifications", "quietTime", "app" };
    if (state < 1 || state > 7)
        return "unknown";
    return names[size_t(state - 1)];
}

std::string_view user_notification_state(NotificationState& probe)
{
    auto const state = probe.query_state();
    if (!state)
        return "unknown";
    auto const name = user_notification_state_name(*state);

    auto const owner = probe.foreground_process_id();
    bool const owns_foreground = owner && *owner != 0 && *owner == probe.current_process_id();
    // Our own overlay or panel in front must not hold a reminder back; a presentation still does.
    if (owns_foreground && (name == "app" || name == "fullScreenD3D" || name == "busy"))
        return "acceptsNotifications";
    return name;
}

void register_sound_commands(
    CommandRouter& router, std::shared_ptr<SoundPlayer> player, std::shared_ptr<NotificationState> probe)
{
    router.set_body("play_sound", [player](CommandCall const& call) -> Result<Json> {
        if (!player)
            return make_error(std::string(NOT_AVAILABLE));
        return Json(play_sound(*player, call.args.text("name")));
    });
    router.set_body("stop_sound", [player](CommandCall const&) -> Result<Json> {
        if (player)
            stop_sound(*player);
        return Json(nullptr);
    });
    router.set_body("user_notification_state", [probe](CommandCall const&) -> Result<Json> {
        if (!probe)
            return Json("unknown");
        return Json(std::string(user_notification_state(*probe)));
    });
}

}
