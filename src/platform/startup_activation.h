#pragma once
// Port: whether the system started this process through the application's startup task.

#include <memory>

namespace chimewell {

class StartupActivation {
public:
    virtual ~StartupActivation() = default;
    // Any failure on the way counts as no.
    virtual bool activated_by_startup_task() = 0;
};

std::shared_ptr<StartupActivation> make_startup_activation();

}
