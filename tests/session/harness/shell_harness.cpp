// Test-only program: the real desktop shell and the real command router, with test pages served
// beside the program's own. End-to-end tests drive it through WebKitWebDriver.
//
//   chimewell_shell_harness [--automation] [--window LABEL=PAGE]... [--payload JSON] [--emit-at-setup EVENT]
//
// --window       windows created when the loop starts (default: the configuration's panel)
// --payload      the overlay payload that `overlay_payload` answers, to show a routed result
// --emit-at-setup  an event sent to "panel" from the set-up step, before its page has loaded
// --allow-self-fetch  adds 'self' to the policy's connect-src, so that a test can fetch the served
//                assets and compare their bytes (the program's pages never fetch their own files)

#include "config/app_config.h"
#include "lib/command_bodies.h"
#include "lib/commands.h"
#include "lib/log.h"
#include "shell/host.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace chimewell {
AssetTable const& test_page_assets();
}

using namespace chimewell;

namespace {

// The program's assets and the test pages in one table.
AssetTable const& combined_assets()
{
    static std::vector<AssetEntry> entries;
    static std::vector<std::string> hash_texts;
    static std::vector<std::string_view> hashes;
    static std::unique_ptr<AssetTable> table;
    if (table)
        return *table;
    for (auto const* source : { &embedded_assets(), &test_page_assets() }) {
        entries.insert(entries.end(), source->entries().begin(), source->entries().end());
        hash_texts.insert(hash_texts.end(), source->all_script_hashes().begin(), source->all_script_hashes().end());
    }
    std::sort(hash_texts.begin(), hash_texts.end());
    hashes.assign(hash_texts.begin(), hash_texts.end());
    table = std::make_unique<AssetTable>(entries, hashes);
    return *table;
}

}

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv, argv + argc);
    auto context = build_context_on_large_stack(combined_assets());
    if (!context) {
        log::error_line("unable to create thread with 8MiB stack: " + context.error_message());
        return 101;
    }

    ShellOptions options { .context = std::move(context.value()) };
    options.argv = args;
    std::vector<WindowConfig> windows;
    std::string payload;
    std::string emit_at_setup;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--automation") {
            options.automation = true;
        } else if (args[i] == "--window" && i + 1 < args.size()) {
            auto spec = args[++i];
            auto eq = spec.find('=');
            WindowConfig window = options.context.config.windows.front();
            window.label = spec.substr(0, eq);
            window.page = eq == std::string::npos ? "index.html" : spec.substr(eq + 1);
            // Automation needs windows on screen to drive them.
            window.visible = true;
            windows.push_back(window);
        } else if (args[i] == "--payload" && i + 1 < args.size()) {
            payload = args[++i];
        } else if (args[i] == "--allow-self-fetch") {
            for (auto& [name, sources] : options.context.config.csp.directives) {
                if (name == "connect-src")
                    sources.insert(sources.begin(), "'self'");
            }
        } else if (args[i] == "--emit-at-setup" && i + 1 < args.size()) {
            emit_at_setup = args[++i];
        }
    }
    if (!windows.empty())
        options.context.config.windows = windows;

    std::shared_ptr<CommandRouter> router;
    options.on_app_created = [&](App const& app) {
        router = std::make_shared<CommandRouter>(app);
        register_command_bodies(*router);
        if (!payload.empty()) {
            auto value = Json::parse(payload);
            router->set_body("overlay_payload", [value](CommandCall const&) -> Result<Json> { return value; });
        }
    };
    options.setup = [&](App const& app) -> Result<void> {
        log::line("harness: setup");
        if (!emit_at_setup.empty())
            (void)app.emit_to("panel", emit_at_setup, Json { { "from", "setup" } });
        return {};
    };
    options.invoke_handler = [&](Invocation invocation) { return router->invoke_handler(std::move(invocation)); };
    run_shell(std::move(options));
}
