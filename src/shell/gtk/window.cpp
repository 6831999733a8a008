#include "build_settings.h"
#include "lib/log.h"
#include "shell/gtk/blur_behind.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/paint_buffers.h"
#include "shell/show_with_content.h"

#include <cmath>
#include <future>
#include <utility>

namespace chimewell::gtk {

namespace {

constexpr std::string_view DESTROYED = "window destroyed";
// Where a window waits for its page's first frame, in physical pixels: outside every monitor.
constexpr int PARKED_AT = -32'000;

bool is_app_address(std::string_view uri)
{
    std::string_view origin = "app://localhost";
    if (!uri.starts_with(origin))
        return false;
    return uri.size() == origin.size() || uri[origin.size()] == '/';
}

int to_logical(double physical, int scale) { return static_cast<int>(std::lround(physical / std::max(scale, 1))); }

// Whether a window of this process that belongs to `window` is on the screen: the drop-down list of
// a <select>, a context menu or a dialog that its page opened. Such a window takes the keyboard from
// its owner, but the user has not left the owner.
bool has_open_popup(GtkWidget* window)
{
    bool found = false;
    GListPtr toplevels(gtk_window_list_toplevels());
    for (GList* item = toplevels.get(); item && !found; item = item->next) {
        auto* other = GTK_WIDGET(item->data);
        if (other == window || !gtk_widget_get_mapped(other))
            continue;
        GtkWidget* owner = nullptr;
        if (auto* parent = gtk_window_get_transient_for(GTK_WINDOW(other)))
            owner = GTK_WIDGET(parent);
        else if (auto* attached = gtk_window_get_attached_to(GTK_WINDOW(other)))
            owner = gtk_widget_get_toplevel(attached);
        found = owner == window;
    }
    return found;
}

}

WebKitSettings* new_view_settings(bool without_compositing)
{
    auto* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, build_settings::TEST_BUILD);
    if (without_compositing)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

bool draws_without_compositing(WindowSettings const& settings, GdkScreen* screen)
{
    return settings.transparent && settings.full_screen && !gdk_screen_is_composited(screen);
}

GObjectPtr<WebKitWebView> new_page_view(GtkShell& shell, WebKitUserContentManager* content, bool without_compositing)
{
    GObjectPtr<WebKitSettings> settings(new_view_settings(without_compositing));
    auto* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context(), "user-content-manager", content,
        "settings", settings.get(), "is-controlled-by-automation", shell.options().automation ? TRUE : FALSE, nullptr);
    return GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
}

WebWindow::WebWindow(GtkShell& shell, WindowSettings settings)
    : m_shell(shell)
    , m_settings(std::move(settings))
    , m_on_top(m_settings.always_on_top)
{
}

WebWindow::~WebWindow() = default;

Result<void> WebWindow::build()
{
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* window = GTK_WINDOW(m_window);
    gtk_window_set_title(window, m_settings.title.c_str());
    gtk_window_set_decorated(window, m_settings.decorations);
    // A window that the user may not resize gets its size from the program as equal minimum and
    // maximum size hints (apply_size). GTK's own "not resizable" sizes a window by its web view's
    // natural size, which follows the page and does not shrink when the program asks for less.
    gtk_window_set_resizable(window, TRUE);
    gtk_window_set_keep_above(window, m_settings.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, m_settings.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, m_settings.skip_taskbar);
    gtk_window_set_focus_on_map(window, m_settings.focused);
    // Without a compositing manager a transparent window shows black where it is clear, so an opaque
    // window painted black looks the same, and a full-screen page in it can draw without accelerated
    // compositing (GL in software on most machines, over 100 MiB for a full-screen page), which only a
    // see-through window needs to keep its pixels clean. Long-lived windows stay as they are: their
    // pages keep compositing either way, and in an opaque window it measured heavier.
    auto* screen = gtk_widget_get_screen(m_window);
    m_opaque_stand_in = draws_without_compositing(m_settings, screen);
    bool const without_compositing = m_opaque_stand_in;
    if (m_settings.transparent && !m_opaque_stand_in) {
        auto* visual = gdk_screen_get_rgba_visual(screen);
        if (visual)
            gtk_widget_set_visual(m_window, visual);
        gtk_widget_set_app_paintable(m_window, TRUE);
    } else if (m_opaque_stand_in) {
        // The window paints what a see-through one would show until its page draws over it.
        gtk_widget_set_app_paintable(m_window, TRUE);
        g_signal_connect(m_window, "draw", G_CALLBACK(on_draw_stand_in), this);
    }

    // A view started ahead (GtkShell::prepare_window) comes with a web process already running. The
    // window's script and handler go into its content manager before the window's page loads.
    auto spare = m_shell.take_spare_view(without_compositing);
    m_content
        = spare ? std::move(spare->content) : GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
    auto script = channel_script(m_settings.label, PageTransport::WebKitMessageHandler);
    auto* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content.get(), user_script);
    webkit_user_script_unref(user_script);
    g_signal_connect(m_content.get(), "script-message-with-reply-received::ipc", G_CALLBACK(on_script_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(m_content.get(), "ipc", nullptr);

    // Each window gets a web process of its own, which ends with the window. An overlay that joined
    // the panel's long-lived process left its compositing surfaces and caches there after it closed
    // (100 to 180 MiB with software GL), and a process of its own gives all of it back when it ends.
    // A spare view's process was started for the next window alone.
    auto view = spare ? std::move(spare->view) : new_page_view(m_shell, m_content.get(), without_compositing);
    m_view = view.get();
    if (m_settings.transparent) {
        GdkRGBA background { 0, 0, 0, m_opaque_stand_in ? 1.0 : 0.0 };
        webkit_web_view_set_background_color(m_view, &background);
    }
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    view.reset(); // the window holds it now
    gtk_widget_show(GTK_WIDGET(m_view));

    int scale = gtk_widget_get_scale_factor(m_window);
    std::optional<std::pair<int, int>> size;
    if (m_settings.logical_size)
        size = { static_cast<int>(std::lround(m_settings.logical_size->width)),
            static_cast<int>(std::lround(m_settings.logical_size->height)) };
    else if (m_settings.physical_size)
        size = { to_logical(m_settings.physical_size->width, scale),
            to_logical(m_settings.physical_size->height, scale) };
    if (size) {
        if (m_settings.resizable)
            gtk_window_set_default_size(window, size->first, size->second);
        else
            apply_size(size->first, size->second);
    }
    if (m_settings.physical_position) {
        gtk_window_move(window, to_logical(m_settings.physical_position->x, scale),
            to_logical(m_settings.physical_position->y, scale));
    }

    g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(m_window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(m_window, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    // A window of the registered application carries its identifier (_GTK_APPLICATION_ID on X11,
    // the app id on Wayland), which is how desktops match it to the installed desktop entry.
    if (auto* application = m_shell.application();
        application && GTK_IS_APPLICATION(application) && g_application_get_is_registered(application))
        gtk_application_add_window(GTK_APPLICATION(application), window);

    if (!m_settings.url.empty())
        webkit_web_view_load_uri(m_view, m_settings.url.c_str());
    if (m_settings.show_with_content)
        park();
    if (m_settings.visible)
        show_with_content([] {});
    return {};
}

template<typename F>
auto WebWindow::on_main(F&& job) const
{
    using R = std::invoke_result_t<F>;
    auto self = std::const_pointer_cast<WebWindow>(shared_from_this());
    return call_on_main<typename R::Value>(m_shell, [self, job = std::forward<F>(job)]() -> R {
        if (self->m_destroyed.load() || !self->m_window)
            return make_error(std::string(DESTROYED));
        return job();
    });
}

Result<void> WebWindow::show()
{
    if (!m_settings.show_with_content)
        return on_main([this]() -> Result<void> {
            gtk_widget_show(m_window);
            return {};
        });
    auto shown = std::make_shared<std::promise<void>>();
    auto future = shown->get_future();
    auto started = on_main([this, shown]() -> Result<void> {
        show_with_content([shown] { shown->set_value(); });
        return {};
    });
    if (!started || m_shell.is_main_thread())
        return started;
    // The wait is bounded on the main thread; this bound only covers a main loop that has stopped.
    if (future.wait_for(std::chrono::milliseconds(SHOW_WITH_CONTENT_LIMIT_MS) + std::chrono::seconds(10))
        != std::future_status::ready)
        return make_error("the desktop shell did not answer");
    return {};
}

// The page draws only in a window that is on the screen for WebKit (a view in an offscreen top level
// stays out of any window, and its page stops), so the window is mapped far outside every monitor
// until then. Window managers pull a window they manage back onto a monitor, so it is mapped
// override-redirect, out of their hands, which also keeps it out of the taskbar and the focus.
void WebWindow::park()
{
    gtk_widget_realize(m_window);
    gdk_window_set_override_redirect(gtk_widget_get_window(m_window), TRUE);
    m_parked = true;
    // X keeps positions in signed 16 bits of physical pixels.
    int far = PARKED_AT / std::max(gtk_widget_get_scale_factor(m_window), 1);
    gtk_window_move(GTK_WINDOW(m_window), far, far);
    gtk_widget_show(m_window);
}

void WebWindow::show_with_content(std::function<void()> on_shown)
{
    if (!m_parked) {
        gtk_widget_show(m_window);
        on_shown();
        return;
    }
    m_content_wait.show_requested(
        std::move(on_shown), [this] { reveal(); },
        [this] {
            auto* weak = new std::weak_ptr<WebWindow>(shared_from_this());
            g_timeout_add_full(
                G_PRIORITY_DEFAULT, SHOW_WITH_CONTENT_LIMIT_MS,
                [](gpointer data) -> gboolean {
                    if (auto self = static_cast<std::weak_ptr<WebWindow>*>(data)->lock(); self && self->m_parked) {
                        log::line("⚠️ " + self->label() + " shown before its page drew its content");
                        self->reveal();
                    }
                    return G_SOURCE_REMOVE;
                },
                weak, [](gpointer data) { delete static_cast<std::weak_ptr<WebWindow>*>(data); });
        });
}

void WebWindow::wait_for_content_painted()
{
    auto* holder = new std::weak_ptr<WebWindow>(shared_from_this());
    webkit_web_view_call_async_javascript_function(
        m_view, WAIT_FOR_CONTENT_PAINTED, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<WebWindow>> weak(static_cast<std::weak_ptr<WebWindow>*>(data));
            // A failed wait (the page was replaced, its process ended) shows the window as well.
            GErrorPtr error;
            GObjectPtr<JSCValue> value(
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
            auto self = weak->lock();
            if (!self || self->m_destroyed.load())
                return;
            bool const show_now = self->m_content_wait.content_painted();
            if (self->m_awaiting_content)
                self->on_screen_with_content(self->m_settings.focused || self->m_focus_requested);
            else if (show_now)
                self->reveal();
        },
        holder);
}

void WebWindow::reveal()
{
    if (!m_parked || m_destroyed.load())
        return;
    m_parked = false;
    // Shown at the bound without its content, the window does not take the focus when mapped: the
    // user still sees what lies under it, and a key meant for that must not reach this page.
    bool const painted = m_content_wait.is_content_painted();
    m_awaiting_content = !painted;
    gtk_window_set_focus_on_map(GTK_WINDOW(m_window), m_settings.focused && painted);
    // Mapped again as an ordinary window, now handed to the window manager, in its place. The view
    // stays realized and keeps what it has drawn: the window's first frame on the screen holds it.
    gtk_widget_hide(m_window);
    gdk_window_set_override_redirect(gtk_widget_get_window(m_window), FALSE);
    gtk_window_move(GTK_WINDOW(m_window), m_parked_position.first, m_parked_position.second);
    gtk_widget_show(m_window);
    if (painted)
        on_screen_with_content(false);
    m_content_wait.release();
}

void WebWindow::on_screen_with_content(bool take_focus)
{
    m_awaiting_content = false;
    webkit_web_view_call_async_javascript_function(
        m_view, MARK_REVEALED, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    bool const requested = std::exchange(m_focus_requested, false);
    if (take_focus || requested)
        gtk_window_present(GTK_WINDOW(m_window));
    // After the focus request: whoever hears of it measures from a window that has asked for the keyboard.
    if (!std::exchange(m_revealed, true))
        fire(WindowEventKind::Revealed);
}

Result<void> WebWindow::hide()
{
    return on_main([this]() -> Result<void> {
        gtk_widget_hide(m_window);
        return {};
    });
}

Result<void> WebWindow::set_focus()
{
    return on_main([this]() -> Result<void> {
        // Not while the user cannot see its page: it would take keys meant for what is on the screen.
        // It takes the focus once it is there.
        if (m_parked || m_awaiting_content)
            m_focus_requested = true;
        else
            gtk_window_present(GTK_WINDOW(m_window));
        return {};
    });
}

Result<bool> WebWindow::is_visible() const
{
    // A window waiting out of sight for its page is mapped, but not on the screen.
    return on_main([this]() -> Result<bool> { return gtk_widget_get_visible(m_window) != FALSE && !m_parked; });
}

Result<bool> WebWindow::is_focused() const
{
    return on_main([this]() -> Result<bool> { return gtk_window_is_active(GTK_WINDOW(m_window)) != FALSE; });
}

Result<void> WebWindow::set_size(LogicalSize size)
{
    return on_main([this, size]() -> Result<void> {
        if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 1 || size.height < 1)
            return make_error("invalid window size");
        apply_size(static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height)));
        return {};
    });
}

Result<void> WebWindow::set_physical_size(PhysicalSize size)
{
    return on_main([this, size]() -> Result<void> {
        if (size.width < 1 || size.height < 1)
            return make_error("invalid window size");
        int scale = gtk_widget_get_scale_factor(m_window);
        apply_size(to_logical(size.width, scale), to_logical(size.height, scale));
        return {};
    });
}

void WebWindow::apply_size(int width, int height)
{
    if (!m_settings.resizable) {
        GdkGeometry hints {};
        hints.min_width = hints.max_width = width;
        hints.min_height = hints.max_height = height;
        gtk_window_set_geometry_hints(
            GTK_WINDOW(m_window), nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    }
    gtk_window_resize(GTK_WINDOW(m_window), width, height);
}

Result<void> WebWindow::set_position(PhysicalPosition position)
{
    return on_main([this, position]() -> Result<void> {
        int scale = gtk_widget_get_scale_factor(m_window);
        std::pair<int, int> logical { to_logical(position.x, scale), to_logical(position.y, scale) };
        if (m_parked)
            m_parked_position = logical;
        else
            gtk_window_move(GTK_WINDOW(m_window), logical.first, logical.second);
        return {};
    });
}

Result<PhysicalPosition> WebWindow::outer_position() const
{
    return on_main([this]() -> Result<PhysicalPosition> {
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
        int scale = gtk_widget_get_scale_factor(m_window);
        return PhysicalPosition { x * scale, y * scale };
    });
}

Result<PhysicalSize> WebWindow::outer_size() const
{
    return on_main([this]() -> Result<PhysicalSize> {
        int width = 0, height = 0;
        gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
        int scale = gtk_widget_get_scale_factor(m_window);
        return PhysicalSize { static_cast<uint32_t>(std::max(width, 0) * scale),
            static_cast<uint32_t>(std::max(height, 0) * scale) };
    });
}

Result<double> WebWindow::scale_factor() const
{
    return on_main([this]() -> Result<double> { return static_cast<double>(gtk_widget_get_scale_factor(m_window)); });
}

std::optional<Monitor> WebWindow::current_monitor() const
{
    auto found = on_main([this]() -> Result<std::optional<Monitor>> {
        auto* display = gtk_widget_get_display(m_window);
        GdkMonitor* monitor = nullptr;
        if (auto* gdk_window = gtk_widget_get_window(m_window))
            monitor = gdk_display_get_monitor_at_window(display, gdk_window);
        if (!monitor) {
            int x = 0, y = 0;
            gtk_window_get_position(GTK_WINDOW(m_window), &x, &y);
            monitor = gdk_display_get_monitor_at_point(display, x, y);
        }
        return monitor_from_gdk(monitor);
    });
    return found ? *found : std::nullopt;
}

Result<void> WebWindow::set_skip_taskbar(bool skip)
{
    return on_main([this, skip]() -> Result<void> {
        gtk_window_set_skip_taskbar_hint(GTK_WINDOW(m_window), skip);
        gtk_window_set_skip_pager_hint(GTK_WINDOW(m_window), skip);
        return {};
    });
}

Result<void> WebWindow::set_always_on_top(bool on_top)
{
    return on_main([this, on_top]() -> Result<void> {
        gtk_window_set_keep_above(GTK_WINDOW(m_window), on_top);
        m_on_top = on_top;
        return {};
    });
}

Result<void> WebWindow::set_backdrop(BackdropEffect effect, std::optional<BackdropTint> tint)
{
    return on_main([this, effect, tint]() -> Result<void> {
        if (effect == BackdropEffect::None)
            return {};
        // The tint dims the backdrop whether or not the compositor blurs it; the caller learns when
        // the blur itself is missing.
        if (tint) {
            GdkRGBA colour { tint->r / 255.0, tint->g / 255.0, tint->b / 255.0, tint->a / 255.0 };
            if (m_opaque_stand_in) { // the tint over black, as a see-through window shows it with nothing behind
                colour = { colour.red * colour.alpha, colour.green * colour.alpha, colour.blue * colour.alpha, 1.0 };
                m_stand_in_colour = colour;
                gtk_widget_queue_draw(m_window);
            }
            webkit_web_view_set_background_color(m_view, &colour);
        }
        return request_blur_behind(m_window);
    });
}

Result<void> WebWindow::destroy()
{
    return on_main([this]() -> Result<void> {
        gtk_widget_destroy(m_window);
        return {};
    });
}

void WebWindow::on_window_event(WindowEventHandler handler)
{
    std::lock_guard lock(m_handler_mutex);
    m_handler = std::move(handler);
}

std::string WebWindow::title() const
{
    if (!m_window)
        return m_settings.title;
    auto const* title = gtk_window_get_title(GTK_WINDOW(m_window));
    return title ? title : "";
}

void WebWindow::fire(WindowEventKind kind, bool* prevented)
{
    WindowEventHandler handler;
    {
        std::lock_guard lock(m_handler_mutex);
        handler = m_handler;
    }
    WindowEvent event(kind);
    if (handler)
        handler(event);
    if (prevented)
        *prevented = event.close_prevented();
}

void WebWindow::post_to_page(std::string const& text)
{
    if (m_destroyed.load() || !m_view)
        return;
    // The text is JSON, and so a literal of the script.
    auto script = "window.__CHIMEWELL__ && window.__CHIMEWELL__.__receive(" + text + ");";
    webkit_web_view_evaluate_javascript(
        m_view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self)
{
    bool prevented = false;
    static_cast<WebWindow*>(self)->fire(WindowEventKind::CloseRequested, &prevented);
    return prevented ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer data)
{
    auto* self = static_cast<WebWindow*>(data);
    // Keep the object alive through the handler even when the shell drops its reference.
    auto keep = self->shared_from_this();
    self->m_destroyed = true;
    if (self->m_reload_source)
        g_source_remove(std::exchange(self->m_reload_source, 0));
    if (self->m_content)
        g_signal_handlers_disconnect_by_data(self->m_content.get(), self);
    if (self->m_view)
        g_signal_handlers_disconnect_by_data(self->m_view, self);
    // Let go of WebKit here, on the main thread: the object itself may go later on any thread that
    // held the window (a command's worker, the overlay's focus check), and WebKit's objects are not
    // to be released there.
    self->m_content.reset();
    self->m_view = nullptr;
    self->m_window = nullptr;
    // Whoever waits for the window to show learns of its end from the window's other operations.
    self->m_content_wait.release();
    self->m_shell.forget_window(self);
    self->fire(WindowEventKind::Destroyed);
}

gboolean WebWindow::on_draw_stand_in(GtkWidget*, cairo_t* cr, gpointer data)
{
    auto const& colour = static_cast<WebWindow*>(data)->m_stand_in_colour;
    cairo_set_source_rgb(cr, colour.red, colour.green, colour.blue);
    cairo_paint(cr);
    // This window's page reaches the screen through cairo's upload buffers (it draws without a
    // compositor); the large ones of its first frames need not stay while it is shown.
    release_paint_buffers_after_drawing();
    return FALSE;
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self)
{
    static_cast<WebWindow*>(self)->fire(WindowEventKind::Focused);
    return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget* widget, GdkEvent*, gpointer self)
{
    // The focus moved to a popup of this window; it comes back when the popup closes.
    if (has_open_popup(widget))
        return FALSE;
    static_cast<WebWindow*>(self)->fire(WindowEventKind::Unfocused);
    return FALSE;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data)
{
    auto* self = static_cast<WebWindow*>(data);
    if (load_event == WEBKIT_LOAD_FINISHED) {
        if (self->m_parked || self->m_awaiting_content)
            self->wait_for_content_painted();
        else if (self->m_settings.show_with_content)
            // A page loaded again in a window on the screen (its web process ended) is on the screen.
            webkit_web_view_call_async_javascript_function(
                self->m_view, MARK_REVEALED, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    if (load_event != WEBKIT_LOAD_COMMITTED)
        return;
    // The caller's origin is the committed document's: the view's address also changes for a load
    // that is then refused, or that is still underway.
    auto const* uri = webkit_web_view_get_uri(self->m_view);
    self->m_origin = page_origin(uri ? uri : "");
    self->m_shell.channel().page_committed(self->label());
}

gboolean WebWindow::on_decide_policy(
    WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view address = uri ? uri : "";
    // Windows show only the embedded pages; links leave through the link opener.
    if (is_app_address(address) || address == "about:blank")
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* WebWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean WebWindow::on_script_message(
    WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* self = static_cast<WebWindow*>(data);
    auto keep = self->shared_from_this();
    self->m_shell.handle_call(*self, message, reply);
    return TRUE;
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* self = static_cast<WebWindow*>(data);
    std::string const how = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
        : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT     ? "over its memory limit"
                                                                 : "terminated";
    // Its listeners went with it; events wait for the reloaded page.
    self->m_shell.channel().page_committed(self->label());
    auto pause = self->m_page_restarts.ended(std::chrono::steady_clock::now());
    if (!pause) {
        log::error_line("⚠️ Web page process of " + self->label() + " ended (" + how
            + ") too often in a row, not loading the page again");
        // The window's owner decides what a window without its page becomes, after this signal: it
        // may destroy the window, and with it the view that is still emitting.
        self->m_shell.run_on_main_later([weak = self->weak_from_this()] {
            if (auto window = weak.lock(); window && !window->m_destroyed.load())
                window->fire(WindowEventKind::PageFailed);
        });
        return;
    }
    log::error_line("⚠️ Web page process of " + self->label() + " ended (" + how + "), loading the page again in "
        + std::to_string(pause->count()) + " ms");
    if (self->m_reload_source)
        g_source_remove(self->m_reload_source);
    auto* weak = new std::weak_ptr<WebWindow>(self->shared_from_this());
    self->m_reload_source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(pause->count()),
        [](gpointer weak_window) -> gboolean {
            if (auto window = static_cast<std::weak_ptr<WebWindow>*>(weak_window)->lock()) {
                window->m_reload_source = 0;
                if (!window->m_destroyed.load() && window->m_view)
                    webkit_web_view_reload(window->m_view);
            }
            return G_SOURCE_REMOVE;
        },
        weak, [](gpointer weak_window) { delete static_cast<std::weak_ptr<WebWindow>*>(weak_window); });
}

}
