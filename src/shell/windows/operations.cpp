// The shell's own operations that pages call as "plugin:<facility>|<operation>". The access table
// has already allowed the call.
#include "shell/windows/win_shell.h"

namespace chimewell::win {

namespace {

constexpr std::string_view NOT_SUPPORTED = "not supported by this shell";

Result<std::string> text_arg(Json const& args, std::string_view key)
{
    if (!args.is_object() || !args.contains(key) || !args.at(std::string(key)).is_string())
        return make_error("missing or invalid `" + std::string(key) + "`");
    return args.at(std::string(key)).get<std::string>();
}

Json position_json(PhysicalPosition position) { return Json { { "x", position.x }, { "y", position.y } }; }
Json size_json(PhysicalSize size) { return Json { { "width", size.width }, { "height", size.height } }; }

Json monitor_json(Monitor const& monitor)
{
    return Json {
        { "name", monitor.name },
        { "position", position_json(monitor.rect.position) },
        { "size", size_json(monitor.rect.size) },
        { "workArea",
            Json { { "position", position_json(monitor.work_area.position) },
                { "size", size_json(monitor.work_area.size) } } },
        { "scaleFactor", monitor.scale_factor },
    };
}

template<typename T>
Result<Json> as_json(Result<T> const& result)
{
    if (!result)
        return result.error();
    return Json(*result);
}

}

Result<Json> WinShell::run_shell_operation(WinWindow& window, std::string const& command, Json const& args)
{
    auto bar = command.find('|');
    if (bar == std::string::npos)
        return make_error(std::string(NOT_SUPPORTED));
    auto facility = command.substr(7, bar - 7);
    auto op = command.substr(bar + 1);

    if (facility == "event") {
        if (op == "listen") {
            auto event = text_arg(args, "event");
            if (!event)
                return event.error();
            if (!is_valid_event_name(*event))
                return make_error("invalid event name");
            return Json(m_next_listener++);
        }
        if (op == "unlisten")
            return Json(nullptr);
        if (op == "emit" || op == "emit_to") {
            auto event = text_arg(args, "event");
            if (!event)
                return event.error();
            Json payload = args.contains("payload") ? args.at("payload") : Json(nullptr);
            if (op == "emit") {
                if (!is_valid_event_name(*event))
                    return make_error("invalid event name");
                for (auto const& target : web_windows()) {
                    if (auto sent = emit_to(target->label(), *event, payload); !sent)
                        return sent.error();
                }
                return Json(nullptr);
            }
            Json target = args.contains("target") ? args.at("target") : Json(nullptr);
            if (target.is_object() && target.contains("label"))
                target = target.at("label");
            if (!target.is_string())
                return make_error("missing or invalid `target`");
            if (auto sent = emit_to(target.get<std::string>(), *event, payload); !sent)
                return sent.error();
            return Json(nullptr);
        }
    }
    if (facility == "window")
        return window_operation(window, op, args);
    if (facility == "opener") {
        if (op != "open_url")
            return make_error(std::string(NOT_SUPPORTED));
        auto url = text_arg(args, "url");
        if (!url)
            return url.error();
        if (auto opened = open_url(*url); !opened)
            return opened.error();
        return Json(nullptr);
    }
    if (facility == "notification")
        return notification_operation(op, args);
    if (facility == "app") {
        if (op == "name")
            return Json(context().config.product_name);
        if (op == "version")
            return Json(context().config.version);
        if (op == "identifier")
            return Json(context().config.identifier);
        if (op == "supports_multiple_windows")
            return Json(true);
        if (op == "shell_version")
            return Json(m_engine ? m_engine->version() : "");
    }
    if (facility == "webview" && op == "get_all_webviews") {
        Json labels = Json::array();
        for (auto const& target : web_windows())
            labels.push_back(Json { { "label", target->label() }, { "windowLabel", target->label() } });
        return labels;
    }
    return make_error(std::string(NOT_SUPPORTED));
}

Result<Json> WinShell::window_operation(WinWindow& caller, std::string const& op, Json const& args)
{
    // Operations act on the calling window unless a `label` names another one.
    std::string label = caller.label();
    if (args.is_object() && args.contains("label") && args.at("label").is_string())
        label = args.at("label").get<std::string>();
    std::shared_ptr<WinWindow> target;
    for (auto const& window : web_windows()) {
        if (window->label() == label)
            target = window;
    }

    if (op == "destroy") {
        // A page may close only its own window, never another one by naming it.
        if (label != caller.label())
            return make_error("a window may destroy only itself");
        auto self = caller.shared_from_this();
        // Answer first; the window goes on a later turn of the loop.
        run_on_main_later([self] { (void)self->destroy(); });
        return Json(nullptr);
    }
    if (op == "get_all_windows") {
        Json labels = Json::array();
        for (auto const& window : web_windows())
            labels.push_back(window->label());
        return labels;
    }
    if (op == "available_monitors") {
        Json list = Json::array();
        for (auto const& monitor : available_monitors())
            list.push_back(monitor_json(monitor));
        return list;
    }
    if (op == "primary_monitor") {
        auto monitor = primary_monitor();
        return monitor ? monitor_json(*monitor) : Json(nullptr);
    }
    if (op == "monitor_from_point") {
        if (!args.is_object() || !args.contains("x") || !args.contains("y") || !args.at("x").is_number()
            || !args.at("y").is_number())
            return make_error("missing or invalid `x` or `y`");
        auto monitor = monitor_from_point(args.at("x").get<double>(), args.at("y").get<double>());
        return monitor ? monitor_json(*monitor) : Json(nullptr);
    }
    if (op == "cursor_position") {
        POINT point {};
        if (!GetCursorPos(&point))
            return make_error("no pointer");
        return Json { { "x", point.x }, { "y", point.y } };
    }
    if (!target)
        return make_error("window not found");
    auto const& settings = target->settings();
    if (op == "is_visible")
        return as_json(target->is_visible());
    if (op == "is_focused")
        return as_json(target->is_focused());
    if (op == "title")
        return Json(settings.title);
    if (op == "scale_factor")
        return as_json(target->scale_factor());
    if (op == "outer_position" || op == "inner_position") {
        auto position = target->outer_position();
        return position ? position_json(*position) : Result<Json>(position.error());
    }
    if (op == "outer_size" || op == "inner_size") {
        auto size = target->outer_size();
        return size ? size_json(*size) : Result<Json>(size.error());
    }
    if (op == "current_monitor") {
        auto monitor = target->current_monitor();
        return monitor ? monitor_json(*monitor) : Json(nullptr);
    }
    if (op == "is_always_on_top")
        return Json(target->always_on_top());
    if (op == "is_decorated")
        return Json(settings.decorations);
    if (op == "is_resizable")
        return Json(settings.resizable);
    if (op == "is_closable" || op == "is_maximizable" || op == "is_minimizable" || op == "is_enabled")
        return Json(true);
    if (op == "is_fullscreen" || op == "is_maximized" || op == "is_minimized") {
        auto handle = target->handle();
        if (op == "is_minimized")
            return Json(IsIconic(handle) != FALSE);
        if (op == "is_maximized")
            return Json(IsZoomed(handle) != FALSE);
        auto monitor = target->current_monitor();
        RECT rect {};
        GetWindowRect(handle, &rect);
        return Json(monitor && monitor->rect.position.x == rect.left && monitor->rect.position.y == rect.top
            && monitor->rect.size.width == static_cast<uint32_t>(rect.right - rect.left)
            && monitor->rect.size.height == static_cast<uint32_t>(rect.bottom - rect.top));
    }
    return make_error(std::string(NOT_SUPPORTED));
}

Result<Json> WinShell::notification_operation(std::string const& op, Json const& args)
{
    bool const tray = !m_trays.empty();
    if (op == "is_permission_granted")
        return Json(tray);
    if (op == "request_permission" || op == "permission_state")
        return Json(tray ? "granted" : "denied");
    if (op == "notify" || op == "show") {
        Json options = args.is_object() && args.contains("options") ? args.at("options") : args;
        auto field = [&](char const* key) {
            return options.is_object() && options.contains(key) && options.at(key).is_string()
                ? options.at(key).get<std::string>()
                : std::string();
        };
        if (auto shown = show_balloon(field("title"), field("body")); !shown)
            return shown.error();
        return Json(nullptr);
    }
    return make_error(std::string(NOT_SUPPORTED));
}

}
