#include "tray/tray.h"

#include "commands/commands.h"
#include "lib/embedded_files.h"
#include "lib/fatal.h"
#include "lib/product.h"
#include "panel/panel.h"
#include "platform/image_decoder.h"
#include "platform/theme.h"

namespace chimewell {

std::vector<TrayMenuItem> tray_menu_items(bool has_update_key)
{
    std::vector<TrayMenuItem> items;
    items.push_back({ "open", "Open" });
    if (has_update_key)
        items.push_back({ "check-updates", "Check for Updates…" });
    items.push_back({ "", "", true });
    items.push_back({ "quit", "Quit " + std::string(PRODUCT_NAME) });
    return items;
}

void on_tray_menu_event(App const& app, TrayMenuEvent const& event)
{
    if (event.id == "open") {
        show_panel(app, std::nullopt);
    } else if (event.id == "quit") {
        app.shell().exit(0);
    } else if (event.id == "check-updates") {
        show_panel(app, std::nullopt);
        (void)emit_to_panel(app, "check-for-updates");
    }
}

bool system_uses_light_theme(Theme& reader) { return reader.light_theme().value_or(false); }

std::span<uint8_t const> tray_icon_png(bool light_theme)
{
    return embedded::file(light_theme ? "tray/tray-light.png" : "tray/tray-dark.png");
}

RgbaImage tray_icon_image(TrayState const& state, ImageDecoder& decoder)
{
    auto image = decoder.decode_png(tray_icon_png(state.light_theme.load()));
    if (!image)
        fatal_stop("the built-in tray image must be a valid PNG: " + image.error_message());
    return std::move(image).value();
}

void refresh_tray_icon(App const& app, ImageDecoder& decoder)
{
    auto icon = app.shell().tray_by_id(TRAY_ICON_ID);
    if (!icon)
        return;
    (void)icon->set_image(tray_icon_image(app.state<TrayState>(), decoder));
}

void check_theme(App const& app, Theme& reader, ImageDecoder& decoder)
{
    bool const light = system_uses_light_theme(reader);
    bool const previous = app.state<TrayState>().light_theme.exchange(light);
    if (light != previous)
        refresh_tray_icon(app, decoder);
}

ThemeWatch::ThemeWatch(App app, Clock& clock, std::shared_ptr<Theme> reader, std::shared_ptr<ImageDecoder> decoder)
    : m_app(std::move(app))
    , m_clock(clock)
    , m_reader(std::move(reader))
    , m_decoder(std::move(decoder))
    , m_last_check(clock.monotonic_now())
{
}

void ThemeWatch::on_tick()
{
    auto now = m_clock.monotonic_now();
    if (now - m_last_check < THEME_POLL_INTERVAL)
        return;
    m_last_check = now;
    check_theme(m_app, *m_reader, *m_decoder);
}

}
