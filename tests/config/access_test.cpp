#include "config/access.h"
#include "config/app_config.h"

#include <gtest/gtest.h>
#include <string>

namespace chimewell {
namespace {

TEST(AccessTableTest, HoldsEveryGrantedCommandOncePerWindowKind)
{
    auto table = CommandAccessTable::build();
    ASSERT_EQ(table.size(), 142u);

    int panel_only = 0, both = 0, overlay_only = 0;
    for (auto const& [command, grants] : table.entries()) {
        bool panel = false, overlay = false;
        for (auto const& grant : grants) {
            for (auto const& pattern : grant.windows) {
                panel |= pattern == "panel";
                overlay |= pattern == "overlay-*";
            }
        }
        if (panel && overlay)
            ++both;
        else if (panel)
            ++panel_only;
        else if (overlay)
            ++overlay_only;
        else
            ADD_FAILURE() << command << " has an entry that grants nothing";
    }
    EXPECT_EQ(panel_only, 44);
    EXPECT_EQ(both, 97);
    EXPECT_EQ(overlay_only, 1);
}

TEST(AccessTableTest, ChecksCallsByWindowLabel)
{
    struct Case {
        std::string_view command, label;
        std::string_view refusal; // empty: allowed
    };
    Case const cases[] = {
        { "timer_schedule", "panel", "" },
        { "timer_schedule", "overlay-1", "Command timer_schedule not allowed by ACL" },
        { "show_overlay", "overlay-2", "Command show_overlay not allowed by ACL" },
        { "prepare_overlay", "panel", "" },
        { "prepare_overlay", "overlay-2", "Command prepare_overlay not allowed by ACL" },
        { "secret_get", "overlay-2", "Command secret_get not allowed by ACL" },
        { "overlay_payload", "overlay-12", "" },
        { "play_sound", "overlay-1", "" },
        { "stop_sound", "panel", "" },
        { "overlay_payload", "overlay-", "" },
        { "overlay_payload", "overlays", "Command overlay_payload not allowed by ACL" },
        { "overlay_payload", "Panel", "Command overlay_payload not allowed by ACL" },
        { "overlay_payload", "panel-2", "Command overlay_payload not allowed by ACL" },
        { "plugin:window|destroy", "panel", "Command plugin:window|destroy not allowed by ACL" },
        { "plugin:window|destroy", "overlay-3", "" },
        { "plugin:window|is_visible", "panel", "" },
        { "plugin:window|is_visible", "overlay-3", "" },
        { "plugin:window|set_size", "panel", "Command plugin:window|set_size not allowed by ACL" },
        { "plugin:notification|notify", "panel", "" },
        { "plugin:notification|notify", "overlay-1", "Command plugin:notification|notify not allowed by ACL" },
        { "plugin:event|emit_to", "overlay-1", "" },
        { "plugin:event|listen", "panel", "" },
        { "plugin:opener|open_url", "overlay-1", "" },
        { "plugin:updater|check", "panel", "Command plugin:updater|check not allowed by ACL" },
        { "plugin:shell|execute", "panel", "plugin shell not found" },
        { "plugin:nothing", "panel", "plugin nothing not found" },
        { "Timer_schedule", "panel", "Command Timer_schedule not found" },
        { "timer_schedule ", "panel", "Command timer_schedule  not found" },
        { "", "panel", "Command  not found" },
        { "timer_schedule", "", "Command timer_schedule not allowed by ACL" },
    };
    auto table = CommandAccessTable::build();
    for (auto const& c : cases) {
        auto result = table.check(c.command, c.label, PageOrigin::LocalPages);
        std::string got = result.ok() ? "" : result.error_message();
        EXPECT_EQ(got, c.refusal) << c.command << " from " << c.label;
    }
}

TEST(AccessTableTest, RefusesPagesFromAnyOtherOrigin)
{
    auto table = CommandAccessTable::build();
    auto result = table.check("timer_schedule", "panel", PageOrigin::Other);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error_message(), "Command timer_schedule not allowed by ACL");
    EXPECT_FALSE(table.check("plugin:event|emit", "panel", PageOrigin::Other).ok());
}

TEST(WildcardTest, MatchesTheWholeText)
{
    struct Case {
        std::string_view pattern, text;
        bool match;
    };
    Case const cases[] = {
        { "panel", "panel", true },
        { "panel", "panel2", false },
        { "panel", "", false },
        { "overlay-*", "overlay-", true },
        { "overlay-*", "overlay-17", true },
        { "overlay-*", "overlays", false },
        { "overlay-*", "xoverlay-1", false },
        { "*", "", true },
        { "a*b*c", "aXXbYYc", true },
        { "a*b*c", "aXXbYY", false },
        { "a*b", "abab", true },
        { "**", "anything", true },
        { "https://*", "https://", true },
        { "https://*", "http://x", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
}

TEST(LinkScopeTest, AllowsMailPhoneAndWebAddressesOnly)
{
    struct Case {
        std::string_view url;
        bool allowed;
    };
    Case const cases[] = {
        { "mailto:feedback@example.com", true },
        { "tel:+15551234", true },
        { "https://meet.example.com/abc-defg-hij", true },
        { "http://example.com", true },
        { "https://", true },
        { "mailto:", true },
        { "file:///etc/passwd", false },
        { "chimewell://open", false },
        { "javascript:alert(1)", false },
        { "HTTPS://EXAMPLE.COM", false },
        { " https://example.com", false },
        { "", false },
    };
    auto scope = UrlOpenScope::build();
    ASSERT_EQ(scope.allowed().size(), 4u);
    EXPECT_EQ(scope.allowed()[0], (Json { { "url", "mailto:*" } }));
    EXPECT_TRUE(scope.denied().empty());
    for (auto const& c : cases)
        EXPECT_EQ(scope.allows(c.url), c.allowed) << c.url;
}

TEST(AppConfigTest, DeclaresTheHiddenFramelessPanel)
{
    auto context = build_context(embedded_assets());
    auto const& config = context.config;
    EXPECT_EQ(config.product_name, "Chimewell");
    EXPECT_EQ(config.version, "0.1.1");
    ASSERT_EQ(config.windows.size(), 1u);
    auto const& panel = config.windows[0];
    EXPECT_EQ(panel.label, "panel");
    EXPECT_EQ(panel.page, "index.html");
    EXPECT_EQ(panel.title, "Chimewell");
    EXPECT_EQ(panel.width, 380);
    EXPECT_EQ(panel.height, 480);
    EXPECT_FALSE(panel.visible);
    EXPECT_FALSE(panel.focus);
    EXPECT_FALSE(panel.resizable);
    EXPECT_FALSE(panel.decorations);
    EXPECT_TRUE(panel.transparent);
    EXPECT_FALSE(panel.shadow);
    EXPECT_TRUE(panel.always_on_top);
    EXPECT_TRUE(panel.skip_taskbar);
    EXPECT_EQ(context.package.authors, "Vantorel");
    EXPECT_EQ(context.package.description, "Chimewell for Windows");
    EXPECT_EQ(context.package.package_name, "chimewell");
    EXPECT_EQ(config.plugins.at("updater").at("windows").at("installMode"), "passive");
    EXPECT_EQ(context.assets, &embedded_assets());
}

TEST(AppConfigTest, PolicyAddsTheScriptHashesToScriptSrcOnly)
{
    auto context = build_context(embedded_assets());
    auto header = context.config.csp.header({ "'sha256-AAA='", "'sha256-BBB='" });
    EXPECT_TRUE(header.starts_with("base-uri 'self'; connect-src ipc: http://ipc.localhost "));
    EXPECT_NE(header.find("; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; style-src 'self' 'unsafe-inline'"),
        std::string::npos)
        << header;
    EXPECT_NE(header.find("; img-src 'self' data: asset: http://asset.localhost; "), std::string::npos) << header;
    EXPECT_EQ(header.find("unsafe-inline"), header.rfind("unsafe-inline")) << "only style-src may allow inline";

    auto dev = context.config.dev_csp.header();
    EXPECT_NE(dev.find("ws://localhost:1420 http://localhost:1420; default-src"), std::string::npos) << dev;
    EXPECT_NE(dev.find("script-src 'self' 'unsafe-inline';"), std::string::npos) << dev;
}

}
}
