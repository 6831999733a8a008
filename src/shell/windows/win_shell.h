#pragma once
// The desktop shell on Win32 with a web view behind src/shell/windows/engine.h. Only src/shell/windows
// includes window or WebView2 headers.

#include "commands/commands.h"
#include "config/app_config.h"
#include "desktop/app.h"
#include "platform/windows/owned_handle.h"
#include "shell/app_scheme.h"
#include "shell/channel.h"
#include "shell/host.h"
#include "shell/main_thread_call.h"
#include "shell/show_with_content.h"
#include "shell/window_registry.h"
#include "shell/windows/engine.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace chimewell::win {

class WinShell;

// The messages of the shell's message-only window.
inline constexpr UINT WM_RUN_JOBS = WM_APP + 1;
inline constexpr UINT WM_TRAY_CALLBACK = WM_APP + 2;
// Marks a WM_COPYDATA that carries a second start's arguments and working directory.
inline constexpr ULONG_PTR HANDOVER_MAGIC = 0x43484d57;
// The scheme whose requests a window's view sends to the shell: app://localhost/….
inline constexpr char PAGE_SCHEME[] = "app";
// A view made ahead for a window that did not come is let go this long after the last ask.
inline constexpr unsigned SPARE_VIEW_LIFETIME_MS = 60'000;
// A tray icon that the notification area refused is offered again this often, this many times; after
// that only when the taskbar announces itself ("TaskbarCreated").
inline constexpr unsigned TRAY_RETRY_INTERVAL_MS = 2'000;
inline constexpr int TRAY_RETRY_ATTEMPTS = 30;

// One top-level window with one web view. After destruction every operation fails with
// "window destroyed".
class WinWindow final : public Window, public std::enable_shared_from_this<WinWindow> {
public:
    WinWindow(WinShell& shell, WindowSettings settings);
    ~WinWindow() override;

    // Creates the window and its view; main thread only.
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
    HWND handle() const { return m_window; }
    WebView* view() const { return m_view.get(); }
    WindowSettings const& settings() const { return m_settings; }
    bool is_destroyed() const { return m_destroyed.load(); }
    bool always_on_top() const { return m_on_top.load(); }
    // Sends a text to this window's page.
    void post_to_page(std::string const& text);
    // What set_backdrop achieved: "acrylic" through DWM, "tint" without it, "" before any.
    std::string const& backdrop() const { return m_backdrop; }
    // Its view could not be made: the window's show fails with `reason` from now on.
    void view_lost(std::string const& reason);
    // Why its view failed, if it did; any thread.
    std::optional<std::string> view_failure() const;

    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);

private:
    void fire(WindowEventKind kind, bool* prevented = nullptr);
    // For a window shown with its content: puts it on the screen once its page has drawn its content
    // (or after the shell's bound) and then calls `on_shown`; at once when it is there already.
    void show_with_content(std::function<void()> on_shown);
    void veil();
    void wait_for_content_painted();
    void reveal();
    // The window is on the screen with its page's content: the page is told, and the window takes
    // the focus that it was given meanwhile (or `focus`).
    void on_screen_with_content(bool focus);
    // A new document was committed in the view.
    void page_committed();
    // Tells the page that its window is on the screen with its content ("data-revealed").
    void mark_revealed(int attempt);
    void take_focus();
    template<typename F>
    auto on_main(F&& job) const;

    WinShell& m_shell;
    WindowSettings m_settings;
    HWND m_window { nullptr };
    std::unique_ptr<WebView> m_view;
    std::atomic<bool> m_destroyed { false };
    std::atomic<bool> m_on_top { false };
    mutable std::string m_backdrop;
    // Shown but see-through until its page has drawn its content (show_with_content).
    bool m_veiled { false };
    bool m_focus_requested { false };
    // Shown after the bound, before its page drew its content: it takes no focus until the page has.
    bool m_awaiting_content { false };
    // On the screen with its page's content once already (WindowEventKind::Revealed was fired).
    bool m_revealed { false };
    // The documents committed in the view so far.
    uint64_t m_documents { 0 };
    ContentWait m_content_wait;
    mutable std::mutex m_failure_mutex;
    std::string m_view_failure;
    mutable std::mutex m_handler_mutex;
    WindowEventHandler m_handler;
};

class WinShell final : public Shell, public ChannelHost, public std::enable_shared_from_this<WinShell> {
public:
    WinShell(ShellOptions& options, WebEngineFactory engine_factory);
    ~WinShell() override;

    // Registers the window classes and builds the message-only window; main thread, once.
    Result<void> start();

    WindowPtr get_window(std::string_view label) override;
    Result<WindowPtr> create_window(WindowSettings const& settings) override;
    // Makes one view ahead in a hidden window of its own for the next window with these settings
    // (WebView2's controller and renderer take longest to start); a second ask while it is being made
    // or ready only renews its time.
    void prepare_window(WindowSettings const& settings) override;
    std::vector<WindowPtr> windows() override;
    Result<void> emit_to(std::string_view target, std::string_view event, Json const& payload) override;
    std::vector<Monitor> available_monitors() override;
    Result<std::optional<Monitor>> primary_monitor() override;
    std::optional<Monitor> monitor_from_point(double x, double y) override;
    void run_on_main(std::function<void()> job) override;
    // Runs `job` on a later turn of the loop, also when called from the main thread.
    void run_on_main_later(std::function<void()> job);
    bool is_main_thread() const override;
    void exit(int code) override;
    void restart() override;
    Result<TrayIconPtr> create_tray_icon(TrayIconSettings settings) override;
    TrayIconPtr tray_by_id(std::string_view id) override;

    // The command channel's host: main thread.
    void post_to_page(std::string const& label, std::string const& text) override;
    void destroy_window_later(std::string const& label) override;
    Result<void> open_url(std::string const& url) override;
    bool notifications_available() override;
    Result<void> notify(std::string const& title, std::string const& body) override;
    std::string engine_version() override;
    Result<PhysicalPosition> cursor_position() override;
    bool prefers_dark_theme() override;
    std::optional<WindowFacts> window_facts(std::string const& label) override;

    // Runs the message loop until `exit`, then leaves as a Windows program does: the tray icons out of
    // the notification area and the windows and their views closed. Returns the exit code.
    int run_loop();
    // Runs the jobs that other threads queued; main thread.
    void run_jobs();

    // Single instance: the first process owns a named mutex and receives a second start's
    // arguments and working directory over WM_COPYDATA. A second process hands over and ends
    // here with 0 (1 when the running one cannot be reached). Main thread, after `start`.
    void claim_single_instance();

    // Main thread only.
    void set_app(App const& app) { m_app.emplace(app); }
    App const& app() const { return *m_app; }
    AppContext const& context() const { return m_options.context; }
    ShellOptions& options() { return m_options; }
    HWND message_window() const { return m_message_window; }
    // A hidden top-level window: broadcasts such as "TaskbarCreated" reach no message-only window,
    // and the tray's menu needs an owner that can be the foreground window.
    HWND tray_window() const { return m_tray_window; }
    WebEngine* engine() const { return m_engine.get(); }
    std::vector<std::shared_ptr<WinWindow>> web_windows();
    void forget_window(WinWindow* window);
    Channel& channel() { return *m_channel; }
    // A text the page of `window` posted: one call of the command channel.
    void handle_page_message(WinWindow& window, std::string const& text);
    WebResponse serve_request(WebRequest const& request) const;
    // The view could not be built: without a runtime, the missing-runtime question; otherwise fatal.
    void view_failed(std::string const& reason, bool runtime_missing);
    bool view_failed_already() const { return m_view_failed; }
    // How long a window shown with its content waits for its page (tests shorten it).
    std::chrono::milliseconds show_with_content_limit() const { return m_show_with_content_limit.load(); }
    void set_show_with_content_limit(std::chrono::milliseconds limit) { m_show_with_content_limit = limit; }
    // The view made ahead for a window with these settings (label and address aside), if it is ready;
    // one for such a window that is still being made is let go, and the window makes its own.
    std::unique_ptr<SpareWebView> take_spare_view(WindowSettings const& settings);
    // How long a view made ahead waits for its window after the last ask (tests shorten it).
    void set_spare_view_lifetime(std::chrono::milliseconds lifetime) { m_spare_view_lifetime = lifetime; }
    int exit_code() const { return m_exit_code.load(); }
    bool restart_requested() const { return m_restart.load(); }
    // Starts the program again with the same arguments; after the loop has ended.
    void start_again();
    LRESULT handle_message_window(UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_tray_window(UINT message, WPARAM wparam, LPARAM lparam);
    // Ran by the message window for a click or menu of a tray icon.
    void tray_callback(WPARAM wparam, LPARAM lparam);
    // Adds the tray icons again after Explorer (re)started its taskbar.
    void readd_tray_icons();
    // Offers the icons that are not in the notification area again, on a timer (TRAY_RETRY_*).
    void retry_tray_icons_later();
    // How often a refused tray icon is offered again (tests shorten it); before the icon is made.
    void set_tray_retry_interval(std::chrono::milliseconds interval) { m_tray_retry_interval = interval; }

private:
    std::shared_ptr<class WinTrayIcon> first_tray();
    void drop_spare_view();
    void close_down();
    // Adds the icons not in the notification area yet; true when every icon is there.
    bool add_missing_tray_icons();

    // A view made ahead, and the settings of the window it was made for.
    struct Spare {
        WindowSettings settings;
        std::unique_ptr<SpareWebView> view;
    };

    ShellOptions& m_options;
    WebEngineFactory m_engine_factory;
    std::unique_ptr<WebEngine> m_engine;
    std::unique_ptr<Channel> m_channel;
    DWORD m_main_thread { 0 };
    HWND m_message_window { nullptr };
    HWND m_tray_window { nullptr };
    platform::windows::OwnedHandle m_instance_mutex;
    UINT m_taskbar_created { 0 };
    std::optional<App> m_app;
    std::mutex m_jobs_mutex;
    std::deque<std::function<void()>> m_jobs;
    WindowRegistry<WinWindow> m_windows;
    std::mutex m_trays_mutex;
    std::vector<TrayIconPtr> m_trays;
    // Main thread only: the offers left on the retry timer, 0 while it does not run.
    int m_tray_retries_left { 0 };
    std::chrono::milliseconds m_tray_retry_interval { TRAY_RETRY_INTERVAL_MS };
    std::atomic<int> m_exit_code { 0 };
    std::atomic<bool> m_restart { false };
    bool m_view_failed { false };
    std::atomic<std::chrono::milliseconds> m_show_with_content_limit { std::chrono::milliseconds(
        SHOW_WITH_CONTENT_LIMIT_MS) };
    // Main thread only.
    std::optional<Spare> m_spare;
    // The hidden window that views made ahead wait in; made with the first of them.
    HWND m_spare_parent { nullptr };
    std::atomic<std::chrono::milliseconds> m_spare_view_lifetime { std::chrono::milliseconds(SPARE_VIEW_LIFETIME_MS) };
};

std::optional<Monitor> monitor_of(HMONITOR handle);
// The loop's first job: the configuration's windows, then the set-up step. The error reads as the
// process reports it.
Result<void> start_shell(WinShell& shell, ShellOptions& options);
// Placement of a new window: physical size and position from its settings on the primary monitor.
RECT initial_rect(WindowSettings const& settings, std::optional<Monitor> const& primary);
// Straight RGBA pixels as an icon; null when the image is empty or the system refuses it.
HICON icon_from_rgba(RgbaImage const& image);

}
