#include "app/startup.h"

#include "awake/awake_holds.h"
#include "lib/product.h"
#include "lib/text.h"
#include "oauth_loopback/oauth_listeners.h"
#include "overlay/overlays.h"
#include "panel/panel.h"
#include "platform/theme.h"
#include "platform/web_runtime.h"
#include "timers/timers.h"
#include "tray/tray.h"
#include "updater/updater.h"

#include <memory>

namespace chimewell {

bool web_runtime_installed(WebRuntime& runtime)
{
    auto const version = runtime.installed_version();
    if (!version)
        return false;
    auto const trimmed = trim_whitespace(*version);
    return !trimmed.empty() && trimmed != "0.0.0.0";
}

void offer_web_runtime(WebRuntime& runtime)
{
    if (runtime.ask_yes_no(PRODUCT_NAME, MISSING_RUNTIME_TEXT))
        runtime.open_link(RUNTIME_DOWNLOAD_PAGE);
}

bool check_web_runtime(WebRuntime& runtime)
{
    if (web_runtime_installed(runtime))
        return true;
    offer_web_runtime(runtime);
    return false;
}

void create_shared_state(App app, Theme& theme, std::shared_ptr<WakeTimer> wake_timer)
{
    app.manage(std::make_shared<PanelState>());
    app.manage(std::make_shared<TrayState>(system_uses_light_theme(theme)));
    app.manage(std::make_shared<Timers>(std::move(wake_timer)));
    app.manage(std::make_shared<Overlays>());
    app.manage(std::make_shared<AwakeHolds>());
    app.manage(std::make_shared<OAuthListeners>());
    app.manage(std::make_shared<PendingUpdate>());
}

}
