#pragma once
// Port: plays a WAV file held in memory, asynchronously. The player plays one sound at a time for
// the whole process: a new sound cuts off one that is still playing.

#include "lib/result.h"

#include <cstdint>
#include <memory>
#include <span>

namespace chimewell {

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // `wav` must stay valid for the life of the process (the built-in sounds do).
    virtual Result<void> play(std::span<uint8_t const> wav) = 0;
    virtual void stop() = 0;
};

std::shared_ptr<SoundPlayer> make_sound_player();

}
