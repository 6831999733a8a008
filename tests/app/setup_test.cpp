#include "app/setup.h"

#include "panel/panel.h"
#include "platform/image_decoder.h"
#include "platform/startup_activation.h"
#include "support/fake_clock.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"
#include "tray/tray.h"

#include <gtest/gtest.h>

namespace chimewell {
namespace {

class FixedActivation : public StartupActivation {
public:
    explicit FixedActivation(bool yes)
        : m_yes(yes)
    {
    }
    bool activated_by_startup_task() override { return m_yes; }

private:
    bool m_yes;
};

TEST(StartedAtLoginTest, ExactFlagAfterTheProgramName)
{
    struct Case {
        std::vector<std::string> args;
        bool activated;
        bool login;
    };
    Case const cases[] = {
        { { "chimewell", "--autostart" }, false, true }, { { "chimewell", "--verbose", "--autostart" }, false, true },
        { { "chimewell" }, false, false }, { {}, false, false },
        { { "--autostart" }, false, false }, // the program's own name does not count
        { { "chimewell", "--Autostart" }, false, false }, { { "chimewell", "--AUTOSTART" }, false, false },
        { { "chimewell", "--autostart=1" }, false, false }, { { "chimewell", "--autostart " }, false, false },
        { { "chimewell", "-autostart" }, false, false }, { { "chimewell", "autostart" }, false, false },
        { { "chimewell" }, true, true }, // the system's startup task
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        FixedActivation activation(c.activated);
        EXPECT_EQ(started_at_login(&activation, c.args), c.login);
    }
    EXPECT_FALSE(started_at_login(nullptr, { "chimewell" }));
}

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake.shell->m_monitors = { Monitor { "m", { { 0, 0 }, { 1920, 1080 } }, { { 0, 0 }, { 1920, 1040 } }, 1.0 } };
        fake.shell->m_primary = fake.shell->m_monitors[0];
        fake.app.manage(std::make_shared<PanelState>(clock));
        fake.app.manage(std::make_shared<TrayState>(true));
        WindowSettings settings;
        settings.label = "panel";
        settings.visible = false;
        panel = fake.shell->add_window(settings);

        context.args = { "chimewell" };
        context.activation = activation;
        context.image_decoder = make_image_decoder();
        context.slot = &slot;
        auto body = [this](char const* name) { return [this, name](App) { ran.push_back(name); }; };
        context.theme_watcher = body("theme");
        context.tick_loop = body("tick");
        context.power_watcher = body("power");
        context.keep_awake_loop = body("awake");
        // Threads "start" at once, in order, so the test sees the order in which set-up started them.
        context.spawn_thread = [this](std::function<void()> thread) -> Result<void> {
            thread();
            return {};
        };
    }

    testing::FakeClock clock;
    testing::FakeApp fake;
    std::shared_ptr<testing::FakeWindow> panel;
    std::shared_ptr<FixedActivation> activation = std::make_shared<FixedActivation>(false);
    AppSlot slot;
    SetupContext context;
    std::vector<std::string> ran;
    testing::LogCapture log;
};

TEST_F(SetupTest, NormalStartShowsThePanel)
{
    ASSERT_TRUE(setup(fake.app, context).ok());
    EXPECT_EQ(log.out(), (std::vector<std::string> { "🚀 Chimewell starting", "🔔 Panel shown", "🚀 Setup completed" }));
    EXPECT_TRUE(panel->m_visible);
    EXPECT_TRUE(panel->m_skip_taskbar);
    EXPECT_EQ(ran, (std::vector<std::string> { "theme", "tick", "power", "awake" }));
    EXPECT_TRUE(slot.get().has_value());

    auto icon = fake.shell->fake_tray("main");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->m_settings.tooltip, "Chimewell");
    EXPECT_FALSE(icon->m_settings.menu_on_left_click);
    EXPECT_EQ(icon->m_settings.menu, tray_menu_items(false));
    TrayState light(true);
    EXPECT_EQ(icon->m_settings.image, tray_icon_image(light, *make_image_decoder()));

    // The handlers are wired: the icon's place becomes the anchor, focus loss hides, a right click
    // does nothing, the menu quits.
    icon->m_settings.on_rect_changed(PhysicalRect { { 1888, 0 }, { 32, 30 } });
    EXPECT_EQ(fake.app.state<PanelState>().anchor, (TrayRect { 1888, 0, 32, 30 }));
    panel->deliver(WindowEventKind::Unfocused);
    EXPECT_FALSE(panel->m_visible);
    icon->click({ TrayIconEventKind::Click, TrayMouseButton::Right, TrayButtonState::Up, {} });
    EXPECT_FALSE(panel->m_visible);
    icon->choose("quit");
    EXPECT_EQ(fake.shell->m_exit_code, 0);
}

TEST_F(SetupTest, LoginStartStaysInTheTray)
{
    context.args = { "chimewell", "--autostart" };
    context.has_update_key = true;
    ASSERT_TRUE(setup(fake.app, context).ok());
    EXPECT_EQ(log.out(),
        (std::vector<std::string> {
            "🚀 Chimewell starting", "🔕 Started at login, staying in the tray", "🚀 Setup completed" }));
    EXPECT_FALSE(panel->m_visible);
    EXPECT_EQ(fake.shell->fake_tray("main")->m_settings.menu, tray_menu_items(true));
}

TEST_F(SetupTest, PowerWatcherOnlyWhenThisSetupFilledTheSlot)
{
    ASSERT_TRUE(slot.fill(fake.app));
    ASSERT_TRUE(setup(fake.app, context).ok());
    EXPECT_EQ(ran, (std::vector<std::string> { "theme", "tick", "awake" }));
}

TEST_F(SetupTest, LoopsMissingFromTheBuildAreSkipped)
{
    context.tick_loop = nullptr;
    context.power_watcher = nullptr;
    context.keep_awake_loop = nullptr;
    ASSERT_TRUE(setup(fake.app, context).ok());
    EXPECT_EQ(ran, std::vector<std::string> { "theme" });
    EXPECT_TRUE(slot.get().has_value());
}

TEST_F(SetupTest, TrayFailureFailsBeforeAnyThread)
{
    fake.shell->m_tray_error = "no tray host";
    auto result = setup(fake.app, context);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error_message(), "no tray host");
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(slot.get().has_value());
    EXPECT_FALSE(panel->m_visible);
}

TEST_F(SetupTest, WithoutAPanelWindowSetupStillSucceeds)
{
    panel->m_destroyed = true;
    ASSERT_TRUE(setup(fake.app, context).ok());
    EXPECT_EQ(log.out(), (std::vector<std::string> { "🚀 Chimewell starting", "🚀 Setup completed" }));
    EXPECT_FALSE(panel->m_skip_taskbar);
}

TEST_F(SetupTest, ThreadThatCannotStartIsFatal)
{
    // The fixture's runtime has threads of its own: a child forked from here may inherit a lock one of
    // them held, and hang. The child runs the test afresh instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    context.spawn_thread
        = [](std::function<void()>) -> Result<void> { return make_error("Resource temporarily unavailable"); };
    EXPECT_EXIT((void)setup(fake.app, context), ::testing::ExitedWithCode(101), "failed to spawn thread");
}

}
}
