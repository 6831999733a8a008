// Keep-awake through SetThreadExecutionState. The keep-awake thread is the only caller that switches
// the continuous request on and off, since the request belongs to the calling thread.
#include "platform/execution_state.h"

#include <windows.h>

namespace chimewell {

namespace {

class ThreadExecutionState final : public ExecutionState {
public:
    void keep_awake(bool on) override
    {
        (void)SetThreadExecutionState(on ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED : ES_CONTINUOUS);
    }

    void reset_idle() override { (void)SetThreadExecutionState(ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED); }
};

}

std::shared_ptr<ExecutionState> make_execution_state() { return std::make_shared<ThreadExecutionState>(); }

}
