#pragma once
// Port: the system's notices that the machine resumed from sleep and that the wall clock was set.

#include "lib/result.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace chimewell {

enum class PowerEvent { Resume, TimeChange };

class PowerEvents {
public:
    virtual ~PowerEvents() = default;

    // The watches that open() set up. Each watch that could not be set up is named by the system
    // call that failed followed by " failed"; the port is usable when at least one watch is up.
    struct Watches {
        bool watching { false };
        std::vector<std::string> failures;
    };
    // Prepares every watch it can.
    virtual Watches open() = 0;

    // Delivers notices on the calling thread until stop() is called or the source breaks down.
    virtual void run(std::function<void(PowerEvent)> deliver) = 0;
    // Ends run(); may be called from any thread, also before run() starts.
    virtual void stop() = 0;
};

// The adapter of this operating system.
std::shared_ptr<PowerEvents> make_power_events();

}
