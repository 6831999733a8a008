#include "config/app_config.h"

#include "build_settings.h"
#include "lib/fatal.h"
#include "lib/product.h"

#include <exception>

namespace chimewell {

namespace {

WindowConfig panel_window()
{
    WindowConfig panel;
    panel.label = "panel";
    panel.page = "index.html";
    panel.title = std::string(PRODUCT_NAME);
    panel.width = 380;
    panel.height = 480;
    panel.create_at_start = true;
    panel.visible = false;
    panel.focus = false;
    panel.resizable = false;
    panel.decorations = false;
    panel.transparent = true;
    panel.shadow = false;
    panel.always_on_top = true;
    panel.skip_taskbar = true;
    return panel;
}

// The policy's origins come from build settings: release builds name the real hosts, test builds
// loopback origins, so that tests can show what the engine lets through.
ContentSecurityPolicy production_policy()
{
    return ContentSecurityPolicy { {
        { "base-uri", { "'self'" } },
        { "connect-src",
            { "ipc:", "http://ipc.localhost", build_settings::GOOGLE_API_ORIGIN, build_settings::GRAPH_ORIGIN,
                build_settings::ANALYTICS_ORIGIN, build_settings::CRASH_INGEST_ORIGIN } },
        { "default-src", { "'self'" } },
        { "font-src", { "'self'" } },
        { "form-action", { "'none'" } },
        { "frame-src", { "'none'" } },
        { "img-src", { "'self'", "data:", "asset:", "http://asset.localhost" } },
        { "object-src", { "'none'" } },
        { "script-src", { "'self'" } },
        { "style-src", { "'self'", "'unsafe-inline'" } },
    } };
}

ContentSecurityPolicy development_policy()
{
    auto policy = production_policy();
    for (auto& [name, sources] : policy.directives) {
        if (name == "connect-src") {
            sources = { "ipc:", "http://ipc.localhost", build_settings::GOOGLE_API_ORIGIN, build_settings::GRAPH_ORIGIN,
                "ws://localhost:1420", "http://localhost:1420" };
        } else if (name == "script-src") {
            sources = { "'self'", "'unsafe-inline'" };
        }
    }
    return policy;
}

Json updater_settings()
{
    return Json {
        { "endpoints", Json::array({ std::string(build_settings::UPDATE_ENDPOINT) }) },
        { "pubkey", std::string(build_settings::UPDATE_PUBKEY) },
        { "windows", Json { { "installMode", "passive" } } },
    };
}

}

std::string ContentSecurityPolicy::header(std::vector<std::string> const& extra_script_sources) const
{
    std::string out;
    for (auto const& [name, sources] : directives) {
        if (!out.empty())
            out += "; ";
        out += name;
        for (auto const& source : sources)
            out += " " + source;
        if (name == "script-src") {
            for (auto const& source : extra_script_sources)
                out += " " + source;
        }
    }
    return out;
}

AppContext build_context(AssetTable const& assets)
{
    AppContext context;
    auto& config = context.config;
    config.product_name = std::string(PRODUCT_NAME);
    config.version = std::string(PRODUCT_VERSION);
    config.identifier = build_settings::APP_IDENTIFIER;
    config.windows = { panel_window() };
    config.csp = production_policy();
    config.dev_csp = development_policy();
    config.dev_url = "http://localhost:1420/";
    config.frontend_dist = "../dist";
    config.bundle_icons = { "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico" };
    config.plugins = Json { { "updater", updater_settings() } };

    context.access = CommandAccessTable::build();
    context.link_scope = UrlOpenScope::build();
    context.assets = &assets;
    context.package = PackageInfo { std::string(PRODUCT_NAME), std::string(PRODUCT_VERSION), "Vantorel",
        "Chimewell for Windows", "chimewell" };
    return context;
}

AppContext build_context_or_stop(AssetTable const& assets, ContextBuilder build)
{
    try {
        return build(assets);
    } catch (std::exception const& e) {
        fatal_stop(std::string("the generated context failed during creation: ") + e.what());
    } catch (...) {
        fatal_stop("the generated context failed during creation");
    }
}

}
