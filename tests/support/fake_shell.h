#pragma once
// A shell without windows on screen, for unit tests: it records emitted events and created windows
// and runs main-thread jobs at once.

#include "desktop/app.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace chimewell::testing {

struct EmittedEvent {
    std::string target;
    std::string event;
    Json payload;
};

class FakeWindow : public Window {
public:
    explicit FakeWindow(WindowSettings settings)
        : m_settings(std::move(settings))
        , m_visible(m_settings.visible)
    {
    }

    std::string label() const override { return m_settings.label; }
    Result<void> show() override
    {
        if (auto failed = failure("show"))
            return *failed;
        m_visible = true;
        if (m_settings.show_with_content && !m_content_later)
            m_has_content = true;
        if (m_has_content)
            reveal();
        return {};
    }
    Result<void> hide() override
    {
        m_visible = false;
        return {};
    }
    Result<void> set_focus() override
    {
        if (auto failed = failure("set_focus"))
            return *failed;
        // As the shells do: not before the user can see its page; it takes the focus then.
        if (m_settings.show_with_content && !m_revealed)
            m_focus_requested = true;
        else if (!m_refuse_focus)
            m_focused = true;
        return {};
    }
    Result<bool> is_visible() const override
    {
        if (m_destroyed)
            return make_error("window destroyed");
        return m_visible;
    }
    Result<bool> is_focused() const override
    {
        if (m_destroyed)
            return make_error("window destroyed");
        return m_focused;
    }
    Result<void> set_size(LogicalSize size) override
    {
        m_logical_size = size;
        return {};
    }
    Result<void> set_physical_size(PhysicalSize size) override
    {
        if (auto failed = failure("set_physical_size"))
            return *failed;
        m_size = size;
        return {};
    }
    Result<void> set_position(PhysicalPosition position) override
    {
        if (auto failed = failure("set_position"))
            return *failed;
        m_position = position;
        return {};
    }
    Result<PhysicalPosition> outer_position() const override { return m_position; }
    Result<PhysicalSize> outer_size() const override { return m_size; }
    Result<double> scale_factor() const override { return m_scale; }
    std::optional<Monitor> current_monitor() const override { return m_monitor; }
    Result<void> set_skip_taskbar(bool skip) override
    {
        m_skip_taskbar = skip;
        return {};
    }
    Result<void> set_always_on_top(bool on_top) override
    {
        m_on_top = on_top;
        return {};
    }
    Result<void> set_backdrop(BackdropEffect, std::optional<BackdropTint>) override
    {
        return make_error("no blur-behind protocol on this desktop");
    }
    Result<void> destroy() override
    {
        m_destroyed = true;
        if (m_handler) {
            WindowEvent event(WindowEventKind::Destroyed);
            m_handler(event);
        }
        return {};
    }
    void on_window_event(WindowEventHandler handler) override { m_handler = std::move(handler); }

    // A window shown with its content whose page draws late (m_content_later) draws it now; shown
    // already, it is revealed.
    void draw_content()
    {
        m_has_content = true;
        if (m_visible)
            reveal();
    }

    // Delivers an event as the shell would; returns whether a close was prevented.
    bool deliver(WindowEventKind kind)
    {
        WindowEvent event(kind);
        if (m_handler)
            m_handler(event);
        return event.close_prevented();
    }

    // An operation named here fails with the given text.
    std::optional<Error> failure(std::string const& operation) const
    {
        auto it = m_failures.find(operation);
        if (it == m_failures.end())
            return std::nullopt;
        return make_error(it->second);
    }

    // On the screen with its content, once: the focus asked for meanwhile is taken, then it is reported.
    void reveal()
    {
        if (!m_settings.show_with_content || m_revealed)
            return;
        m_revealed = true;
        if (std::exchange(m_focus_requested, false) && !m_refuse_focus)
            m_focused = true;
        deliver(WindowEventKind::Revealed);
    }

    WindowSettings m_settings;
    std::map<std::string, std::string> m_failures;
    bool m_refuse_focus { false }; // another application keeps the focus
    // A window shown with its content: its page draws only at draw_content(), so a show leaves it on
    // the screen without its content (as after the shell's bound); otherwise it draws at the show.
    bool m_content_later { false };
    bool m_has_content { false };
    bool m_revealed { false };
    bool m_focus_requested { false };
    bool m_visible { false };
    bool m_focused { false };
    bool m_destroyed { false };
    bool m_skip_taskbar { false };
    bool m_on_top { false };
    double m_scale { 1.0 };
    LogicalSize m_logical_size;
    PhysicalSize m_size;
    PhysicalPosition m_position;
    std::optional<Monitor> m_monitor;
    WindowEventHandler m_handler;
};

class FakeTrayIcon : public TrayIcon {
public:
    explicit FakeTrayIcon(TrayIconSettings settings)
        : m_settings(std::move(settings))
    {
    }

    std::string id() const override { return m_settings.id; }
    Result<void> set_image(RgbaImage image) override
    {
        std::lock_guard lock(m_mutex);
        m_images.push_back(std::move(image));
        return {};
    }
    std::optional<PhysicalRect> rect() const override { return m_rect; }

    // Every image set after the icon was built, in order.
    std::vector<RgbaImage> images() const
    {
        std::lock_guard lock(m_mutex);
        return m_images;
    }
    void click(TrayIconEvent const& event) { m_settings.on_icon_event(event); }
    void choose(std::string id) { m_settings.on_menu_event(TrayMenuEvent { std::move(id) }); }

    TrayIconSettings m_settings;
    std::optional<PhysicalRect> m_rect;
    mutable std::mutex m_mutex;
    std::vector<RgbaImage> m_images;
};

class FakeShell : public Shell {
public:
    std::atomic<int> m_prepare_asks { 0 };

    WindowPtr get_window(std::string_view label) override
    {
        std::lock_guard lock(m_mutex);
        for (auto const& window : m_windows) {
            if (window->label() == label && !window->m_destroyed)
                return window;
        }
        return nullptr;
    }

    std::vector<WindowPtr> windows() override
    {
        std::lock_guard lock(m_mutex);
        std::vector<WindowPtr> open;
        for (auto const& window : m_windows) {
            if (!window->m_destroyed)
                open.push_back(window);
        }
        return open;
    }

    // The asks for a web process ahead, counted.
    void prepare_window(WindowSettings const&) override { ++m_prepare_asks; }

    Result<WindowPtr> create_window(WindowSettings const& settings) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_create_error.empty())
            return make_error(m_create_error);
        auto window = std::make_shared<FakeWindow>(settings);
        if (m_on_create)
            m_on_create(*window);
        m_windows.push_back(window);
        return WindowPtr(window);
    }

    Result<void> emit_to(std::string_view target, std::string_view event, Json const& payload) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back({ std::string(target), std::string(event), payload });
        return {};
    }

    std::vector<Monitor> available_monitors() override { return m_monitors; }
    Result<std::optional<Monitor>> primary_monitor() override
    {
        if (!m_primary_error.empty())
            return make_error(m_primary_error);
        return m_primary;
    }
    std::optional<Monitor> monitor_from_point(double x, double y) override
    {
        for (auto const& monitor : m_monitors) {
            auto const& r = monitor.rect;
            if (x >= r.position.x && y >= r.position.y && x < r.position.x + double(r.size.width)
                && y < r.position.y + double(r.size.height))
                return monitor;
        }
        return std::nullopt;
    }

    void run_on_main(std::function<void()> job) override { job(); }
    bool is_main_thread() const override { return true; }
    void exit(int code) override { m_exit_code = code; }
    void restart() override { m_restarted = true; }

    Result<TrayIconPtr> create_tray_icon(TrayIconSettings settings) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_tray_error.empty())
            return make_error(m_tray_error);
        auto icon = std::make_shared<FakeTrayIcon>(std::move(settings));
        icon->m_rect = m_tray_rect;
        m_trays.push_back(icon);
        return TrayIconPtr(icon);
    }
    TrayIconPtr tray_by_id(std::string_view id) override { return fake_tray(id); }

    std::shared_ptr<FakeTrayIcon> fake_tray(std::string_view id)
    {
        std::lock_guard lock(m_mutex);
        for (auto const& icon : m_trays) {
            if (icon->id() == id)
                return icon;
        }
        return nullptr;
    }

    std::vector<EmittedEvent> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    std::shared_ptr<FakeWindow> add_window(WindowSettings settings)
    {
        std::lock_guard lock(m_mutex);
        auto window = std::make_shared<FakeWindow>(std::move(settings));
        m_windows.push_back(window);
        return window;
    }

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<FakeWindow>> m_windows;
    std::vector<EmittedEvent> m_events;
    std::vector<Monitor> m_monitors;
    std::optional<Monitor> m_primary;
    std::string m_primary_error; // when set, asking for the primary monitor fails with it
    std::string m_create_error;
    std::function<void(FakeWindow&)> m_on_create; // prepares each window that create_window makes
    std::optional<int> m_exit_code;
    bool m_restarted { false };
    std::vector<std::shared_ptr<FakeTrayIcon>> m_trays;
    std::string m_tray_error; // when set, building a tray icon fails with it
    std::optional<PhysicalRect> m_tray_rect; // the rectangle that new tray icons report
};

// An application handle over a fake shell and a real runtime.
struct FakeApp {
    // The handlers that the code under test gives to windows and tray icons hold the App, which holds
    // the shell that holds them: drop them as a real shell does when its windows go, or the whole
    // graph outlives the test (LeakSanitizer reports it).
    ~FakeApp()
    {
        std::lock_guard lock(shell->m_mutex);
        for (auto const& window : shell->m_windows)
            window->m_handler = nullptr;
        for (auto const& icon : shell->m_trays) {
            icon->m_settings.on_menu_event = nullptr;
            icon->m_settings.on_icon_event = nullptr;
            icon->m_settings.on_rect_changed = nullptr;
        }
    }

    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>();
    App app { shell, runtime };
};

}
