// The Windows program's shell host. The desktop shell for Windows renders the pages in WebView2,
// whose SDK this build does not have; until that shell exists, the program starts its core, finds no
// shell to run and ends as a shell that cannot be built does: with its reason on standard error and
// the fatal exit code.
#include "shell/host.h"

#include "lib/fatal.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <process.h>

namespace chimewell {

Result<AppContext> build_context_on_large_stack(AssetTable const& assets, ContextBuilder build)
{
    struct Job {
        AssetTable const* assets;
        ContextBuilder build;
        std::optional<AppContext> context;
    } job { &assets, build, std::nullopt };
    auto const body = [](void* data) -> unsigned {
        auto* work = static_cast<Job*>(data);
        work->context = build_context_or_stop(*work->assets, work->build);
        return 0;
    };
    uintptr_t const thread = _beginthreadex(nullptr, static_cast<unsigned>(CONTEXT_THREAD_STACK_BYTES), body, &job,
        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == 0)
        return make_error(std::strerror(errno));
    auto* const handle = reinterpret_cast<HANDLE>(thread);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
    return std::move(*job.context);
}

void run_shell(ShellOptions)
{
    fatal_stop("error while building Chimewell: this Windows build has no desktop shell (the WebView2 shell is not built)");
}

}
