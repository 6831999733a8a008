// The GTK host of the command channel: message texts from the views go to the channel with the
// calling window's label and committed origin, replies and events come back to the views, and the
// shell operations that need the desktop are answered here.

#include "shell/gtk/gtk_shell.h"

#include "platform/linux/glib_ptr.h"

namespace chimewell::gtk {

void GtkShell::handle_call(WebWindow& window, JSCValue* message, WebKitScriptMessageReply* reply)
{
    std::string text;
    if (jsc_value_is_string(message)) {
        GCharPtr json(jsc_value_to_string(message));
        if (json)
            text = json.get();
    }
    // The channel answers on the main thread, maybe after this handler has returned.
    webkit_script_message_reply_ref(reply);
    // The answer is made in the message's own context, the one WebKit reads the reply in. A context
    // of our own (a second JavaScript engine in this process) crashed the program in WebKit's
    // allocator after about ten overlays when the machine was loaded.
    auto context = std::make_shared<GObjectPtr<JSCContext>>(share_object(jsc_value_get_context(message)));
    auto answer = [reply, context](std::string const& reply_text) {
        GObjectPtr<JSCValue> result(jsc_value_new_string(context->get(), reply_text.c_str()));
        webkit_script_message_reply_return_value(reply, result.get());
        webkit_script_message_reply_unref(reply);
        // Let go of the context here, on the main thread, not wherever the last copy of this answer goes.
        result.reset();
        context->reset();
    };
    m_channel->receive(window.label(), window.committed_origin(), text, answer);
}

void GtkShell::post_to_page(std::string const& label, std::string const& text)
{
    for (auto const& window : web_windows()) {
        if (window->label() == label)
            window->post_to_page(text);
    }
}

void GtkShell::destroy_window_later(std::string const& label)
{
    for (auto const& window : web_windows()) {
        if (window->label() == label)
            run_on_main_later([window] { (void)window->destroy(); });
    }
}

std::string GtkShell::engine_version()
{
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "."
        + std::to_string(webkit_get_micro_version());
}

Result<PhysicalPosition> GtkShell::cursor_position()
{
    auto* seat = gdk_display_get_default_seat(gdk_display_get_default());
    auto* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return make_error("no pointer");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return PhysicalPosition { x, y };
}

bool GtkShell::prefers_dark_theme()
{
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
}

std::optional<WindowFacts> GtkShell::window_facts(std::string const& label)
{
    for (auto const& window : web_windows()) {
        if (window->label() != label || window->is_destroyed())
            continue;
        WindowFacts facts;
        facts.title = window->title();
        facts.always_on_top = window->always_on_top();
        facts.decorated = window->settings().decorations;
        facts.resizable = window->settings().resizable;
        auto* gdk_window = window->widget() ? gtk_widget_get_window(window->widget()) : nullptr;
        if (gdk_window) {
            auto state = gdk_window_get_state(gdk_window);
            facts.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
            facts.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
            facts.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        }
        return facts;
    }
    return std::nullopt;
}

}
