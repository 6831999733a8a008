#include "shell/app.h"
#include "shell/host.h"

namespace chimewell {

App::App(std::shared_ptr<Shell> shell, std::shared_ptr<Runtime> runtime)
    : m_inner(std::make_shared<Inner>())
{
    m_inner->shell = std::move(shell);
    m_inner->runtime = std::move(runtime);
}

bool is_valid_event_name(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/'
            || c == ':' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

WindowSettings settings_from_config(WindowConfig const& config)
{
    WindowSettings settings;
    settings.label = config.label;
    settings.url = std::string(APP_ORIGIN) + "/" + config.page;
    settings.title = config.title;
    if (config.width > 0 && config.height > 0)
        settings.logical_size = LogicalSize { config.width, config.height };
    settings.visible = config.visible;
    settings.decorations = config.decorations;
    settings.transparent = config.transparent;
    settings.always_on_top = config.always_on_top;
    settings.skip_taskbar = config.skip_taskbar;
    settings.resizable = config.resizable;
    settings.focused = config.focus;
    settings.shadow = config.shadow;
    return settings;
}

}
