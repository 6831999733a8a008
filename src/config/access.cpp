#include "config/access.h"

#include "commands/commands.h"

#include <algorithm>
#include <array>
#include <span>

namespace chimewell {

namespace {

using Ops = std::vector<std::string_view>;

struct FacilitySet {
    std::string_view facility;
    Ops operations;
};

// The default set of each shell facility: the operations that "<facility>:default" grants.
std::vector<FacilitySet> const& default_sets()
{
    static std::vector<FacilitySet> const sets {
        { "app",
            { "bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
                "version", "shell_version" } },
        { "event", { "emit", "emit_to", "listen", "unlisten" } },
        { "image", { "from_bytes", "from_path", "new", "rgba", "size" } },
        { "menu",
            { "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text" } },
        { "opener", { "open_url", "reveal_item_in_dir" } },
        { "path",
            { "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory" } },
        { "resources", { "close" } },
        { "tray",
            { "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible" } },
        { "webview", { "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size" } },
        { "window",
            { "activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
                "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title" } },
        { "notification",
            { "batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
                "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
                "register_listener", "remove_active", "remove_listener", "request_permission", "show" } },
    };
    return sets;
}

// Facilities that exist but whose operations are granted only one by one (or not at all).
constexpr std::array<std::string_view, 1> EXTRA_FACILITIES { "updater" };

// `core:default` stands for the default sets of these facilities.
constexpr std::array<std::string_view, 9> CORE_FACILITIES { "path", "event", "window", "webview", "app", "image",
    "resources", "menu", "tray" };

std::string plugin_key(std::string_view facility, std::string_view operation)
{
    return "plugin:" + std::string(facility) + "|" + std::string(operation);
}

void add_default_set(std::vector<std::string>& out, std::string_view facility)
{
    for (auto const& set : default_sets()) {
        if (set.facility != facility)
            continue;
        for (auto op : set.operations)
            out.push_back(plugin_key(facility, op));
    }
}

// "allow-show-overlay" for `show_overlay`.
std::string allow_permission(std::string_view command)
{
    std::string name = "allow-" + std::string(command);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

// Resolves one permission identifier of a grant into command keys: "<facility>:default",
// `core:default`, "<facility>:allow-<operation>" and the program's own "allow-<command>".
std::vector<std::string> resolve_permission(std::string_view permission)
{
    std::vector<std::string> out;
    if (permission == "core:default") {
        for (auto facility : CORE_FACILITIES)
            add_default_set(out, facility);
        return out;
    }
    auto colon = permission.find(':');
    if (colon != std::string_view::npos) {
        auto facility = permission.substr(0, colon);
        auto rest = permission.substr(colon + 1);
        if (rest == "default") {
            add_default_set(out, facility);
        } else if (rest.starts_with("allow-")) {
            std::string op(rest.substr(6));
            std::replace(op.begin(), op.end(), '-', '_');
            out.push_back(plugin_key(facility, op));
        }
        return out;
    }
    for (auto const& spec : command_catalogue()) {
        if (allow_permission(spec.name) == permission)
            out.emplace_back(spec.name);
    }
    return out;
}

struct GrantSpec {
    std::string_view window_pattern;
    std::vector<std::string> permissions;
};

std::vector<GrantSpec> grant_specs()
{
    GrantSpec panel { "panel", { "core:default", "notification:default", "opener:default" } };
    for (auto const& spec : command_catalogue())
        panel.permissions.push_back(allow_permission(spec.name));

    GrantSpec overlay { "overlay-*",
        { "core:default", "window:allow-destroy", "opener:default", "allow-overlay-payload", "allow-play-sound",
            "allow-stop-sound" } };
    return { panel, overlay };
}

}

bool CommandAccessTable::is_known_facility(std::string_view facility)
{
    for (auto const& set : default_sets()) {
        if (set.facility == facility)
            return true;
    }
    return std::find(EXTRA_FACILITIES.begin(), EXTRA_FACILITIES.end(), facility) != EXTRA_FACILITIES.end();
}

CommandAccessTable CommandAccessTable::build()
{
    CommandAccessTable table;
    for (auto const& spec : grant_specs()) {
        for (auto const& permission : spec.permissions) {
            for (auto& key : resolve_permission(permission)) {
                auto& grants = table.m_entries[key];
                // One grant per window pattern and command, however many permissions name it.
                bool present = std::any_of(grants.begin(), grants.end(), [&](Grant const& grant) {
                    return std::find(grant.windows.begin(), grant.windows.end(), spec.window_pattern)
                        != grant.windows.end();
                });
                if (!present)
                    grants.push_back(Grant { { std::string(spec.window_pattern) } });
            }
        }
    }
    return table;
}

Result<void> CommandAccessTable::check(std::string_view command, std::string_view window_label, PageOrigin origin) const
{
    auto refused = [&] { return make_error("Command " + std::string(command) + " not allowed by ACL"); };
    auto entry = m_entries.find(command);
    if (entry == m_entries.end()) {
        if (command.starts_with("plugin:")) {
            auto facility = command.substr(7);
            facility = facility.substr(0, facility.find('|'));
            if (!is_known_facility(facility))
                return make_error("plugin " + std::string(facility) + " not found");
            return refused();
        }
        if (!find_command(command))
            return make_error("Command " + std::string(command) + " not found");
        return refused();
    }
    if (origin != PageOrigin::LocalPages)
        return refused();
    for (auto const& grant : entry->second) {
        for (auto const& pattern : grant.windows) {
            if (wildcard_match(pattern, window_label))
                return {};
        }
    }
    return refused();
}

UrlOpenScope UrlOpenScope::build()
{
    UrlOpenScope scope;
    for (auto pattern : { "mailto:*", "tel:*", "http://*", "https://*" })
        scope.m_allow.push_back(Json { { "url", pattern } });
    return scope;
}

bool UrlOpenScope::allows(std::string_view url) const
{
    auto matches_any = [&](Json const& patterns) {
        return std::any_of(patterns.begin(), patterns.end(),
            [&](Json const& entry) { return wildcard_match(entry.at("url").get<std::string>(), url); });
    };
    return matches_any(m_allow) && !matches_any(m_deny);
}

}
