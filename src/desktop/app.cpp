#include "desktop/app.h"

namespace chimewell {

App::App(std::shared_ptr<Shell> shell, std::shared_ptr<Runtime> runtime)
    : m_inner(std::make_shared<Inner>())
{
    m_inner->shell = std::move(shell);
    m_inner->runtime = std::move(runtime);
}

bool is_valid_event_name(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/'
            || c == ':' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

Result<void> emit_to_panel(App const& app, std::string_view event)
{
    return app.emit_to(PANEL_LABEL, event, Json(nullptr));
}

}
