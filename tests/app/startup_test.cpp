#include "app/startup.h"

#include "panel/panel.h"
#include "platform/theme.h"
#include "platform/web_runtime.h"
#include "support/fake_shell.h"
#include "support/fake_timing_ports.h"
#include "tray/tray.h"

#include <gtest/gtest.h>

namespace chimewell {
namespace {

class FakeWebRuntime : public WebRuntime {
public:
    std::optional<std::string> installed_version() override { return version; }
    bool ask_yes_no(std::string_view caption, std::string_view text) override
    {
        asked.emplace_back(std::string(caption), std::string(text));
        return answer_yes;
    }
    void open_link(std::string_view url) override { opened.emplace_back(url); }

    std::optional<std::string> version;
    bool answer_yes { false };
    std::vector<std::pair<std::string, std::string>> asked;
    std::vector<std::string> opened;
};

TEST(WebRuntimeCheckTest, VersionsThatCount)
{
    struct Case {
        std::optional<std::string> version;
        bool installed;
    };
    Case const cases[] = {
        { "2.50.6", true },
        { " 1.0 ", true },
        { "\t1.0\n", true },
        { "0.0.0.0", false },
        { " 0.0.0.0 ", false },
        { "0.0.0.0.0", true },
        { "   ", false },
        { "", false },
        { std::nullopt, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.version.value_or("(none)"));
        FakeWebRuntime runtime;
        runtime.version = c.version;
        EXPECT_EQ(web_runtime_installed(runtime), c.installed);
        EXPECT_EQ(check_web_runtime(runtime), c.installed);
        EXPECT_EQ(runtime.asked.empty(), c.installed);
        EXPECT_TRUE(runtime.opened.empty());
    }
}

TEST(WebRuntimeCheckTest, MissingRuntimeOffersTheDownloadPage)
{
    for (bool yes : { false, true }) {
        SCOPED_TRACE(yes);
        FakeWebRuntime runtime;
        runtime.answer_yes = yes;
        EXPECT_FALSE(check_web_runtime(runtime));
        ASSERT_EQ(runtime.asked.size(), 1u);
        EXPECT_EQ(runtime.asked[0].first, "Chimewell");
        EXPECT_EQ(runtime.asked[0].second,
            "Chimewell needs the Microsoft Edge WebView2 Runtime, which isn't installed on this PC.\n\n"
            "Open the download page now? Install it, then start Chimewell again.");
        EXPECT_EQ(runtime.opened,
            yes ? std::vector<std::string> { "https://go.microsoft.com/fwlink/p/?LinkId=2124703" }
                : std::vector<std::string> {});
    }
}

class FixedTheme : public Theme {
public:
    explicit FixedTheme(std::optional<bool> light)
        : m_light(light)
    {
    }
    std::optional<bool> light_theme() override { return m_light; }

private:
    std::optional<bool> m_light;
};

TEST(StartupTest, SharedStateStartsEmptyWithTheThemeReadNow)
{
    for (auto light : { std::optional<bool> { true }, std::optional<bool> { false }, std::optional<bool> {} }) {
        testing::FakeApp fake;
        FixedTheme theme(light);
        create_shared_state(fake.app, theme, std::make_shared<testing::FakeWakeTimer>());
        EXPECT_EQ(fake.app.state<TrayState>().light_theme.load(), light.value_or(false));
        auto& panel = fake.app.state<PanelState>();
        EXPECT_FALSE(panel.anchor || panel.panel_height || panel.hidden_at);
        EXPECT_TRUE(panel.pin_reasons.empty());
    }
}

}
}
