#pragma once
// The desktop shell on GTK 3 + WebKitGTK 4.1. Only src/shell/gtk includes GTK or WebKit headers.

#include "commands/commands.h"
#include "config/app_config.h"
#include "desktop/app.h"
#include "platform/linux/glib_ptr.h"
#include "shell/channel.h"
#include "shell/host.h"
#include "shell/main_thread_call.h"
#include "shell/page_restarts.h"
#include "shell/show_with_content.h"
#include "shell/window_registry.h"

#include <atomic>
#include <deque>
#include <filesystem>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <webkit2/webkit2.h>

namespace chimewell::gtk {

class GtkShell;

// The settings of every window's page view. A page drawn without accelerated compositing costs a
// fraction of the memory, but keeps clean pixels only in an opaque window.
WebKitSettings* new_view_settings(bool without_compositing);
// Whether a window's page is drawn without accelerated compositing on this screen (see WebWindow::build).
// A running page does not switch between the two cleanly, so a view made ahead must be made the same way.
bool draws_without_compositing(WindowSettings const& settings, GdkScreen* screen);
// A window's page view, not yet in any window; the reference is the caller's.
GObjectPtr<WebKitWebView> new_page_view(GtkShell& shell, WebKitUserContentManager* content, bool without_compositing);

// One top-level window with one web view. The object outlives its widgets: after destruction every
// operation fails with "window destroyed".
class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
public:
    WebWindow(GtkShell& shell, WindowSettings settings);
    ~WebWindow() override;

    // Builds the widgets and starts loading the page; main thread only.
    Result<void> build();

    std::string label() const override { return m_settings.label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> set_focus() override;
    Result<bool> is_visible() const override;
    Result<bool> is_focused() const override;
    Result<void> set_size(LogicalSize size) override;
    Result<void> set_physical_size(PhysicalSize size) override;
    Result<void> set_position(PhysicalPosition position) override;
    Result<PhysicalPosition> outer_position() const override;
    Result<PhysicalSize> outer_size() const override;
    Result<double> scale_factor() const override;
    std::optional<Monitor> current_monitor() const override;
    Result<void> set_skip_taskbar(bool skip) override;
    Result<void> set_always_on_top(bool on_top) override;
    Result<void> set_backdrop(BackdropEffect effect, std::optional<BackdropTint> tint) override;
    Result<void> destroy() override;
    void on_window_event(WindowEventHandler handler) override;

    // Main thread only from here on.
    // Hands a message text of the channel to the page.
    void post_to_page(std::string const& text);
    // The origin of the page last committed in the view; a load that was refused or is still
    // underway does not change it.
    PageOrigin committed_origin() const { return m_origin; }
    bool is_destroyed() const { return m_destroyed.load(); }
    WindowSettings const& settings() const { return m_settings; }
    std::string title() const;
    bool always_on_top() const { return m_on_top.load(); }
    WebKitWebView* web_view() const { return m_view; }
    GtkWidget* widget() const { return m_window; }

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_draw_stand_in(GtkWidget*, cairo_t* cr, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

    // Resizes to a size in logical pixels; a window the user may not resize is held at it. Main thread.
    void apply_size(int width, int height);
    void fire(WindowEventKind kind, bool* prevented = nullptr);
    // For a window shown with its content: puts it on the screen once its page has drawn its content
    // (or after a bound) and then calls `on_shown`; at once when it is there already. Main thread.
    void show_with_content(std::function<void()> on_shown);
    void park();
    void wait_for_content_painted();
    void reveal();
    // The window is on the screen with its page's content: the page is told, and the window takes
    // the focus that it was given meanwhile (or that it takes when shown).
    void on_screen_with_content(bool take_focus);
    template<typename F>
    auto on_main(F&& job) const;

    GtkShell& m_shell;
    WindowSettings m_settings;
    GtkWidget* m_window { nullptr };
    WebKitWebView* m_view { nullptr };
    GObjectPtr<WebKitUserContentManager> m_content;
    std::atomic<bool> m_destroyed { false };
    std::atomic<bool> m_on_top { false };
    PageOrigin m_origin { PageOrigin::Other };
    // A transparent window drawn opaque because nothing on this screen composites windows.
    bool m_opaque_stand_in { false };
    GdkRGBA m_stand_in_colour { 0, 0, 0, 1 };
    // Mapped outside every monitor until its page has drawn its content (show_with_content), and
    // where it goes then, in logical pixels.
    bool m_parked { false };
    std::pair<int, int> m_parked_position { 0, 0 };
    ContentWait m_content_wait;
    // Shown after the bound, before its page drew its content: it takes no focus until the page has.
    bool m_awaiting_content { false };
    // The focus given while the window was out of sight or without its content, taken once it has.
    bool m_focus_requested { false };
    // On the screen with its page's content once already (WindowEventKind::Revealed was fired).
    bool m_revealed { false };
    // Loads of the page after its web process ended, and the one waiting for its pause.
    PageRestarts m_page_restarts;
    guint m_reload_source { 0 };
    mutable std::mutex m_handler_mutex;
    WindowEventHandler m_handler;
};

class GtkShell final : public Shell, public ChannelHost {
public:
    GtkShell(ShellOptions& options, WebKitWebContext* context);

    WindowPtr get_window(std::string_view label) override;
    Result<WindowPtr> create_window(WindowSettings const& settings) override;
    // Starts one page view whose web process is running, for the next window drawn the way these
    // settings are; it is let go again if no window took it within SPARE_VIEW_LIFETIME_S of the last ask.
    void prepare_window(WindowSettings const& settings) override;
    Result<void> emit_to(std::string_view target, std::string_view event, Json const& payload) override;
    std::vector<Monitor> available_monitors() override;
    Result<std::optional<Monitor>> primary_monitor() override;
    std::optional<Monitor> monitor_from_point(double x, double y) override;
    void run_on_main(std::function<void()> job) override;
    // Runs `job` on a later turn of the main loop, also when called from the main thread.
    void run_on_main_later(std::function<void()> job);
    bool is_main_thread() const override;
    void exit(int code) override;
    void restart() override;
    Result<TrayIconPtr> create_tray_icon(TrayIconSettings settings) override;
    TrayIconPtr tray_by_id(std::string_view id) override;

    // What the command channel asks of this shell; main thread.
    void post_to_page(std::string const& label, std::string const& text) override;
    void destroy_window_later(std::string const& label) override;
    Result<void> open_url(std::string const& url) override;
    bool notifications_available() override;
    Result<void> notify(std::string const& title, std::string const& body) override;
    std::string engine_version() override;
    Result<PhysicalPosition> cursor_position() override;
    bool prefers_dark_theme() override;
    std::optional<WindowFacts> window_facts(std::string const& label) override;

    // Main thread only.
    void set_app(App const& app) { m_app.emplace(app); }
    App const& app() const { return *m_app; }
    AppContext const& context() const { return m_options.context; }
    ShellOptions& options() { return m_options; }
    WebKitWebContext* web_context() const { return m_context; }
    Channel& channel() { return *m_channel; }
    void forget_window(WebWindow* window);
    void handle_call(WebWindow& window, JSCValue* message, WebKitScriptMessageReply* reply);
    std::vector<std::shared_ptr<WebWindow>> web_windows();
    std::vector<WindowPtr> windows() override;
    int exit_code() const { return m_exit_code.load(); }
    // Set by `restart`: once the loop has ended, the process starts the program again in place.
    bool restart_requested() const { return m_restart.load(); }
    // Replaces this process with a fresh start of the program file it was started from, with the
    // same arguments. Main thread, after the loop has ended; returns only when that fails.
    void exec_restart();
    // The web view that automation should drive; built on demand.
    WebKitWebView* automation_web_view();

    // A page view started ahead (prepare_window), with the user content manager it was made with,
    // which holds nothing yet. Its web process has loaded a blank page, and is the taker's alone.
    struct SpareView {
        GObjectPtr<WebKitWebView> view;
        GObjectPtr<WebKitUserContentManager> content;
    };
    // The spare view for a window drawn this way, if one is ready; a spare that is not is let go.
    std::optional<SpareView> take_spare_view(bool without_compositing);

    // Single instance: registers the application; a second start hands its arguments and working
    // directory to the first instance and ends here. Main thread, before any window exists.
    // Without `unique` the application registers only for notifications (test harnesses).
    void register_application(bool unique);
    GApplication* application() const { return m_application; }

private:
    void serve_handover_socket(std::string const& path);
    void drop_spare_view();
    // The spare's parts, its handler and expiry gone. Only while there is a spare.
    SpareView detach_spare_view();
    static void on_spare_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static gboolean on_spare_expired(gpointer self);

    struct Spare {
        SpareView parts;
        bool without_compositing { false };
        // Its blank page has loaded. Until then a window that took it would see that load's events.
        bool ready { false };
        guint expiry { 0 };
    };

    ShellOptions& m_options;
    WebKitWebContext* m_context;
    std::thread::id m_main_thread;
    std::optional<App> m_app;
    WindowRegistry<WebWindow> m_windows;
    std::atomic<int> m_exit_code { 0 };
    std::atomic<bool> m_restart { false };
    // The program file as it was at start. An update replaces that file, and from then on
    // /proc/self/exe names the old, deleted one: a restart must start the path, not the link.
    std::filesystem::path m_program;
    GApplication* m_application { nullptr };
    int m_lock_fd { -1 };
    std::mutex m_trays_mutex;
    std::vector<TrayIconPtr> m_trays;
    std::unique_ptr<Channel> m_channel;
    std::optional<Spare> m_spare; // main thread
};

// Helpers shared by the shell's files.
std::optional<Monitor> monitor_from_gdk(GdkMonitor* monitor);
void register_app_scheme(WebKitWebContext* context, AppContext const& app_context);

}
