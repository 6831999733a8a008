// Whether this start came from the application's startup task. The activation kind is read from the
// Windows Runtime's AppInstance, which only packaged installations have; this build has no package
// identity and no Windows Runtime projection, so it never is, and the "--autostart" argument of the
// Run value alone tells a start at login.
#include "platform/startup_activation.h"

namespace chimewell {
namespace {

class NoStartupTaskActivation final : public StartupActivation {
public:
    bool activated_by_startup_task() override { return false; }
};

}

std::shared_ptr<StartupActivation> make_startup_activation() { return std::make_shared<NoStartupTaskActivation>(); }

}
