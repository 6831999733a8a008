#include "platform/linux/x11_display.h"

#include <memory>
#include <mutex>

namespace chimewell {

namespace {

std::mutex g_runner_mutex;
std::shared_ptr<X11Runner const> g_runner;

}

void install_x11_runner(X11Runner runner)
{
    auto installed = std::make_shared<X11Runner const>(std::move(runner));
    std::lock_guard lock(g_runner_mutex);
    g_runner = std::move(installed);
}

bool run_x11_requests(X11Requests const& requests)
{
    std::shared_ptr<X11Runner const> runner;
    {
        std::lock_guard lock(g_runner_mutex);
        runner = g_runner;
    }
    return runner && *runner && (*runner)(requests);
}

}
