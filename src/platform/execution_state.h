#pragma once
// Port: asking the system not to sleep or blank the display, and telling it the user is active.
// The results are not checked by anyone: a desktop without these services simply sleeps as usual.

#include <memory>

namespace chimewell {

class ExecutionState {
public:
    virtual ~ExecutionState() = default;

    // Keeps the machine awake and the display on until keep_awake(false).
    virtual void keep_awake(bool on) = 0;
    // Restarts the system's sleep and display idle timers once, as user input would.
    virtual void reset_idle() = 0;
};

// The adapter of this operating system. Start-up makes one and hands it to every loop that uses it.
std::shared_ptr<ExecutionState> make_execution_state();

}
