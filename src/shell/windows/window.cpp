#include "lib/log.h"
#include "platform/windows/wide_text.h"
#include "shell/windows/guarded.h"
#include "shell/windows/win_shell.h"

#include <dwmapi.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <utility>

namespace chimewell::win {

namespace {

constexpr wchar_t WINDOW_CLASS[] = L"ChimewellWindow";
constexpr std::string_view DESTROYED = "window destroyed";
// DWM's system backdrop (Windows 11 22H2 and later): attribute and the acrylic of transient windows.
constexpr DWORD SYSTEM_BACKDROP_TYPE = 38;
constexpr DWORD BACKDROP_TRANSIENT_WINDOW = 3;
constexpr double DEFAULT_WIDTH = 800;
constexpr double DEFAULT_HEIGHT = 600;
// Bounds a window's wait for its page's content (show_with_content).
constexpr UINT_PTR SHOW_WITH_CONTENT_TIMER = 1;
// The program's icon group (packaging/windows/chimewell.rc.in).
constexpr WORD PROGRAM_ICON = 32512;

// How often the mark of a window on the screen is tried in one document.
constexpr int MARK_ATTEMPTS = 3;

LRESULT CALLBACK window_procedure(HWND handle, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* window = reinterpret_cast<WinWindow*>(GetWindowLongPtrW(handle, GWLP_USERDATA));
    if (window && window->handle() == handle) {
        LRESULT result = 0;
        run_guarded("A window's message", [&] { result = window->handle_message(message, wparam, lparam); });
        return result;
    }
    return DefWindowProcW(handle, message, wparam, lparam);
}

// DWM's system backdrop exists from Windows 11 22H2 (build 22621) on. Older systems refuse the
// attribute; Wine takes it and draws nothing.
bool system_backdrop_available()
{
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    auto const get = reinterpret_cast<GetVersion>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    OSVERSIONINFOW version {};
    version.dwOSVersionInfoSize = sizeof version;
    return get && get(&version) == 0 && version.dwBuildNumber >= 22621;
}

Result<void> register_window_class()
{
    WNDCLASSEXW windows {};
    windows.cbSize = sizeof windows;
    windows.style = CS_HREDRAW | CS_VREDRAW;
    windows.lpfnWndProc = window_procedure;
    windows.hInstance = GetModuleHandleW(nullptr);
    windows.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    // The program's icon group, each icon taken at its own size (Alt+Tab's and the small one of the
    // title bar and taskbar): the image drawn for that size, not another scaled.
    windows.hIcon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(PROGRAM_ICON), IMAGE_ICON,
        GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), LR_SHARED));
    windows.hIconSm = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(PROGRAM_ICON),
        IMAGE_ICON, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    windows.lpszClassName = WINDOW_CLASS;
    if (!RegisterClassExW(&windows) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return make_error("cannot register the window class (error " + std::to_string(GetLastError()) + ")");
    return {};
}

DWORD window_style(WindowSettings const& settings)
{
    if (!settings.decorations)
        return WS_POPUP | WS_CLIPCHILDREN;
    DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    if (!settings.resizable)
        style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    return style;
}

DWORD window_ex_style(WindowSettings const& settings)
{
    DWORD style = 0;
    if (settings.always_on_top)
        style |= WS_EX_TOPMOST;
    // A tool window has no taskbar button and no Alt+Tab entry.
    if (settings.skip_taskbar)
        style |= WS_EX_TOOLWINDOW;
    // No redirection surface: what is not painted by the web view's own visuals stays see-through.
    if (settings.transparent)
        style |= WS_EX_NOREDIRECTIONBITMAP;
    return style;
}

}

RECT initial_rect(WindowSettings const& settings, std::optional<Monitor> const& primary)
{
    double const scale = primary ? primary->scale_factor : 1.0;
    LONG width, height;
    if (settings.physical_size) {
        width = static_cast<LONG>(settings.physical_size->width);
        height = static_cast<LONG>(settings.physical_size->height);
    } else {
        auto logical = settings.logical_size.value_or(LogicalSize { DEFAULT_WIDTH, DEFAULT_HEIGHT });
        width = static_cast<LONG>(std::lround(logical.width * scale));
        height = static_cast<LONG>(std::lround(logical.height * scale));
    }
    LONG x = 0, y = 0;
    if (settings.physical_position) {
        x = settings.physical_position->x;
        y = settings.physical_position->y;
    } else if (primary) {
        auto const& area = primary->work_area;
        x = area.position.x + (static_cast<LONG>(area.size.width) - width) / 2;
        y = area.position.y + (static_cast<LONG>(area.size.height) - height) / 2;
    }
    return RECT { x, y, x + width, y + height };
}

WinWindow::WinWindow(WinShell& shell, WindowSettings settings)
    : m_shell(shell)
    , m_settings(std::move(settings))
    , m_on_top(m_settings.always_on_top)
{
}

WinWindow::~WinWindow()
{
    m_view.reset();
    if (m_window && IsWindow(m_window)) {
        SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
}

template<typename F>
auto WinWindow::on_main(F&& job) const
{
    using R = std::invoke_result_t<F>;
    // The window may be destroyed while the job waits for the main thread.
    auto self = std::const_pointer_cast<WinWindow>(shared_from_this());
    return call_on_main<typename R::Value>(m_shell, [self, job = std::forward<F>(job)]() -> R {
        if (self->m_destroyed.load() || !self->m_window)
            return make_error(std::string(DESTROYED));
        return job();
    });
}

Result<void> WinWindow::build()
{
    TRY(register_window_class());
    auto primary = m_shell.primary_monitor();
    auto rect = initial_rect(m_settings, primary ? *primary : std::nullopt);
    auto title = platform::windows::to_wide(m_settings.title);
    m_window = CreateWindowExW(window_ex_style(m_settings), WINDOW_CLASS, title.c_str(), window_style(m_settings),
        rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
        GetModuleHandleW(nullptr), this);
    if (!m_window)
        return make_error(
            "cannot create window `" + m_settings.label + "` (error " + std::to_string(GetLastError()) + ")");
    if (!m_settings.shadow || !m_settings.decorations) {
        // No rounded corners or frame shadow around a frameless window (Windows 11).
        DWORD const corners = 1; // DWMWCP_DONOTROUND
        DwmSetWindowAttribute(m_window, 33, &corners, sizeof corners);
    }

    WebViewSettings view;
    view.url = m_settings.url;
    view.document_script = channel_script(m_settings.label, PageTransport::WebView2);
    view.scheme = PAGE_SCHEME;
    view.transparent = m_settings.transparent;
    std::weak_ptr<WinWindow> self = weak_from_this();
    auto* shell = &m_shell;
    WebViewClient client;
    client.on_message = [self, shell](std::string const& text) {
        if (auto window = self.lock(); window && !window->is_destroyed())
            shell->handle_page_message(*window, text);
    };
    client.on_committed = [self, shell](std::string const&) {
        auto window = self.lock();
        if (!window || window->is_destroyed())
            return;
        shell->channel().page_committed(window->label());
        window->page_committed();
    };
    client.on_request = [shell](WebRequest const& request) { return shell->serve_request(request); };
    client.allow_navigation = [](std::string const& uri) {
        // The pages stay on the application's own origin; every other address is refused.
        std::string_view address = uri;
        return address.starts_with(APP_ORIGIN)
            && (address.size() == APP_ORIGIN.size() || address[APP_ORIGIN.size()] == '/'
                || address[APP_ORIGIN.size()] == '?' || address[APP_ORIGIN.size()] == '#');
    };
    // Without a runtime, or for a window of the configuration (the panel), the program cannot go on; any
    // other window's failure is its own: its show fails.
    auto const& configured = m_shell.context().config.windows;
    bool const essential = std::any_of(
        configured.begin(), configured.end(), [&](auto const& window) { return window.label == m_settings.label; });
    client.on_failure = [self, shell, essential](std::string const& reason, bool runtime_missing) {
        if (runtime_missing || essential) {
            shell->view_failed(reason, runtime_missing);
            return;
        }
        if (auto window = self.lock(); window && !window->is_destroyed())
            window->view_lost(reason);
    };
    m_shell.channel().window_opened(m_settings.label);
    // A view made ahead (WinShell::prepare_window) has its renderer running already; it is given the
    // window's script and handlers before the window's page loads, as a new one is.
    auto* engine = m_shell.engine();
    auto spare = m_shell.take_spare_view(m_settings);
    m_view = TRY(spare ? engine->adopt_view(std::move(spare), m_window, std::move(view), std::move(client))
                       : engine->create_view(m_window, std::move(view), std::move(client)));
    if (m_settings.show_with_content) {
        veil();
        wait_for_content_painted();
    }
    if (m_settings.visible)
        show_with_content([] {});
    return {};
}

// WebView2 stops drawing the page of a window it counts as unseen (Chromium's occlusion check):
// hidden, minimised, or covering no part of any monitor that the opaque windows above it leave free.
// The page's animation frames stop with it, and its content mark waits for them, so a window moved
// outside every monitor, as on Linux, would wait for the bound every time. Whether a cloaked window
// counts as seen is the virtual desktop manager's answer (cloaking is how the system hides the windows
// of other desktops); where it says no, every reminder would wait for the bound. A layered window at
// alpha 0 is an ordinary shown window in its place for every such check, and DWM composes it fully
// see-through; should a system not honour the alpha, the window only comes on the screen early, as
// it did before. Clicks go through it, it is shown without activation, and the system does not hand
// it the foreground when another window of ours closes, so that it takes neither the mouse nor the
// keyboard while it cannot be seen.
constexpr LONG_PTR VEILED_STYLE = WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_NOACTIVATE;

void WinWindow::veil()
{
    auto const style = GetWindowLongPtrW(m_window, GWL_EXSTYLE);
    SetWindowLongPtrW(m_window, GWL_EXSTYLE, style | VEILED_STYLE);
    // A disabled window is never made the active one, whatever closes around it.
    EnableWindow(m_window, FALSE);
    SetLayeredWindowAttributes(m_window, 0, 0, LWA_ALPHA);
    ShowWindow(m_window, SW_SHOWNOACTIVATE);
    m_veiled = true;
}

void WinWindow::show_with_content(std::function<void()> on_shown)
{
    if (!m_veiled) {
        ShowWindow(m_window, m_settings.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
        on_shown();
        return;
    }
    m_content_wait.show_requested(
        std::move(on_shown), [this] { reveal(); },
        [this] {
            SetTimer(m_window, SHOW_WITH_CONTENT_TIMER, static_cast<UINT>(m_shell.show_with_content_limit().count()),
                nullptr);
        });
}

void WinWindow::wait_for_content_painted()
{
    std::weak_ptr<WinWindow> weak = weak_from_this();
    m_view->run_script(WAIT_FOR_CONTENT_PAINTED, [weak](bool) {
        // A failed wait (the page was replaced, its process ended) shows the window as well.
        auto self = weak.lock();
        if (!self || self->m_destroyed.load())
            return;
        bool const show_now = self->m_content_wait.content_painted();
        if (self->m_awaiting_content)
            self->on_screen_with_content(self->m_settings.focused || self->m_focus_requested);
        else if (show_now)
            self->reveal();
    });
}

void WinWindow::reveal()
{
    if (!m_veiled || m_destroyed.load())
        return;
    m_veiled = false;
    KillTimer(m_window, SHOW_WITH_CONTENT_TIMER);
    // Shown at the bound without its content, the window is not activated: the user still sees what
    // lies under it, and a key meant for that must not reach this page. It takes the focus once its
    // page has drawn.
    bool const painted = m_content_wait.is_content_painted();
    m_awaiting_content = !painted;
    // Back to the window it would have been when shown at once, in its place and over the others.
    // The view keeps what it has drawn: the window's first frame on the screen holds the content.
    auto const style = GetWindowLongPtrW(m_window, GWL_EXSTYLE);
    SetWindowLongPtrW(m_window, GWL_EXSTYLE, style & ~VEILED_STYLE);
    EnableWindow(m_window, TRUE);
    UINT flags = SWP_NOMOVE | SWP_NOSIZE | SWP_FRAMECHANGED | SWP_SHOWWINDOW;
    if ((!m_settings.focused && !m_focus_requested) || !painted)
        flags |= SWP_NOACTIVATE;
    SetWindowPos(m_window, m_on_top.load() ? HWND_TOPMOST : HWND_TOP, 0, 0, 0, 0, flags);
    if (painted)
        on_screen_with_content(false);
    m_content_wait.release();
}

void WinWindow::view_lost(std::string const& reason)
{
    log::error_line("⚠️ " + label() + ": " + reason);
    {
        std::lock_guard lock(m_failure_mutex);
        m_view_failure = reason;
    }
    // Whoever waits for the window to show hears of it from show().
    m_content_wait.release();
}

std::optional<std::string> WinWindow::view_failure() const
{
    std::lock_guard lock(m_failure_mutex);
    if (m_view_failure.empty())
        return std::nullopt;
    return m_view_failure;
}

void WinWindow::on_screen_with_content(bool focus)
{
    m_awaiting_content = false;
    mark_revealed(1);
    bool const requested = std::exchange(m_focus_requested, false);
    if (focus || requested)
        take_focus();
    // After the focus request: whoever hears of it measures from a window that has asked for the keyboard.
    if (!std::exchange(m_revealed, true))
        fire(WindowEventKind::Revealed);
}

void WinWindow::page_committed()
{
    // A page loaded again in a window on the screen (its renderer ended, or its browser process and
    // with it the view) is on the screen as soon as it has loaded: without the mark it would wait for
    // it and take no key or click for as long as the window stays. A window not revealed yet marks
    // its page when it comes on the screen.
    ++m_documents;
    if (m_revealed)
        mark_revealed(1);
}

void WinWindow::mark_revealed(int attempt)
{
    if (!m_view)
        return;
    // Without the mark the page takes no key or click: one that failed in the same document is
    // tried again. A new document gets its own from page_committed.
    std::weak_ptr<WinWindow> weak = weak_from_this();
    auto const document = m_documents;
    m_view->run_script(MARK_REVEALED, [weak, document, attempt](bool marked) {
        auto self = weak.lock();
        if (marked || !self || self->m_destroyed.load() || self->m_documents != document)
            return;
        if (attempt < MARK_ATTEMPTS)
            self->mark_revealed(attempt + 1);
        else
            log::error_line("⚠️ " + self->label() + ": its page could not be told that it is on the screen");
    });
}

void WinWindow::take_focus()
{
    // A process may take the foreground only while it has the user's last input (the tray click or
    // the reminder it started); otherwise the taskbar button flashes instead.
    SetForegroundWindow(m_window);
    SetFocus(m_window);
    if (m_view)
        m_view->focus();
}

LRESULT WinWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_SIZE:
        if (m_view)
            m_view->fit();
        return 0;
    case WM_MOVE:
        if (m_view)
            m_view->parent_moved();
        return 0;
    case WM_ACTIVATE:
        fire(LOWORD(wparam) == WA_INACTIVE ? WindowEventKind::Unfocused : WindowEventKind::Focused);
        if (LOWORD(wparam) != WA_INACTIVE && m_view)
            m_view->focus();
        return 0;
    case WM_DPICHANGED: {
        // The system's suggestion keeps the window's logical size on the new monitor. A window that
        // covers its monitor keeps covering it whatever the scale: the monitor's whole rectangle.
        RECT target = *reinterpret_cast<RECT const*>(lparam);
        if (m_settings.full_screen) {
            MONITORINFO monitor {};
            monitor.cbSize = sizeof monitor;
            if (GetMonitorInfoW(MonitorFromWindow(m_window, MONITOR_DEFAULTTONEAREST), &monitor))
                target = monitor.rcMonitor;
        }
        SetWindowPos(m_window, nullptr, target.left, target.top, target.right - target.left, target.bottom - target.top,
            SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_TIMER:
        if (wparam != SHOW_WITH_CONTENT_TIMER)
            return DefWindowProcW(m_window, message, wparam, lparam);
        KillTimer(m_window, SHOW_WITH_CONTENT_TIMER);
        if (m_veiled) {
            log::line("⚠️ " + label() + " shown before its page drew its content");
            reveal();
        }
        return 0;
    case WM_CLOSE: {
        bool prevented = false;
        fire(WindowEventKind::CloseRequested, &prevented);
        if (!prevented)
            DestroyWindow(m_window);
        return 0;
    }
    case WM_DESTROY: {
        m_destroyed = true;
        m_view.reset();
        // Whoever waits for the window to show learns of its end from the window's other operations.
        m_content_wait.release();
        m_shell.channel().window_closed(m_settings.label);
        fire(WindowEventKind::Destroyed);
        auto self = shared_from_this();
        m_shell.forget_window(this);
        // The object may be gone once the list let go of it: nothing of it is touched after this.
        m_shell.run_on_main_later([self] {});
        return 0;
    }
    default:
        return DefWindowProcW(m_window, message, wparam, lparam);
    }
}

void WinWindow::fire(WindowEventKind kind, bool* prevented)
{
    WindowEventHandler handler;
    {
        std::lock_guard lock(m_handler_mutex);
        handler = m_handler;
    }
    if (!handler)
        return;
    WindowEvent event(kind);
    handler(event);
    if (prevented)
        *prevented = event.close_prevented();
}

void WinWindow::on_window_event(WindowEventHandler handler)
{
    std::lock_guard lock(m_handler_mutex);
    m_handler = std::move(handler);
}

void WinWindow::post_to_page(std::string const& text)
{
    if (m_view && !m_destroyed.load())
        m_view->post_message(text);
}

Result<void> WinWindow::show()
{
    auto shown = std::make_shared<std::promise<void>>();
    auto future = shown->get_future();
    auto started = on_main([this, shown]() -> Result<void> {
        if (auto failure = view_failure())
            return make_error(*failure);
        show_with_content([shown] { shown->set_value(); });
        return {};
    });
    if (!started || m_shell.is_main_thread())
        return started;
    // The wait is bounded on the main thread; this bound only covers a loop that has stopped.
    if (future.wait_for(m_shell.show_with_content_limit() + std::chrono::seconds(10)) != std::future_status::ready)
        return make_error("the desktop shell did not answer");
    // A view that failed meanwhile lets the wait go: the window was never shown with a page.
    if (auto failure = view_failure())
        return make_error(*failure);
    return {};
}

Result<void> WinWindow::hide()
{
    return on_main([this]() -> Result<void> {
        ShowWindow(m_window, SW_HIDE);
        return {};
    });
}

Result<void> WinWindow::set_focus()
{
    return on_main([this]() -> Result<void> {
        // Not while it cannot be seen: it would take the user's typing. It takes the focus when shown
        // with its content.
        if (m_veiled || m_awaiting_content)
            m_focus_requested = true;
        else
            take_focus();
        return {};
    });
}

Result<bool> WinWindow::is_visible() const
{
    // A window waiting see-through for its page is shown, but not on the screen for the user.
    return on_main([this]() -> Result<bool> { return IsWindowVisible(m_window) != FALSE && !m_veiled; });
}

Result<bool> WinWindow::is_focused() const
{
    return on_main([this]() -> Result<bool> { return GetForegroundWindow() == m_window; });
}

Result<void> WinWindow::set_size(LogicalSize size)
{
    return on_main([this, size]() -> Result<void> {
        double const scale = GetDpiForWindow(m_window) / 96.0;
        SetWindowPos(m_window, nullptr, 0, 0, static_cast<int>(std::lround(size.width * (scale > 0 ? scale : 1))),
            static_cast<int>(std::lround(size.height * (scale > 0 ? scale : 1))),
            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return {};
    });
}

Result<void> WinWindow::set_physical_size(PhysicalSize size)
{
    return on_main([this, size]() -> Result<void> {
        SetWindowPos(m_window, nullptr, 0, 0, static_cast<int>(size.width), static_cast<int>(size.height),
            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return {};
    });
}

Result<void> WinWindow::set_position(PhysicalPosition position)
{
    return on_main([this, position]() -> Result<void> {
        SetWindowPos(m_window, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return {};
    });
}

Result<PhysicalPosition> WinWindow::outer_position() const
{
    return on_main([this]() -> Result<PhysicalPosition> {
        RECT rect {};
        GetWindowRect(m_window, &rect);
        return PhysicalPosition { rect.left, rect.top };
    });
}

Result<PhysicalSize> WinWindow::outer_size() const
{
    return on_main([this]() -> Result<PhysicalSize> {
        RECT rect {};
        GetWindowRect(m_window, &rect);
        return PhysicalSize { static_cast<uint32_t>(rect.right - rect.left),
            static_cast<uint32_t>(rect.bottom - rect.top) };
    });
}

Result<double> WinWindow::scale_factor() const
{
    return on_main([this]() -> Result<double> {
        auto const dpi = GetDpiForWindow(m_window);
        return dpi > 0 ? dpi / 96.0 : 1.0;
    });
}

std::optional<Monitor> WinWindow::current_monitor() const
{
    auto monitor = on_main([this]() -> Result<std::optional<Monitor>> {
        return monitor_of(MonitorFromWindow(m_window, MONITOR_DEFAULTTONEAREST));
    });
    return monitor ? *monitor : std::nullopt;
}

Result<void> WinWindow::set_skip_taskbar(bool skip)
{
    return on_main([this, skip]() -> Result<void> {
        auto style = GetWindowLongPtrW(m_window, GWL_EXSTYLE);
        style = skip ? (style | WS_EX_TOOLWINDOW) : (style & ~static_cast<LONG_PTR>(WS_EX_TOOLWINDOW));
        SetWindowLongPtrW(m_window, GWL_EXSTYLE, style);
        SetWindowPos(
            m_window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        return {};
    });
}

Result<void> WinWindow::set_always_on_top(bool on_top)
{
    return on_main([this, on_top]() -> Result<void> {
        SetWindowPos(
            m_window, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        m_on_top = on_top;
        return {};
    });
}

Result<void> WinWindow::set_backdrop(BackdropEffect effect, std::optional<BackdropTint> tint)
{
    return on_main([this, effect, tint]() -> Result<void> {
        if (effect == BackdropEffect::None)
            return {};
        DWORD const kind = BACKDROP_TRANSIENT_WINDOW;
        if (system_backdrop_available()
            && SUCCEEDED(DwmSetWindowAttribute(m_window, SYSTEM_BACKDROP_TYPE, &kind, sizeof kind))) {
            // The backdrop shows through the whole client area, behind a see-through page background.
            MARGINS const whole { -1, -1, -1, -1 };
            DwmExtendFrameIntoClientArea(m_window, &whole);
            if (m_view)
                m_view->set_background(0, 0, 0, 0);
            m_backdrop = "acrylic";
            return {};
        }
        // Without the system backdrop the tint alone dims what is behind; the caller learns that
        // the acrylic itself is missing.
        if (m_view && tint)
            m_view->set_background(tint->r, tint->g, tint->b, tint->a);
        m_backdrop = "tint";
        return make_error("this Windows offers no acrylic backdrop");
    });
}

Result<void> WinWindow::destroy()
{
    return on_main([this]() -> Result<void> {
        DestroyWindow(m_window);
        return {};
    });
}

}
