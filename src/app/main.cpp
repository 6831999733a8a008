// The program's entry and `run`, the whole start. `run` lives beside `main` because it is the one
// piece of start-up that needs the desktop shell itself; the steps it takes are in app/startup.h.
#include "app/command_bodies.h"
#include "app/crash_reporting.h"
#include "app/ports.h"
#include "app/setup.h"
#include "app/startup.h"
#include "commands/commands.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "lib/fatal.h"
#include "panel/panel.h"
#include "platform/installer.h"
#include "platform/process_start.h"
#include "platform/web_runtime.h"
#include "shell/host.h"
#include "updater/updater.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace chimewell {

// Returns only when the web-view runtime is missing; otherwise the event loop ends the process.
void run(std::vector<std::string> argv)
{
    // Lives for the rest of the run; none when no usable address is built in.
    auto crash_reporter = start_crash_reporting();

    if (auto program = running_program_path())
        remove_replaced_program(*program);

    // Every adapter is made here, once; each subsystem gets the ones it uses.
    auto ports = std::make_shared<Ports const>(make_ports());

    if (!check_web_runtime(*ports->web_runtime))
        return;

    bool const update_key = update_facility_enabled();

    auto context = build_context_on_large_stack(embedded_assets());
    if (!context)
        fatal_stop("unable to create thread with 8MiB stack: " + context.error_message());

    ShellOptions options { .context = std::move(context.value()) };
    options.argv = argv;
    options.automation
        = std::find(argv.begin() + std::min<size_t>(1, argv.size()), argv.end(), "--automation") != argv.end();
    options.on_second_instance = on_second_instance;
    options.theme = ports->theme;
    options.offer_web_runtime = [ports] { offer_web_runtime(*ports->web_runtime); };

    // The router lives as long as the process: the shell's loop never returns.
    static std::unique_ptr<CommandRouter> router;
    options.on_app_created = [ports](App const& app) {
        // Facilities first (the shell has registered single instance, link opening and toasts),
        // then the shared state objects.
        App handle = app;
        register_update_facility(handle, ports->installer);
        create_shared_state(app, *ports->theme, ports->wake_timer);
        router = std::make_unique<CommandRouter>(app);
        register_command_bodies(*router, *ports);
    };
    auto setup_context = std::make_shared<SetupContext>(program_setup_context(argv, update_key, *ports));
    options.setup = [setup_context](App const& app) { return setup(app, *setup_context); };
    options.invoke_handler = [](Invocation invocation) { return router->invoke_handler(std::move(invocation)); };

    run_shell(std::move(options));
}

}

// The executable's pre-initialisers run before any library's initialisers. Windows' loader has no such
// step: there the entry is data that nothing reads, and the port's function does nothing.
[[gnu::used, gnu::section(".preinit_array")]] static void (*const start_before_libraries)(int, char**, char**)
    = chimewell::before_libraries_start;

int main(int argc, char** argv)
{
    chimewell::at_program_start();
    chimewell::run(std::vector<std::string>(argv, argv + argc));
    return 0;
}
