#include "tray/tray.h"

#include "panel/panel.h"
#include "platform/image_decoder.h"
#include "platform/theme.h"
#include "support/fake_clock.h"
#include "support/fake_shell.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <deque>

namespace chimewell {
namespace {

using namespace std::chrono_literals;

TEST(TrayMenuTest, UpdateItemOnlyWithAnUpdateKey)
{
    using Items = std::vector<TrayMenuItem>;
    Items const without { { "open", "Open" }, { "", "", true }, { "quit", "Quit Chimewell" } };
    Items const with { { "open", "Open" }, { "check-updates", "Check for Updates…" }, { "", "", true },
        { "quit", "Quit Chimewell" } };
    EXPECT_EQ(tray_menu_items(false), without);
    EXPECT_EQ(tray_menu_items(true), with);
}

TEST(ThemeReadingTest, PortalAndGSettingsValues)
{
    EXPECT_EQ(light_theme_from_portal(0), std::nullopt);
    EXPECT_EQ(light_theme_from_portal(1), false);
    EXPECT_EQ(light_theme_from_portal(2), true);
    EXPECT_EQ(light_theme_from_portal(3), std::nullopt);
    EXPECT_EQ(light_theme_from_color_scheme("prefer-light"), true);
    EXPECT_EQ(light_theme_from_color_scheme("prefer-dark"), false);
    EXPECT_EQ(light_theme_from_color_scheme("default"), std::nullopt);
    EXPECT_EQ(light_theme_from_color_scheme("Prefer-Light"), std::nullopt);
    EXPECT_EQ(light_theme_from_color_scheme(""), std::nullopt);
}

TEST(ThemeReadingTest, GtkThemeNames)
{
    struct Case {
        char const* name;
        std::optional<bool> light;
    };
    Case const cases[] = {
        { "Adwaita", true },
        { "HighContrast", true },
        { "Adwaita-dark", false },
        { "Arc-Dark", false },
        { "Mint-Y-Dark-Aqua", false },
        { "Materia-dark-compact", false },
        // "dark" only as a whole part after a dash, not inside a word or as the whole name.
        { "Darkroom", true },
        { "Dark", true },
        { "Adwaita-", true },
        { "", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(light_theme_from_gtk_theme(c.name), c.light) << c.name;
}

TEST(ThemeReadingTest, GnomeShellsTopBarIsDarkWhateverTheTheme)
{
    struct Case {
        char const* desktop;
        std::optional<bool> light;
    };
    Case const cases[] = {
        { "GNOME", false },
        { "ubuntu:GNOME", false },
        { "GNOME-Classic:GNOME", false },
        { "XFCE", std::nullopt },
        { "KDE", std::nullopt },
        { "X-Cinnamon", std::nullopt },
        { "GNOMEish", std::nullopt },
        { "", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(light_theme_from_desktop(c.desktop), c.light) << c.desktop;
}

// Answers from a list, then "no answer" for ever.
class ScriptedTheme : public Theme {
public:
    explicit ScriptedTheme(std::deque<std::optional<bool>> answers)
        : m_answers(std::move(answers))
    {
    }
    std::optional<bool> light_theme() override
    {
        ++reads;
        if (m_answers.empty())
            return std::nullopt;
        auto answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    int reads { 0 };

private:
    std::deque<std::optional<bool>> m_answers;
};

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake.app.manage(std::make_shared<PanelState>(clock));
        fake.app.manage(std::make_shared<TrayState>(false));
        WindowSettings settings;
        settings.label = "panel";
        settings.visible = false;
        panel = fake.shell->add_window(settings);
        TrayIconSettings tray;
        tray.id = "main";
        tray.on_menu_event = [this](TrayMenuEvent const& event) { on_tray_menu_event(fake.app, event); };
        icon = std::static_pointer_cast<testing::FakeTrayIcon>(fake.shell->create_tray_icon(tray).value());
    }

    RgbaImage image_for(bool light)
    {
        TrayState state(light);
        return tray_icon_image(state, *make_image_decoder());
    }

    testing::FakeClock clock;
    testing::FakeApp fake;
    std::shared_ptr<testing::FakeWindow> panel;
    std::shared_ptr<testing::FakeTrayIcon> icon;
    std::shared_ptr<ImageDecoder> decoder = make_image_decoder();
    testing::LogCapture log;
};

TEST_F(TrayTest, MenuChoices)
{
    icon->choose("something-else");
    EXPECT_FALSE(panel->m_visible);
    EXPECT_FALSE(fake.shell->m_exit_code.has_value());

    icon->choose("open");
    EXPECT_TRUE(panel->m_visible);

    panel->m_visible = false;
    icon->choose("check-updates");
    EXPECT_TRUE(panel->m_visible);
    auto events = fake.shell->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].event, "panel-shown");
    EXPECT_EQ(events[2].event, "check-for-updates");
    EXPECT_EQ(events[2].target, "panel");
    EXPECT_TRUE(events[2].payload.is_null());

    icon->choose("Quit");
    EXPECT_FALSE(fake.shell->m_exit_code.has_value());
    icon->choose("quit");
    EXPECT_EQ(fake.shell->m_exit_code, 0);
}

TEST_F(TrayTest, ImagesAreBellsWithAnOrangeBadge)
{
    auto pixel = [](RgbaImage const& image, uint32_t x, uint32_t y) {
        auto const* p = &image.rgba[(size_t(y) * image.width + x) * 4];
        return std::array<uint8_t, 4> { p[0], p[1], p[2], p[3] };
    };
    auto const dark = image_for(false);
    auto const light = image_for(true);
    for (auto const* image : { &dark, &light }) {
        ASSERT_EQ(image->width, 32u);
        ASSERT_EQ(image->height, 32u);
        ASSERT_EQ(image->rgba.size(), 32u * 32 * 4);
        // The badge's centre, upper right, is the same orange on both.
        auto badge = pixel(*image, 24, 7);
        EXPECT_EQ(badge[3], 255);
        EXPECT_GT(badge[0], 200);
        EXPECT_GT(badge[1], 100);
        EXPECT_LT(badge[2], 60);
        // Corners are transparent.
        EXPECT_EQ(pixel(*image, 0, 31)[3], 0);
        EXPECT_EQ(pixel(*image, 31, 31)[3], 0);
    }
    // The bell's body: near-white for the dark theme, black for the light one.
    auto body_dark = pixel(dark, 14, 16);
    auto body_light = pixel(light, 14, 16);
    EXPECT_EQ(body_dark[3], 255);
    EXPECT_EQ(body_light[3], 255);
    EXPECT_GT(body_dark[0], 230);
    EXPECT_LT(body_light[0], 20);
}

TEST_F(TrayTest, ThemeCheckRefreshesOnlyOnAChange)
{
    ScriptedTheme theme({ false, true, true, std::nullopt, false });
    check_theme(fake.app, theme, *decoder); // dark, as before
    EXPECT_TRUE(icon->images().empty());
    check_theme(fake.app, theme, *decoder); // light
    check_theme(fake.app, theme, *decoder); // light again
    check_theme(fake.app, theme, *decoder); // no answer: dark
    check_theme(fake.app, theme, *decoder); // dark
    auto images = icon->images();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0], image_for(true));
    EXPECT_EQ(images[1], image_for(false));
    EXPECT_FALSE(fake.app.state<TrayState>().light_theme.load());
}

TEST_F(TrayTest, WatcherChecksEveryFiveSecondsOfTicks)
{
    auto theme = std::make_shared<ScriptedTheme>(std::deque<std::optional<bool>> { true });
    ThemeWatch watch(fake.app, clock, theme, decoder);
    // Ticks a second apart, and one late by half a second: a check comes once five seconds have passed.
    std::vector<int> reads;
    for (int tick = 1; tick <= 16; ++tick) {
        clock.advance(tick == 7 ? 1500ms : 1000ms);
        watch.on_tick();
        reads.push_back(theme->reads);
    }
    EXPECT_EQ(reads, (std::vector<int> { 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3 }));
    EXPECT_EQ(icon->images().size(), 2u); // light after the first check, then dark (no answer)
}

TEST_F(TrayTest, RefreshWithoutAnIconDoesNothing)
{
    fake.shell->m_trays.clear();
    fake.app.state<TrayState>().light_theme = true;
    refresh_tray_icon(fake.app, *decoder);
    EXPECT_TRUE(icon->images().empty());
}

class BrokenDecoder : public ImageDecoder {
public:
    Result<RgbaImage> decode_png(std::span<uint8_t const>) override { return make_error("bad IHDR"); }
};

TEST(TrayImageDeathTest, UndecodableBuiltInImageIsFatal)
{
    TrayState state(false);
    BrokenDecoder decoder;
    EXPECT_EXIT(tray_icon_image(state, decoder), ::testing::ExitedWithCode(101),
        "the built-in tray image must be a valid PNG: bad IHDR");
}

TEST(ImageDecoderTest, RejectsWhatIsNotAPng)
{
    auto decoder = make_image_decoder();
    std::vector<uint8_t> junk { 'G', 'I', 'F', '8', '9', 'a', 0, 0 };
    EXPECT_FALSE(decoder->decode_png(junk).ok());
    EXPECT_FALSE(decoder->decode_png({}).ok());
}

}
}
