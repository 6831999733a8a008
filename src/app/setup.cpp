#include "app/setup.h"

#include "app/ports.h"
#include "awake/awake_holds.h"
#include "commands/commands.h"
#include "lib/fatal.h"
#include "lib/log.h"
#include "lib/product.h"
#include "overlay/overlays.h"
#include "panel/panel.h"
#include "platform/image_decoder.h"
#include "platform/startup_activation.h"
#include "timers/timers.h"
#include "tray/tray.h"

#include <system_error>
#include <thread>

namespace chimewell {

bool started_at_login(StartupActivation* activation, std::vector<std::string> const& args)
{
    if (activation && activation->activated_by_startup_task())
        return true;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == AUTOSTART_FLAG)
            return true;
    }
    return false;
}

Result<void> spawn_detached(std::function<void()> body)
{
    try {
        std::thread(std::move(body)).detach();
    } catch (std::system_error const& error) {
        return make_error(error.what());
    }
    return {};
}

namespace {

void start_thread(SetupContext const& context, App const& app, ThreadBody const& body)
{
    auto const& spawn = context.spawn_thread ? context.spawn_thread : spawn_detached;
    auto started = spawn([app, body] { body(app); });
    if (!started)
        fatal_stop("failed to spawn thread: " + started.error_message());
}

}

SetupContext program_setup_context(std::vector<std::string> args, bool has_update_key, Ports const& ports)
{
    SetupContext context;
    context.args = std::move(args);
    context.has_update_key = has_update_key;
    context.activation = ports.startup_activation;
    context.image_decoder = ports.image_decoder;
    context.theme_watcher = [theme = ports.theme, decoder = ports.image_decoder](
                                App app) { watch_theme(std::move(app), SystemClock::instance(), theme, decoder); };
    // A reminder due soon has its overlay's window made and drawn ahead (the panel hands over its payload),
    // and a window made ahead that can no longer be shown is let go.
    context.tick_loop = [execution_state = ports.execution_state](App app) {
        tick_loop(
            app, SystemClock::instance(), *execution_state, {},
            [app](DueTimer const& soon) { announce_reminder_soon(app, soon.id, soon.fire_at); },
            [app](int64_t wall) {
                auto& timers = app.state<Timers>();
                std::optional<std::pair<std::string, int64_t>> next;
                if (auto timer = timers.next_timer())
                    next.emplace(timer->id, timer->fire_at);
                tend_prepared_overlay(app, wall, next,
                    [&timers](std::string const& id, int64_t fire_at) { return timers.is_pending(id, fire_at); });
            });
    };
    context.power_watcher = [source = ports.power_events](App) { run_power_watcher(application_slot(), *source); };
    context.keep_awake_loop = [execution_state = ports.execution_state](App app) {
        keep_awake_loop(std::move(app), SystemClock::instance(), *execution_state);
    };
    context.spawn_thread = spawn_detached;
    return context;
}

Result<void> setup(App const& app, SetupContext const& context)
{
    log::line("🚀 Chimewell starting");

    if (auto panel = app.get_window(PANEL_LABEL))
        panel->on_window_event([app](WindowEvent& event) { on_panel_window_event(app, event); });

    TrayIconSettings tray;
    tray.id = std::string(TRAY_ICON_ID);
    tray.menu = tray_menu_items(context.has_update_key);
    if (context.image_decoder)
        tray.image = tray_icon_image(app.state<TrayState>(), *context.image_decoder);
    tray.tooltip = std::string(PRODUCT_NAME);
    tray.menu_on_left_click = false;
    tray.on_menu_event = [app](TrayMenuEvent const& event) { on_tray_menu_event(app, event); };
    tray.on_icon_event = [app](TrayIconEvent const& event) { on_tray_icon_event(app, event); };
    tray.on_rect_changed = [app](PhysicalRect const& rect) { on_tray_icon_rect(app, rect); };
    TRY(app.shell().create_tray_icon(std::move(tray)));

    if (context.theme_watcher)
        start_thread(context, app, context.theme_watcher);
    if (context.tick_loop)
        start_thread(context, app, context.tick_loop);
    // The power watcher reaches the application only through the slot, so it starts only when
    // this set-up filled it.
    if (context.slot && context.slot->fill(app) && context.power_watcher)
        start_thread(context, app, context.power_watcher);
    if (context.keep_awake_loop)
        start_thread(context, app, context.keep_awake_loop);

    if (auto panel = app.get_window(PANEL_LABEL))
        (void)panel->set_skip_taskbar(true);

    if (started_at_login(context.activation.get(), context.args))
        log::line("🔕 Started at login, staying in the tray");
    else
        show_panel(app, std::nullopt);

    log::line("🚀 Setup completed");
    return {};
}

}
