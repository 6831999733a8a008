// Linux has no startup-task activation: a start at login is told by "--autostart" alone.
#include "platform/startup_activation.h"

namespace chimewell {
namespace {

class NoStartupActivation final : public StartupActivation {
public:
    bool activated_by_startup_task() override { return false; }
};

}

std::shared_ptr<StartupActivation> make_startup_activation() { return std::make_shared<NoStartupActivation>(); }

}
