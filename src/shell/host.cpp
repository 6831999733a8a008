#include "shell/host.h"

namespace chimewell {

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
