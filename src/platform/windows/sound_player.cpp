// Sounds through the multimedia player: one sound at a time for the whole process, played from memory.
#include "platform/sound_player.h"

#include <windows.h>
#include <mmsystem.h>

namespace chimewell {

namespace {

class MultimediaSoundPlayer final : public SoundPlayer {
public:
    Result<void> play(std::span<uint8_t const> wav) override
    {
        // Started without waiting; whatever the player reports, the sound counts as started.
        (void)PlaySoundW(reinterpret_cast<LPCWSTR>(wav.data()), nullptr, SND_MEMORY | SND_NODEFAULT | SND_ASYNC);
        return {};
    }

    // Playing nothing stops any sound of this process.
    void stop() override { (void)PlaySoundW(nullptr, nullptr, 0); }
};

}

std::shared_ptr<SoundPlayer> make_sound_player() { return std::make_shared<MultimediaSoundPlayer>(); }

}
