// The tray icon in the notification area (Shell_NotifyIconW, version 4), its context menu, and the
// balloon that stands in for toasts.
#include "lib/log.h"
#include "platform/windows/wide_text.h"
#include "shell/windows/win_tray.h"

#include <shellapi.h>

namespace chimewell::win {

namespace {

constexpr UINT FIRST_MENU_COMMAND = 1;

template<size_t N>
void copy_text(wchar_t (&target)[N], std::string const& text)
{
    auto wide = platform::windows::to_wide(text);
    wide.resize(std::min(wide.size(), N - 1));
    std::copy(wide.begin(), wide.end(), target);
    target[wide.size()] = L'\0';
}

}

HICON icon_from_rgba(RgbaImage const& image)
{
    if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t(image.width) * image.height * 4)
        return nullptr;
    BITMAPV5HEADER header {};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(image.width);
    header.bV5Height = -static_cast<LONG>(image.height); // top-down rows
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour
        = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!colour || !bits)
        return nullptr;
    auto* pixels = static_cast<uint8_t*>(bits);
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        pixels[i + 0] = image.rgba[i + 2];
        pixels[i + 1] = image.rgba[i + 1];
        pixels[i + 2] = image.rgba[i + 0];
        pixels[i + 3] = image.rgba[i + 3];
    }
    HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
    ICONINFO info {};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(colour);
    if (mask)
        DeleteObject(mask);
    return icon;
}

WinTrayIcon::WinTrayIcon(WinShell& shell, UINT uid, TrayIconSettings settings)
    : m_shell(shell)
    , m_uid(uid)
    , m_settings(std::move(settings))
{
}

WinTrayIcon::~WinTrayIcon()
{
    if (m_added) {
        auto data = notify_data(0);
        Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (m_icon)
        DestroyIcon(m_icon);
}

NOTIFYICONDATAW WinTrayIcon::notify_data(UINT flags) const
{
    NOTIFYICONDATAW data {};
    data.cbSize = sizeof data;
    data.hWnd = m_shell.message_window();
    data.uID = m_uid;
    data.uFlags = flags;
    return data;
}

bool WinTrayIcon::add()
{
    if (!m_icon)
        m_icon = icon_from_rgba(m_settings.image);
    auto data = notify_data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    data.uCallbackMessage = WM_TRAY_CALLBACK;
    data.hIcon = m_icon ? m_icon : LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    copy_text(data.szTip, m_settings.tooltip);
    bool there = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    // A taskbar made anew for a changed DPI may have kept the icon: then it only takes its data again.
    if (!there && m_added)
        there = Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    m_added = there;
    if (m_added) {
        data.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &data);
    }
    return m_added;
}

void WinTrayIcon::remove()
{
    if (!m_added)
        return;
    auto data = notify_data(0);
    Shell_NotifyIconW(NIM_DELETE, &data);
    m_added = false;
}

Result<void> WinTrayIcon::set_image(RgbaImage image)
{
    return call_on_main<void>(m_shell, [this, image = std::move(image)]() -> Result<void> {
        HICON replacement = icon_from_rgba(image);
        if (!replacement)
            return make_error("the tray image could not be made into an icon");
        if (m_icon)
            DestroyIcon(m_icon);
        m_icon = replacement;
        m_settings.image = image;
        if (!m_added)
            return {};
        auto data = notify_data(NIF_ICON);
        data.hIcon = m_icon;
        if (!Shell_NotifyIconW(NIM_MODIFY, &data))
            return make_error("the notification area refused the new tray image");
        return {};
    });
}

std::optional<PhysicalRect> WinTrayIcon::rect() const
{
    NOTIFYICONIDENTIFIER identifier {};
    identifier.cbSize = sizeof identifier;
    identifier.hWnd = m_shell.message_window();
    identifier.uID = m_uid;
    RECT area {};
    if (FAILED(Shell_NotifyIconGetRect(&identifier, &area)))
        return std::nullopt;
    return PhysicalRect { { area.left, area.top },
        { static_cast<uint32_t>(area.right - area.left), static_cast<uint32_t>(area.bottom - area.top) } };
}

void WinTrayIcon::dispatch(UINT event, POINT anchor, DWORD time)
{
    auto click = [&](TrayMouseButton button, TrayButtonState state, TrayIconEventKind kind) {
        if (!m_settings.on_icon_event)
            return;
        TrayIconEvent icon_event;
        icon_event.kind = kind;
        icon_event.button = button;
        icon_event.button_state = state;
        // The icon's rectangle anchors the panel; without it, the click point.
        icon_event.rect = rect().value_or(PhysicalRect { { anchor.x, anchor.y }, { 0, 0 } });
        m_settings.on_icon_event(icon_event);
    };
    auto activate = [this](POINT at, auto const& left_click) {
        if (m_settings.menu_on_left_click)
            show_menu(at);
        else
            left_click(TrayMouseButton::Left, TrayButtonState::Up, TrayIconEventKind::Click);
    };
    switch (event) {
    case WM_LBUTTONDOWN:
        click(TrayMouseButton::Left, TrayButtonState::Down, TrayIconEventKind::Click);
        break;
    // A left click ends in WM_LBUTTONUP and then NIN_SELECT; Enter or Space on the focused icon sends
    // NIN_KEYSELECT (Enter twice in a row). The icon is activated once per gesture, by the NIN_ ones.
    case NIN_KEYSELECT: {
        // The second of Enter's pair was posted right after the first (times as posted, so however
        // late the loop takes them).
        bool const repeated = m_last_key_select && time - *m_last_key_select < GetDoubleClickTime();
        m_last_key_select = time;
        if (!repeated)
            activate(anchor, click);
        break;
    }
    case NIN_SELECT:
        activate(anchor, click);
        break;
    case WM_LBUTTONDBLCLK:
        click(TrayMouseButton::Left, TrayButtonState::Up, TrayIconEventKind::DoubleClick);
        break;
    case WM_CONTEXTMENU:
        show_menu(anchor);
        break;
    default:
        break;
    }
}

void WinTrayIcon::show_menu(POINT anchor)
{
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    UINT command = FIRST_MENU_COMMAND;
    for (auto const& item : m_settings.menu) {
        if (item.separator || item.id.empty()) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        } else {
            auto text = platform::windows::to_wide(item.text);
            AppendMenuW(menu, MF_STRING | (item.enabled ? 0 : MF_GRAYED), command, text.c_str());
        }
        ++command;
    }
    // The menu closes when the user clicks elsewhere only if its owner, a real top-level window, is in
    // the foreground; and the owner must take a message after it, or the next menu closes at once.
    HWND const owner = m_shell.tray_window();
    SetForegroundWindow(owner);
    auto chosen = static_cast<UINT>(
        TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, anchor.x, anchor.y, owner, nullptr));
    PostMessageW(owner, WM_NULL, 0, 0);
    DestroyMenu(menu);
    choose(chosen);
}

void WinTrayIcon::choose(UINT command)
{
    if (command < FIRST_MENU_COMMAND || command - FIRST_MENU_COMMAND >= m_settings.menu.size())
        return;
    auto const& item = m_settings.menu[command - FIRST_MENU_COMMAND];
    if (item.separator || item.id.empty() || !item.enabled || !m_settings.on_menu_event)
        return;
    m_settings.on_menu_event(TrayMenuEvent { item.id });
}

Result<void> WinTrayIcon::balloon(std::string const& title, std::string const& body)
{
    if (!m_added)
        return make_error("the tray icon is not in the notification area");
    auto data = notify_data(NIF_INFO);
    copy_text(data.szInfoTitle, title);
    copy_text(data.szInfo, body);
    data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
    data.hBalloonIcon = m_icon;
    if (!Shell_NotifyIconW(NIM_MODIFY, &data))
        return make_error("the notification area refused the notification");
    return {};
}

Result<TrayIconPtr> WinShell::create_tray_icon(TrayIconSettings settings)
{
    return call_on_main<TrayIconPtr>(*this, [this, settings = std::move(settings)]() mutable -> Result<TrayIconPtr> {
        std::lock_guard lock(m_trays_mutex);
        for (auto const& tray : m_trays) {
            if (tray->id() == settings.id)
                return make_error("a tray icon with id `" + settings.id + "` already exists");
        }
        auto uid = static_cast<UINT>(m_trays.size() + 1);
        auto icon = std::make_shared<WinTrayIcon>(*this, uid, std::move(settings));
        // Explorer may not have its taskbar yet (a start at sign-in), or may be busy: the icon is
        // offered again on a timer, and whenever the taskbar announces "TaskbarCreated".
        m_trays.push_back(icon);
        if (!icon->add()) {
            log::line("⚠️ The notification area is not there yet; the tray icon waits for it");
            retry_tray_icons_later();
        }
        return TrayIconPtr(icon);
    });
}

TrayIconPtr WinShell::tray_by_id(std::string_view id)
{
    std::lock_guard lock(m_trays_mutex);
    for (auto const& tray : m_trays) {
        if (tray->id() == id)
            return tray;
    }
    return nullptr;
}

void WinShell::readd_tray_icons()
{
    std::vector<TrayIconPtr> trays;
    {
        std::lock_guard lock(m_trays_mutex);
        trays = m_trays;
    }
    bool all_there = true;
    for (auto const& tray : trays)
        all_there = static_cast<WinTrayIcon&>(*tray).add() && all_there;
    if (!all_there)
        retry_tray_icons_later();
}

bool WinShell::add_missing_tray_icons()
{
    std::vector<TrayIconPtr> trays;
    {
        std::lock_guard lock(m_trays_mutex);
        trays = m_trays;
    }
    bool all_there = true;
    for (auto const& tray : trays) {
        auto& icon = static_cast<WinTrayIcon&>(*tray);
        all_there = (icon.added() || icon.add()) && all_there;
    }
    return all_there;
}

void WinShell::tray_callback(WPARAM wparam, LPARAM lparam)
{
    // Version 4: the event in the low word of lparam, the icon's id in the high word, the anchor
    // point in wparam.
    auto const event = LOWORD(lparam);
    auto const uid = HIWORD(lparam);
    POINT const anchor { static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam)) };
    std::shared_ptr<WinTrayIcon> icon;
    {
        std::lock_guard lock(m_trays_mutex);
        if (uid >= 1 && uid <= m_trays.size())
            icon = std::static_pointer_cast<WinTrayIcon>(m_trays[uid - 1]);
    }
    if (icon)
        icon->dispatch(event, anchor, static_cast<DWORD>(GetMessageTime()));
}

}
