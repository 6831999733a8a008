#pragma once
// The application context: every setting that the desktop shell needs before the first window
// exists, compiled in as constants and assembled once by `build_context`.

#include "config/access.h"
#include "config/assets.h"
#include "lib/json.h"
#include "lib/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace chimewell {

// A window that the shell creates when its loop starts (sizes in logical pixels).
struct WindowConfig {
    std::string label;
    std::string page; // a key of the asset table without its leading "/", such as "index.html"
    std::string title;
    double width { 0 };
    double height { 0 };
    bool create_at_start { true };
    bool visible { true };
    bool focus { true };
    bool resizable { true };
    bool decorations { true };
    bool transparent { false };
    bool shadow { true };
    bool always_on_top { false };
    bool skip_taskbar { false };
    bool maximizable { true };
    bool minimizable { true };
    bool closable { true };
    bool drag_drop { true };
};

// A content security policy: directives in order, each with its sources in order.
struct ContentSecurityPolicy {
    std::vector<std::pair<std::string, std::vector<std::string>>> directives;

    // The header value, with `extra_script_sources` appended to `script-src`.
    std::string header(std::vector<std::string> const& extra_script_sources = {}) const;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    ContentSecurityPolicy csp;
    ContentSecurityPolicy dev_csp;
    std::string dev_url;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    Json plugins = Json::object(); // only `updater`
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Icon {
    uint32_t width { 0 };
    uint32_t height { 0 };
    std::vector<uint8_t> rgba;
};

struct AppContext {
    AppConfig config;
    CommandAccessTable access;
    UrlOpenScope link_scope;
    AssetTable const* assets { nullptr };
    std::optional<Icon> default_icon; // on Linux the shell takes its window icon from config/icons
    PackageInfo package;
};

// The scheme and host that the embedded pages are served from.
inline constexpr std::string_view APP_ORIGIN = "app://localhost";

// Assembles the context from its constants and the asset store that start-up prepared.
AppContext build_context(AssetTable const& assets);

// Start-up builds the context on a thread with this stack (see `build_context_on_large_stack` in
// shell/host.h).
inline constexpr size_t CONTEXT_THREAD_STACK_BYTES = 8 * 1024 * 1024;

using ContextBuilder = AppContext (*)(AssetTable const& assets);

// The body of that thread: `build` (build_context in the program). A failure there is fatal: its line
// on standard error, then exit code 101, never an exception leaving the thread.
AppContext build_context_or_stop(AssetTable const& assets, ContextBuilder build);

}
