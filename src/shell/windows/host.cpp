// The Windows program's shell host: builds the Win32 shell over WebView2 and runs its loop.
#include "shell/host.h"

#include "lib/fatal.h"
#include "platform/windows/owned_handle.h"
#include "shell/windows/win_shell.h"

#include <objbase.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <process.h>

namespace chimewell {

namespace {

[[noreturn]] void end_process(int code)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // The background loops are never joined; the process ends here as a whole.
    ExitProcess(static_cast<UINT>(code));
}

std::string hresult_text(HRESULT result)
{
    char text[16] {};
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

}

namespace win {

Result<void> start_shell(WinShell& shell, ShellOptions& options)
{
    for (auto const& config : options.context.config.windows) {
        if (!config.create_at_start)
            continue;
        auto created = shell.create_window(settings_from_config(config));
        if (!created)
            return make_error("Failed to setup app: " + created.error_message());
    }
    // A view that failed at once (no runtime) has already ended the run: no set-up then.
    if (shell.view_failed_already())
        return {};
    if (options.setup) {
        auto result = options.setup(shell.app());
        if (!result)
            return make_error("Failed to setup app: error encountered during setup hook: " + result.error_message());
    }
    return {};
}

}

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
    platform::windows::OwnedHandle const handle(reinterpret_cast<HANDLE>(thread));
    WaitForSingleObject(handle.get(), INFINITE);
    return std::move(*job.context);
}

void run_shell(ShellOptions options)
{
    // WebView2 and the shell's dialogs want a single-threaded apartment on the main thread. A thread
    // already in the other apartment (RPC_E_CHANGED_MODE) stays there and may go on, as COM allows.
    if (HRESULT const joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        FAILED(joined) && joined != RPC_E_CHANGED_MODE)
        fatal_stop("error while building Chimewell: COM could not be initialised on the main thread ("
            + hresult_text(joined) + ")");
    auto shell = std::make_shared<win::WinShell>(options, win::make_webview2_engine);
    if (auto started = shell->start(); !started)
        fatal_stop("error while building Chimewell: " + started.error_message());
    auto runtime = std::make_shared<Runtime>();
    App app(shell, runtime);
    shell->set_app(app);
    // A second start hands over to the running instance and ends here, before any window exists.
    if (options.single_instance)
        shell->claim_single_instance();
    if (options.on_app_created)
        options.on_app_created(app);

    shell->run_on_main_later([&shell, &options] {
        if (auto started = win::start_shell(*shell, options); !started)
            fatal_stop(started.error_message());
    });
    int const code = shell->run_loop();
    if (shell->restart_requested())
        shell->start_again();
    end_process(code);
}

}
