#include "shell/gtk/gtk_shell.h"

#include "lib/log.h"
#include "platform/installer.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/own_environment.h"
#include "shell/gtk/paint_buffers.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace chimewell::gtk {

namespace {

// How long a page view started ahead waits for a window after the last ask for one. A reminder asks
// half a minute before it is due; a reminder snoozed or cancelled must not keep a web process for long.
constexpr guint SPARE_VIEW_LIFETIME_S = 60;

gboolean run_job(gpointer data)
{
    auto* job = static_cast<std::function<void()>*>(data);
    try {
        (*job)();
    } catch (std::exception const& e) {
        // Nothing may cross back into GLib as an exception.
        log::error_line(std::string("⚠️ Main-thread job failed: ") + e.what());
    }
    return G_SOURCE_REMOVE;
}

void drop_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

PhysicalRect physical_rect(GdkRectangle const& logical, int scale)
{
    return PhysicalRect { PhysicalPosition { logical.x * scale, logical.y * scale },
        PhysicalSize { static_cast<uint32_t>(std::max(logical.width, 0) * scale),
            static_cast<uint32_t>(std::max(logical.height, 0) * scale) } };
}

}

std::optional<Monitor> monitor_from_gdk(GdkMonitor* gdk_monitor)
{
    if (!gdk_monitor)
        return std::nullopt;
    Monitor monitor;
    int scale = gdk_monitor_get_scale_factor(gdk_monitor);
    GdkRectangle geometry, work_area;
    gdk_monitor_get_geometry(gdk_monitor, &geometry);
    gdk_monitor_get_workarea(gdk_monitor, &work_area);
    monitor.rect = physical_rect(geometry, scale);
    monitor.work_area = physical_rect(work_area, scale);
    monitor.scale_factor = scale;
    auto const* model = gdk_monitor_get_model(gdk_monitor);
    monitor.name = model ? model : "";
    return monitor;
}

GtkShell::GtkShell(ShellOptions& options, WebKitWebContext* context)
    : m_options(options)
    , m_context(context)
    , m_main_thread(std::this_thread::get_id())
{
    if (auto program = running_program_path())
        m_program = program.value();
    auto const& app = options.context;
    ChannelSettings settings { app.access, app.link_scope, app.config.product_name, app.config.version,
        app.config.identifier };
    m_channel = std::make_unique<Channel>(*this, *this, std::move(settings), [this](Invocation invocation) {
        return m_options.invoke_handler && m_options.invoke_handler(std::move(invocation));
    });
}

WindowPtr GtkShell::get_window(std::string_view label) { return m_windows.find(label); }

std::vector<std::shared_ptr<WebWindow>> GtkShell::web_windows() { return m_windows.all(); }

std::vector<WindowPtr> GtkShell::windows() { return m_windows.open<WindowPtr>(); }

Result<WindowPtr> GtkShell::create_window(WindowSettings const& settings)
{
    return call_on_main<WindowPtr>(*this, [this, settings]() -> Result<WindowPtr> {
        if (settings.label.empty())
            return make_error("a window needs a label");
        if (get_window(settings.label))
            return make_error("a window labelled " + settings.label + " already exists");
        auto window = std::make_shared<WebWindow>(*this, settings);
        m_windows.add(window);
        m_channel->window_opened(settings.label);
        auto built = window->build();
        if (!built) {
            forget_window(window.get());
            return make_error(built.error_message());
        }
        return WindowPtr(window);
    });
}

void GtkShell::prepare_window(WindowSettings const& settings)
{
    run_on_main([this, settings] {
        bool const without_compositing = draws_without_compositing(settings, gdk_screen_get_default());
        if (m_spare && m_spare->without_compositing != without_compositing)
            drop_spare_view();
        if (!m_spare) {
            GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
            auto view = new_page_view(*this, content.get(), without_compositing);
            g_signal_connect(view.get(), "load-changed", G_CALLBACK(on_spare_load_changed), this);
            // Its first load starts the view's web process; a blank page keeps it small.
            webkit_web_view_load_uri(view.get(), "about:blank");
            m_spare = Spare { SpareView { std::move(view), std::move(content) }, without_compositing };
        }
        if (m_spare->expiry)
            g_source_remove(m_spare->expiry);
        m_spare->expiry = g_timeout_add_seconds(SPARE_VIEW_LIFETIME_S, on_spare_expired, this);
    });
}

std::optional<GtkShell::SpareView> GtkShell::take_spare_view(bool without_compositing)
{
    if (!m_spare)
        return std::nullopt;
    if (!m_spare->ready || m_spare->without_compositing != without_compositing) {
        drop_spare_view();
        return std::nullopt;
    }
    return detach_spare_view();
}

// Letting go of the view ends its page and with it the web process.
void GtkShell::drop_spare_view()
{
    if (m_spare)
        (void)detach_spare_view();
}

GtkShell::SpareView GtkShell::detach_spare_view()
{
    g_signal_handlers_disconnect_by_data(m_spare->parts.view.get(), this);
    if (m_spare->expiry)
        g_source_remove(m_spare->expiry);
    auto parts = std::move(m_spare->parts);
    m_spare.reset();
    return parts;
}

void GtkShell::on_spare_load_changed(WebKitWebView* view, WebKitLoadEvent load_event, gpointer data)
{
    auto* self = static_cast<GtkShell*>(data);
    if (load_event == WEBKIT_LOAD_FINISHED && self->m_spare && self->m_spare->parts.view.get() == view)
        self->m_spare->ready = true;
}

gboolean GtkShell::on_spare_expired(gpointer data)
{
    auto* self = static_cast<GtkShell*>(data);
    // The source ends with this call; dropping must not remove it again.
    self->m_spare->expiry = 0;
    self->drop_spare_view();
    return G_SOURCE_REMOVE;
}

void GtkShell::forget_window(WebWindow* window)
{
    m_windows.forget(window);
    m_channel->window_closed(window->label());
    release_idle_paint_buffers();
}

Result<void> GtkShell::emit_to(std::string_view target, std::string_view event, Json const& payload)
{
    if (!is_valid_event_name(event))
        return make_error("invalid event name");
    run_on_main([this, target = std::string(target), event = std::string(event), payload] {
        (void)m_channel->emit_to(target, event, payload);
    });
    return {};
}

std::vector<Monitor> GtkShell::available_monitors()
{
    auto result = call_on_main<std::vector<Monitor>>(*this, []() -> Result<std::vector<Monitor>> {
        std::vector<Monitor> monitors;
        auto* display = gdk_display_get_default();
        int count = display ? gdk_display_get_n_monitors(display) : 0;
        for (int i = 0; i < count; ++i) {
            if (auto monitor = monitor_from_gdk(gdk_display_get_monitor(display, i)))
                monitors.push_back(*monitor);
        }
        return monitors;
    });
    return result ? *result : std::vector<Monitor> {};
}

Result<std::optional<Monitor>> GtkShell::primary_monitor()
{
    return call_on_main<std::optional<Monitor>>(*this, []() -> Result<std::optional<Monitor>> {
        auto* display = gdk_display_get_default();
        if (!display)
            return make_error("no display");
        return monitor_from_gdk(gdk_display_get_primary_monitor(display));
    });
}

std::optional<Monitor> GtkShell::monitor_from_point(double x, double y)
{
    for (auto const& monitor : available_monitors()) {
        auto const& r = monitor.rect;
        if (x >= r.position.x && y >= r.position.y && x < r.position.x + double(r.size.width)
            && y < r.position.y + double(r.size.height))
            return monitor;
    }
    return std::nullopt;
}

void GtkShell::run_on_main(std::function<void()> job)
{
    if (is_main_thread()) {
        job();
        return;
    }
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(job)), drop_job);
}

void GtkShell::run_on_main_later(std::function<void()> job)
{
    g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new std::function<void()>(std::move(job)), drop_job);
}

bool GtkShell::is_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

void GtkShell::exit(int code)
{
    m_exit_code = code;
    run_on_main([] { gtk_main_quit(); });
}

void GtkShell::restart()
{
    // The loop ends first, so that the page calls in flight are answered or dropped the usual way;
    // run_shell then replaces the process with the program's file (exec_restart).
    m_restart = true;
    exit(0);
}

void GtkShell::exec_restart()
{
    std::vector<std::string> args = m_options.argv;
    if (args.empty())
        args.push_back("chimewell");
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    if (m_program.empty()) {
        log::error_line("⚠️ Restart failed: the program's file is not known");
        return;
    }
    // The new start must become the running instance, not hand over to this one. The bus name is
    // given back now and waited for; the lock file's descriptor closes with the exec.
    if (m_application) {
        auto* bus = g_application_get_dbus_connection(m_application);
        auto const* id = g_application_get_application_id(m_application);
        if (bus && id) {
            auto reply = dbus_call(bus,
                { "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                    g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000 });
            if (!reply)
                log::error_line("⚠️ Restart: ReleaseName failed: " + reply.error_message());
        }
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // The new start gets the user's environment, so that it tells our own settings from theirs again.
    ::execve(m_program.c_str(), argv.data(), user_environment());
    log::error_line("⚠️ Restart failed: execv " + m_program.string() + " failed: " + std::strerror(errno));
}

WebKitWebView* GtkShell::automation_web_view()
{
    // WebDriver drives the configuration's first window (the panel), shown for the session.
    auto all = web_windows();
    if (all.empty())
        return nullptr;
    auto& window = all.front();
    gtk_widget_show(window->widget());
    return window->web_view();
}

}
