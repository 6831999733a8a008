// The shell's main thread: the message-only window that runs other threads' jobs and receives the
// tray's callbacks and a second start's hand-over, the windows' list, monitors and the loop.
#include "shell/windows/win_shell.h"

#include "lib/log.h"
#include "platform/windows/child_process.h"
#include "platform/windows/wide_text.h"
#include "shell/windows/guarded.h"
#include "shell/windows/win_tray.h"

#include <shellscalingapi.h>

#include <cmath>

namespace chimewell::win {

namespace {

constexpr wchar_t MESSAGE_CLASS[] = L"ChimewellShellMessages";
// The message window's timers: one lets a view made ahead go, one offers refused tray icons again.
constexpr UINT_PTR SPARE_VIEW_TIMER = 1;
constexpr UINT_PTR TRAY_RETRY_TIMER = 2;

LRESULT CALLBACK message_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* shell = reinterpret_cast<WinShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Until CreateWindowExW has returned, the shell does not know its window yet.
    LRESULT result = 0;
    if (shell && shell->message_window() == window) {
        run_guarded("The shell's message", [&] { result = shell->handle_message_window(message, wparam, lparam); });
        return result;
    }
    if (shell && shell->tray_window() == window) {
        run_guarded("The tray's message", [&] { result = shell->handle_tray_window(message, wparam, lparam); });
        return result;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

PhysicalRect physical_rect(RECT const& rect)
{
    return PhysicalRect { { rect.left, rect.top },
        { static_cast<uint32_t>(std::max(0L, rect.right - rect.left)),
            static_cast<uint32_t>(std::max(0L, rect.bottom - rect.top)) } };
}

std::optional<Monitor> describe_monitor(HMONITOR handle)
{
    MONITORINFOEXW info {};
    info.cbSize = sizeof info;
    if (!handle || !GetMonitorInfoW(handle, &info))
        return std::nullopt;
    Monitor monitor;
    monitor.name = platform::windows::to_utf8(info.szDevice);
    monitor.rect = physical_rect(info.rcMonitor);
    monitor.work_area = physical_rect(info.rcWork);
    UINT dpi_x = 96, dpi_y = 96;
    if (SUCCEEDED(GetDpiForMonitor(handle, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) && dpi_x > 0)
        monitor.scale_factor = dpi_x / 96.0;
    return monitor;
}

// The kind of window a view is made ahead for: its settings but its label and address, which are
// each window's own.
WindowSettings kind_of(WindowSettings settings)
{
    settings.label.clear();
    settings.url.clear();
    return settings;
}

}

std::optional<Monitor> monitor_of(HMONITOR handle) { return describe_monitor(handle); }

WinShell::WinShell(ShellOptions& options, WebEngineFactory engine_factory)
    : m_options(options)
    , m_engine_factory(std::move(engine_factory))
    , m_main_thread(GetCurrentThreadId())
{
}

WinShell::~WinShell()
{
    // Windows first: they tell the channel that they close.
    for (auto const& window : web_windows())
        (void)window->destroy();
    // A view made ahead closes before the window it waits in.
    m_spare.reset();
    if (m_spare_parent)
        DestroyWindow(m_spare_parent);
    m_channel.reset();
    if (m_tray_window)
        DestroyWindow(m_tray_window);
    if (m_message_window)
        DestroyWindow(m_message_window);
    m_instance_mutex.reset();
}

Result<void> WinShell::start()
{
    // Sizes and positions are physical pixels on every monitor, whatever its scale.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    WNDCLASSEXW messages {};
    messages.cbSize = sizeof messages;
    messages.lpfnWndProc = message_procedure;
    messages.hInstance = GetModuleHandleW(nullptr);
    messages.lpszClassName = MESSAGE_CLASS;
    if (!RegisterClassExW(&messages) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return make_error("cannot register the shell's window class (error " + std::to_string(GetLastError()) + ")");
    // Named after the application, so that a second start finds it.
    auto name = platform::windows::to_wide(context().config.identifier);
    m_message_window = CreateWindowExW(
        0, MESSAGE_CLASS, name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), this);
    if (!m_message_window)
        return make_error("cannot create the shell's message window (error " + std::to_string(GetLastError()) + ")");
    m_taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    // Never shown, and without a taskbar button.
    m_tray_window = CreateWindowExW(
        WS_EX_TOOLWINDOW, MESSAGE_CLASS, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!m_tray_window)
        return make_error("cannot create the shell's tray window (error " + std::to_string(GetLastError()) + ")");
    // Explorer's announcement also reaches a program that runs with more rights than Explorer.
    if (m_taskbar_created != 0)
        ChangeWindowMessageFilterEx(m_tray_window, m_taskbar_created, MSGFLT_ALLOW, nullptr);
    ChannelSettings settings { context().access, context().link_scope, context().config.product_name,
        context().config.version, context().config.identifier };
    m_channel = std::make_unique<Channel>(*this, *this, std::move(settings), m_options.invoke_handler);
    m_engine = TRY(m_engine_factory());
    return {};
}

LRESULT WinShell::handle_message_window(UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_RUN_JOBS:
        run_jobs();
        return 0;
    case WM_TRAY_CALLBACK:
        tray_callback(wparam, lparam);
        return 0;
    case WM_TIMER:
        if (wparam == SPARE_VIEW_TIMER) {
            drop_spare_view();
            return 0;
        }
        if (wparam == TRAY_RETRY_TIMER) {
            if (add_missing_tray_icons() || --m_tray_retries_left <= 0) {
                KillTimer(m_message_window, TRAY_RETRY_TIMER);
                m_tray_retries_left = 0;
            }
            return 0;
        }
        return DefWindowProcW(m_message_window, message, wparam, lparam);
    case WM_COPYDATA: {
        auto const* data = reinterpret_cast<COPYDATASTRUCT const*>(lparam);
        if (!data || data->dwData != HANDOVER_MAGIC || !data->lpData)
            return FALSE;
        auto parsed = parse_outside_json(
            std::string_view(static_cast<char const*>(data->lpData), data->cbData), MAX_HANDOVER_BYTES);
        Json message_text = parsed ? std::move(parsed).value() : Json();
        std::vector<std::string> args;
        std::string cwd;
        if (message_text.is_object()) {
            if (message_text.contains("args") && message_text["args"].is_array()) {
                for (auto const& arg : message_text["args"]) {
                    if (arg.is_string())
                        args.push_back(arg.get<std::string>());
                }
            }
            if (message_text.contains("cwd") && message_text["cwd"].is_string())
                cwd = message_text["cwd"].get<std::string>();
        }
        // Answer the sender first: the handler may take a while.
        run_on_main_later([this, args, cwd] {
            if (m_options.on_second_instance && m_app)
                m_options.on_second_instance(*m_app, args, cwd);
        });
        return TRUE;
    }
    default:
        return DefWindowProcW(m_message_window, message, wparam, lparam);
    }
}

LRESULT WinShell::handle_tray_window(UINT message, WPARAM wparam, LPARAM lparam)
{
    // Explorer started (again), or its taskbar was made anew: the notification area is empty.
    if (message == m_taskbar_created && m_taskbar_created != 0) {
        readd_tray_icons();
        return 0;
    }
    return DefWindowProcW(m_tray_window, message, wparam, lparam);
}

void WinShell::retry_tray_icons_later()
{
    if (m_tray_retries_left > 0)
        return;
    m_tray_retries_left = TRAY_RETRY_ATTEMPTS;
    SetTimer(m_message_window, TRAY_RETRY_TIMER, static_cast<UINT>(m_tray_retry_interval.count()), nullptr);
}

void WinShell::run_on_main(std::function<void()> job)
{
    if (is_main_thread()) {
        job();
        return;
    }
    run_on_main_later(std::move(job));
}

void WinShell::run_on_main_later(std::function<void()> job)
{
    {
        std::lock_guard lock(m_jobs_mutex);
        m_jobs.push_back(std::move(job));
    }
    PostMessageW(m_message_window, WM_RUN_JOBS, 0, 0);
}

void WinShell::run_jobs()
{
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(m_jobs_mutex);
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // A job that fails is written off; the loop goes on with the next.
        run_guarded("Main-thread job", job);
    }
}

bool WinShell::is_main_thread() const { return GetCurrentThreadId() == m_main_thread; }

int WinShell::run_loop()
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    close_down();
    return m_exit_code.load();
}

void WinShell::close_down()
{
    // A quit or an update's restart: no icon may stay behind in the notification area (it would stay
    // until the user points at it, beside the new instance's), and the views close before the
    // process ends.
    std::vector<TrayIconPtr> trays;
    {
        std::lock_guard lock(m_trays_mutex);
        trays = m_trays;
    }
    for (auto const& tray : trays)
        static_cast<WinTrayIcon&>(*tray).remove();
    for (auto const& window : web_windows())
        (void)window->destroy();
    drop_spare_view();
}

void WinShell::exit(int code)
{
    m_exit_code = code;
    run_on_main_later([] { PostQuitMessage(0); });
}

void WinShell::restart()
{
    m_restart = true;
    exit(0);
}

void WinShell::start_again()
{
    // The new process must become the first instance, not hand over to this one.
    m_instance_mutex.reset();
    if (auto started = platform::windows::start_command_line(GetCommandLineW()); !started)
        log::error_line("⚠️ Could not start Chimewell again (error " + std::to_string(started.error().code) + ")");
}

WindowPtr WinShell::get_window(std::string_view label) { return m_windows.find(label); }

std::vector<std::shared_ptr<WinWindow>> WinShell::web_windows() { return m_windows.all(); }

std::vector<WindowPtr> WinShell::windows() { return m_windows.open<WindowPtr>(); }

void WinShell::forget_window(WinWindow* window) { m_windows.forget(window); }

Result<WindowPtr> WinShell::create_window(WindowSettings const& settings)
{
    return call_on_main<WindowPtr>(*this, [this, settings]() -> Result<WindowPtr> {
        if (get_window(settings.label))
            return make_error("a window with label `" + settings.label + "` already exists");
        auto window = std::make_shared<WinWindow>(*this, settings);
        m_windows.add(window);
        auto built = window->build();
        if (!built) {
            forget_window(window.get());
            return built.error();
        }
        return WindowPtr(window);
    });
}

void WinShell::prepare_window(WindowSettings const& settings)
{
    run_on_main([this, kind = kind_of(settings)] {
        if (!m_engine || m_view_failed)
            return;
        if (m_spare && m_spare->settings != kind)
            drop_spare_view();
        if (!m_spare) {
            if (!m_spare_parent) {
                // Never shown: WebView2 cannot move a view out of a message-only window later.
                m_spare_parent = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, MESSAGE_CLASS, L"", WS_POPUP, 0,
                    0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
            }
            if (!m_spare_parent) {
                log::line(
                    "⚠️ No window to make a web view ahead in (error " + std::to_string(GetLastError()) + ")");
                return;
            }
            auto view = m_engine->create_spare_view(m_spare_parent, PAGE_SCHEME);
            if (!view) {
                log::line("⚠️ A web view could not be made ahead: " + view.error_message());
                return;
            }
            m_spare = Spare { kind, std::move(*view) };
        }
        // Setting the timer again starts its time anew.
        SetTimer(m_message_window, SPARE_VIEW_TIMER, static_cast<UINT>(m_spare_view_lifetime.load().count()), nullptr);
    });
}

std::unique_ptr<SpareWebView> WinShell::take_spare_view(WindowSettings const& settings)
{
    // A window of another kind leaves it for the window it was made for.
    if (!m_spare || m_spare->settings != kind_of(settings))
        return nullptr;
    auto spare = std::move(m_spare->view);
    drop_spare_view();
    // Half made, it is let go rather than waited for: the window's own view starts at once, and the
    // spare would keep a second renderer running beside it.
    if (!spare->ready())
        return nullptr;
    return spare;
}

// Letting go of the view closes it and ends its renderer.
void WinShell::drop_spare_view()
{
    KillTimer(m_message_window, SPARE_VIEW_TIMER);
    m_spare.reset();
}

Result<void> WinShell::emit_to(std::string_view target, std::string_view event, Json const& payload)
{
    if (!is_valid_event_name(event))
        return make_error("invalid event name");
    run_on_main([this, label = std::string(target), name = std::string(event), payload] {
        (void)m_channel->emit_to(label, name, payload);
    });
    return {};
}

std::vector<Monitor> WinShell::available_monitors()
{
    std::vector<Monitor> monitors;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR handle, HDC, LPRECT, LPARAM data) -> BOOL {
            if (auto monitor = describe_monitor(handle))
                reinterpret_cast<std::vector<Monitor>*>(data)->push_back(*monitor);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&monitors));
    return monitors;
}

Result<std::optional<Monitor>> WinShell::primary_monitor()
{
    return describe_monitor(MonitorFromPoint(POINT { 0, 0 }, MONITOR_DEFAULTTOPRIMARY));
}

std::optional<Monitor> WinShell::monitor_from_point(double x, double y)
{
    POINT point { static_cast<LONG>(std::lround(x)), static_cast<LONG>(std::lround(y)) };
    return describe_monitor(MonitorFromPoint(point, MONITOR_DEFAULTTONULL));
}

WebResponse WinShell::serve_request(WebRequest const& request) const
{
    auto answer = respond_to_app_request(context(), request.uri);
    return WebResponse { answer.status, answer.reason, std::move(answer.headers), std::move(answer.body) };
}

}
