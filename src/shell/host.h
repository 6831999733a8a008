#pragma once
// Running the desktop shell: the GTK-free entry that start-up uses.
//
// Start-up fills a `ShellOptions` and calls `run_shell`, which
//   1. opens the display and builds the shell: the web context (page data under
//      $XDG_DATA_HOME/chimewell, the WebKit sandbox on, the `app://localhost` scheme serving
//      `context.assets`, WebDriver automation only with `automation`), the application handle and
//      the asynchronous runtime; a failure here writes "error while building Chimewell: " and the
//      reason to standard error and ends with 101;
//   2. registers the single-instance facility: a second start hands its arguments and working
//      directory to the running instance (whose `on_second_instance` runs on the main thread) and
//      ends with 0 before any window or tray icon exists; then calls `on_app_created` with the
//      application handle, before any window exists: register the shared state objects there and
//      build the command router;
//   3. starts the event loop. Before the loop handles anything else, the shell creates the windows
//      that the configuration declares (the panel, hidden) and then runs `setup` once on the main
//      thread; a failure of either writes "Failed to setup app: " and the error to standard error
//      (a setup error reads "error encountered during setup hook: " and setup's own text) and ends
//      with 101;
//   4. routes every page call: first the access table by the calling window's label (refusals
//      "Command <name> not allowed by ACL", "Command <name> not found", "plugin <name> not found"),
//      then the shell's own "plugin:*" operations, then `invoke_handler` (the command router). A
//      command that `invoke_handler` does not take is rejected with "Command <name> not found";
//   5. ends the process when `App::shell().exit(code)` is called (the exit code is the process's).
//
// `run_shell` does not return: the process ends with the loop. Every call marshals to the main
// thread; the handlers and `setup` run there.
//
// Typical use (the program's `run`, in main.cpp):
//
//     auto context = build_context_on_large_stack(embedded_assets());
//     if (!context)
//         fatal_stop("unable to create thread with 8MiB stack: " + context.error_message());
//     ShellOptions options { .context = std::move(context.value()) };
//     options.argv = argv;
//     static std::unique_ptr<CommandRouter> router; // lives as long as the process
//     options.on_app_created = [](App const& app) {
//         // The shared state objects first.
//         router = std::make_unique<CommandRouter>(app);
//     };
//     options.setup = [setup_context](App const& app) { return setup(app, *setup_context); };
//     options.invoke_handler = [](Invocation invocation) { return router->invoke_handler(std::move(invocation)); };
//     run_shell(std::move(options));

#include "commands/commands.h"
#include "config/app_config.h"
#include "desktop/app.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace chimewell {

class Theme;

struct ShellOptions {
    AppContext context;
    std::function<void(App const&)> on_app_created;
    std::function<Result<void>(App const&)> setup;
    std::function<bool(Invocation)> invoke_handler;
    // Called in the running instance, on the main thread, when a second start hands over its
    // arguments and working directory (single-instance facility).
    std::function<void(App const&, std::vector<std::string> const& args, std::string const& cwd)> on_second_instance;
    // Allows WebKit's WebDriver automation; off by default. Start-up sets it when the command line
    // holds "--automation" (WebKitWebDriver starts the program with it).
    bool automation { false };
    // One instance per user: a second start hands over and ends. Test harnesses may turn it off.
    bool single_instance { true };
    std::vector<std::string> argv;
    // For a shell that asks the system itself (Windows): the theme port behind "plugin:window|theme",
    // and the missing web-view runtime's question when a view finds no runtime. Start-up hands in both.
    std::shared_ptr<Theme> theme;
    std::function<void()> offer_web_runtime;
};

[[noreturn]] void run_shell(ShellOptions options);

// The settings of a window that the configuration declares.
WindowSettings settings_from_config(WindowConfig const& config);

// Builds the application context with `build` on a thread of its own with an 8 MiB stack and waits
// for it. Fails with the system's error text when the thread cannot be started; a failure on that
// thread ends the process (`build_context_or_stop`).
Result<AppContext> build_context_on_large_stack(AssetTable const& assets, ContextBuilder build = build_context);

}
