// The shell as the command channel's host: page texts in, replies and events out, and the
// facilities the channel's own operations ask for.
#include "platform/theme.h"
#include "platform/windows/wide_text.h"
#include "shell/windows/win_shell.h"
#include "shell/windows/win_tray.h"

#include <shellapi.h>

namespace chimewell::win {

void WinShell::handle_page_message(WinWindow& window, std::string const& text)
{
    auto const address = window.view() ? window.view()->uri() : std::string();
    std::weak_ptr<WinWindow> caller = window.weak_from_this();
    m_channel->receive(window.label(), page_origin(address), text, [caller](std::string reply) {
        if (auto target = caller.lock(); target && !target->is_destroyed())
            target->post_to_page(reply);
    });
}

void WinShell::post_to_page(std::string const& label, std::string const& text)
{
    for (auto const& window : web_windows()) {
        if (window->label() == label && !window->is_destroyed())
            window->post_to_page(text);
    }
}

void WinShell::destroy_window_later(std::string const& label)
{
    run_on_main_later([this, label] {
        if (auto window = get_window(label))
            (void)window->destroy();
    });
}

Result<void> WinShell::open_url(std::string const& url)
{
    // The user's default handler for the scheme: their browser or mail program, none chosen here.
    auto wide = platform::windows::to_wide(url);
    auto result
        = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32)
        return make_error("no application to open the address (error " + std::to_string(result) + ")");
    return {};
}

std::shared_ptr<WinTrayIcon> WinShell::first_tray()
{
    std::lock_guard lock(m_trays_mutex);
    if (m_trays.empty())
        return nullptr;
    return std::static_pointer_cast<WinTrayIcon>(m_trays.front());
}

// The toast is a balloon of the tray icon: mingw-w64 has no Windows Runtime notification headers.
bool WinShell::notifications_available()
{
    auto tray = first_tray();
    return tray && tray->added();
}

Result<void> WinShell::notify(std::string const& title, std::string const& body)
{
    auto tray = first_tray();
    if (!tray)
        return make_error("notifications need the tray icon");
    return tray->balloon(title, body);
}

std::string WinShell::engine_version() { return m_engine ? m_engine->version() : ""; }

Result<PhysicalPosition> WinShell::cursor_position()
{
    POINT point {};
    if (!GetCursorPos(&point))
        return make_error("no pointer");
    return PhysicalPosition { point.x, point.y };
}

bool WinShell::prefers_dark_theme() { return m_options.theme && m_options.theme->light_theme() == false; }

std::optional<WindowFacts> WinShell::window_facts(std::string const& label)
{
    auto window = std::static_pointer_cast<WinWindow>(get_window(label));
    if (!window)
        return std::nullopt;
    auto const& settings = window->settings();
    WindowFacts facts;
    facts.title = settings.title;
    facts.always_on_top = window->always_on_top();
    facts.decorated = settings.decorations;
    facts.resizable = settings.resizable;
    HWND handle = window->handle();
    facts.minimized = IsIconic(handle) != FALSE;
    facts.maximized = IsZoomed(handle) != FALSE;
    if (auto monitor = window->current_monitor()) {
        RECT rect {};
        GetWindowRect(handle, &rect);
        facts.fullscreen = monitor->rect.position == PhysicalPosition { rect.left, rect.top }
            && monitor->rect.size
                == PhysicalSize { static_cast<uint32_t>(rect.right - rect.left),
                       static_cast<uint32_t>(rect.bottom - rect.top) };
    }
    return facts;
}

}
