#pragma once

#include "shell/windows/win_shell.h"

#include <shellapi.h>

namespace chimewell::win {

// One icon in the notification area, reached through the shell's message window under `uid`.
// Main thread only, except set_image and rect.
class WinTrayIcon final : public TrayIcon {
public:
    WinTrayIcon(WinShell& shell, UINT uid, TrayIconSettings settings);
    ~WinTrayIcon() override;

    std::string id() const override { return m_settings.id; }
    Result<void> set_image(RgbaImage image) override;
    std::optional<PhysicalRect> rect() const override;

    // Adds the icon to the notification area; false when there is none (yet).
    bool add();
    bool added() const { return m_added; }
    // Takes the icon out of the notification area.
    void remove();
    HICON icon() const { return m_icon; }
    // A callback event of version 4 (NIN_SELECT, WM_CONTEXTMENU, ...) with its anchor point and the
    // time it was posted.
    void dispatch(UINT event, POINT anchor, DWORD time);
    // The menu item of command `command` (as TrackPopupMenuEx returns it) was chosen.
    void choose(UINT command);
    Result<void> balloon(std::string const& title, std::string const& body);

private:
    NOTIFYICONDATAW notify_data(UINT flags) const;
    void show_menu(POINT anchor);

    WinShell& m_shell;
    UINT m_uid;
    TrayIconSettings m_settings;
    HICON m_icon { nullptr };
    bool m_added { false };
    // When the last NIN_KEYSELECT was posted.
    std::optional<DWORD> m_last_key_select;
};

}
