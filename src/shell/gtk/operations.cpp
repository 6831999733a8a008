// The shell's own operations that pages call as "plugin:<facility>|<operation>": events, window
// queries, destroying the calling window and the application's identity. The access table has
// already allowed the call.

#include "shell/gtk/gtk_shell.h"

#include <webkit2/webkit2.h>

namespace chimewell::gtk {

namespace {

constexpr std::string_view NOT_SUPPORTED = "not supported by this shell";

Result<std::string> text_arg(Json const& args, std::string_view key)
{
    if (!args.is_object() || !args.contains(key) || !args.at(std::string(key)).is_string())
        return make_error("missing or invalid `" + std::string(key) + "`");
    return args.at(std::string(key)).get<std::string>();
}

Json position_json(PhysicalPosition position)
{
    return Json { { "x", position.x }, { "y", position.y } };
}
Json size_json(PhysicalSize size)
{
    return Json { { "width", size.width }, { "height", size.height } };
}

}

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

Result<Json> GtkShell::run_shell_operation(WebWindow& window, std::string const& command, Json const& args)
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
                return make_error(event.error_message());
            if (!is_valid_event_name(*event))
                return make_error("invalid event name");
            return Json(m_next_listener++);
        }
        if (op == "unlisten")
            return Json(nullptr);
        if (op == "emit" || op == "emit_to") {
            auto event = text_arg(args, "event");
            if (!event)
                return make_error(event.error_message());
            Json payload = args.contains("payload") ? args.at("payload") : Json(nullptr);
            if (op == "emit") {
                if (!is_valid_event_name(*event))
                    return make_error("invalid event name");
                for (auto const& target : web_windows())
                    target->deliver_event(*event, payload);
                return Json(nullptr);
            }
            // The target is a window label, or an object naming one.
            Json target = args.contains("target") ? args.at("target") : Json(nullptr);
            if (target.is_object() && target.contains("label"))
                target = target.at("label");
            if (!target.is_string())
                return make_error("missing or invalid `target`");
            auto sent = emit_to(target.get<std::string>(), *event, payload);
            if (!sent)
                return make_error(sent.error_message());
            return Json(nullptr);
        }
    }
    if (facility == "window")
        return window_operation(window, op, args);
    if (facility == "opener")
        return opener_operation(op, args);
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
        if (op == "shell_version") {
            return Json(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version())
                + "." + std::to_string(webkit_get_micro_version()));
        }
    }
    if (facility == "webview" && op == "get_all_webviews") {
        Json labels = Json::array();
        for (auto const& target : web_windows())
            labels.push_back(Json { { "label", target->label() }, { "windowLabel", target->label() } });
        return labels;
    }
    return make_error(std::string(NOT_SUPPORTED));
}

Result<Json> GtkShell::window_operation(WebWindow& caller, std::string const& op, Json const& args)
{
    // Operations act on the calling window unless a `label` names another one.
    std::shared_ptr<WebWindow> target;
    std::string label = caller.label();
    if (args.is_object() && args.contains("label") && args.at("label").is_string())
        label = args.at("label").get<std::string>();
    for (auto const& window : web_windows()) {
        if (window->label() == label)
            target = window;
    }

    if (op == "destroy") {
        // A page may close only its own window, never another one by naming it.
        if (label != caller.label())
            return make_error("a window may destroy only itself");
        auto self = caller.shared_from_this();
        // Answer first; the window goes on a later turn of the loop, never inside the handler of
        // the very view that asked.
        run_later_on_main([self] { (void)self->destroy(); });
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
        if (!monitor)
            return make_error(monitor.error_message());
        return *monitor ? monitor_json(**monitor) : Json(nullptr);
    }
    if (op == "monitor_from_point") {
        if (!args.is_object() || !args.contains("x") || !args.contains("y") || !args.at("x").is_number()
            || !args.at("y").is_number())
            return make_error("missing or invalid `x` or `y`");
        auto monitor = monitor_from_point(args.at("x").get<double>(), args.at("y").get<double>());
        return monitor ? monitor_json(*monitor) : Json(nullptr);
    }
    if (op == "cursor_position") {
        auto* seat = gdk_display_get_default_seat(gdk_display_get_default());
        auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer)
            return make_error("no pointer");
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        return Json { { "x", x }, { "y", y } };
    }
    if (!target)
        return make_error("window not found");
    auto const& settings = target->settings();
    if (op == "is_visible") {
        auto visible = target->is_visible();
        return visible ? Json(*visible) : Result<Json>(visible.error());
    }
    if (op == "is_focused") {
        auto focused = target->is_focused();
        return focused ? Json(*focused) : Result<Json>(focused.error());
    }
    if (op == "title")
        return Json(target->title());
    if (op == "scale_factor") {
        auto scale = target->scale_factor();
        return scale ? Json(*scale) : Result<Json>(scale.error());
    }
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
        auto* gdk_window = target->widget() ? gtk_widget_get_window(target->widget()) : nullptr;
        if (!gdk_window)
            return Json(false);
        auto state = gdk_window_get_state(gdk_window);
        auto flag = op == "is_fullscreen" ? GDK_WINDOW_STATE_FULLSCREEN
            : op == "is_maximized"        ? GDK_WINDOW_STATE_MAXIMIZED
                                          : GDK_WINDOW_STATE_ICONIFIED;
        return Json((state & flag) != 0);
    }
    if (op == "theme") {
        gboolean dark = FALSE;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return Json(dark ? "dark" : "light");
    }
    return make_error(std::string(NOT_SUPPORTED));
}

}
