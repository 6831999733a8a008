#pragma once
// Port: the system's notices that the machine resumed from sleep and that the wall clock was set.

#include "lib/result.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace chimewell {

enum class PowerEvent { Resume, TimeChange };

class PowerEventSource {
public:
    virtual ~PowerEventSource() = default;

    // Prepares every watch it can. Each watch that could not be set up is named by the system call
    // that failed followed by " failed"; the source is usable when at least one watch is up.
    struct OpenResult {
        bool watching { false };
        std::vector<std::string> failures;
    };
    virtual OpenResult open() = 0;

    // Delivers notices on the calling thread until stop() is called or the source breaks down.
    virtual void run(std::function<void(PowerEvent)> deliver) = 0;
    // Ends run(); may be called from any thread, also before run() starts.
    virtual void stop() = 0;
};

// The adapter of this operating system.
std::unique_ptr<PowerEventSource> make_power_events();

}
