#include "shell/host.h"

#include "lib/fatal.h"
#include "lib/log.h"
#include "lib/product.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/own_environment.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/x11_requests.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <sstream>
#include <string.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace chimewell {

AssetTable const& icon_assets();

namespace {

constexpr double WEB_MEMORY_POLL_INTERVAL_S = 300;

// The default icon of every window, in the sizes that config/icons holds.
void set_default_icon()
{
    GObjectListPtr list;
    for (auto key : { "/32x32.png", "/128x128.png", "/128x128@2x.png" }) {
        auto bytes = icon_assets().get(key);
        if (!bytes)
            continue;
        GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
        if (!loader)
            continue;
        if (gdk_pixbuf_loader_write(
                loader.get(), reinterpret_cast<guchar const*>(bytes->data()), bytes->size(), nullptr)
            && gdk_pixbuf_loader_close(loader.get(), nullptr)) {
            if (auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get()))
                list.reset(g_list_append(list.release(), g_object_ref(pixbuf)));
        } else {
            gdk_pixbuf_loader_close(loader.get(), nullptr);
        }
    }
    // A failure only leaves the windows without an icon of their own.
    if (list)
        gtk_window_set_default_icon_list(list.get());
}

// The children this process has before it has started any: after a restart (exec_restart), the web
// engine's helpers of the image that was replaced. They end once their connection to it is gone,
// but nothing in this image knows them; a thread waits for each, so none stays behind as a zombie.
std::vector<pid_t> inherited_children()
{
    std::vector<pid_t> children;
    auto self = std::to_string(getpid());
    std::ifstream listed("/proc/" + self + "/task/" + self + "/children");
    if (listed) {
        for (pid_t pid; listed >> pid;)
            children.push_back(pid);
        return children;
    }
    // Kernels without the children list: find the processes whose parent this one is.
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc", error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        auto const& entry = *entries;
        auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        auto end = line.rfind(')');
        if (end == std::string::npos)
            continue;
        std::istringstream rest(line.substr(end + 1));
        std::string state, parent;
        if (rest >> state >> parent && parent == self)
            children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

void reap_inherited_children()
{
    auto children = inherited_children();
    if (children.empty())
        return;
    std::thread([children] {
        for (auto pid : children)
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
    }).detach();
}

[[noreturn]] void end_process(int code)
{
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // The background loops are never joined; the process ends here as a whole.
    _exit(code);
}

struct Startup {
    gtk::GtkShell* shell;
    ShellOptions* options;
};

// The first thing the loop runs: the configuration's windows, then the set-up step.
gboolean start_loop(gpointer data)
{
    auto* startup = static_cast<Startup*>(data);
    for (auto const& config : startup->options->context.config.windows) {
        if (!config.create_at_start)
            continue;
        auto created = startup->shell->create_window(settings_from_config(config));
        if (!created)
            fatal_stop("Failed to setup app: " + created.error_message());
    }
    if (startup->options->setup) {
        auto result = startup->options->setup(startup->shell->app());
        if (!result)
            fatal_stop("Failed to setup app: error encountered during setup hook: " + result.error_message());
    }
    delete startup;
    return G_SOURCE_REMOVE;
}

GtkWidget* on_automation_create_web_view(WebKitAutomationSession*, gpointer data)
{
    auto* view = static_cast<gtk::GtkShell*>(data)->automation_web_view();
    return view ? GTK_WIDGET(view) : nullptr;
}

// WebDriver clients see the running version as three numbers; a part that is missing reads 0.
void set_running_version(WebKitApplicationInfo* info)
{
    guint64 parts[3] = {};
    char const* at = PRODUCT_VERSION.data();
    char const* end = at + PRODUCT_VERSION.size();
    for (auto& part : parts) {
        auto [next, error] = std::from_chars(at, end, part);
        if (error != std::errc() || next == end || *next != '.')
            break;
        at = next + 1;
    }
    webkit_application_info_set_version(info, parts[0], parts[1], parts[2]);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data)
{
    auto* shell = static_cast<gtk::GtkShell*>(data);
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->context().config.product_name.c_str());
    set_running_version(info);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), shell);
}

}

Result<AppContext> build_context_on_large_stack(AssetTable const& assets, ContextBuilder build)
{
    struct Job {
        AssetTable const* assets;
        ContextBuilder build;
        std::optional<AppContext> context;
    } job { &assets, build, std::nullopt };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK_BYTES);
    pthread_t thread;
    int error = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            auto* work = static_cast<Job*>(data);
            work->context = build_context_or_stop(*work->assets, work->build);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        return make_error(strerror(error));
    pthread_join(thread, nullptr);
    return std::move(*job.context);
}

void run_shell(ShellOptions options)
{
    reap_inherited_children();
    g_set_prgname("chimewell");
    g_set_application_name(options.context.config.product_name.c_str());
    // Pages paint with the CPU, not through GL. Where GL is drawn in software (no GPU driver, virtual
    // machines, remote desktops) painting through it keeps tens of MiB of textures and caches in each
    // web process (the shown panel's anonymous memory halves without it), and our small pages paint as
    // fast on the CPU. Set before any web process starts, since each reads it once; the user's own
    // setting wins, and programs started for the user (their browser for a link) don't get ours.
    set_own_environment("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
    // Set before start-up with glibc's malloc settings (see restart_with_own_allocator_environment); ours to
    // keep from the user's programs.
    claim_own_allocator_environment();
    // The JavaScript collector marks with one helper thread per core by default. Our pages' heaps are
    // small enough for one thread, while on an 8-core machine each full collection of an idle page
    // started seven helpers that woke about 20 times each (half the idle program's wake-ups in the
    // minute after start). Marking on the collector's own thread wakes nothing else. Inherited by every
    // web process like the setting above; the user's own setting wins.
    set_own_environment("JSC_numberOfGCMarkers", "1");
    // Our pages' script runs in the interpreter. The just-in-time compilers pay off for long-running,
    // hot script; ours renders a few views and then waits, and compiling it cost the shown panel's
    // tree about 8 MiB (the compilers' own code brought into memory, and the compiled code) and
    // made its start no faster. Like the settings above, inherited by every web process.
    set_own_environment("JSC_useJIT", "0");
    // WebKit's memory-pressure monitor in this process reads the system's memory figures on a thread of
    // its own every 5 s (every second when memory runs short), a period no setting changes: a fifth of
    // the idle program's wake-ups, for a tray program whose pages are small and steady. Turned off, it
    // also turns off the web and network processes' own checks (the settings below apply again where the
    // user sets it to 0), so a page no longer drops its caches when the system runs short of memory.
    set_own_environment("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
    if (!gtk_init_check(nullptr, nullptr))
        fatal_stop("error while building Chimewell: cannot open the display");
    gtk::install_gdk_x11_runner();
    set_default_icon();

    // Local storage and caches live per user and survive restarts.
    auto data_dir = std::string(g_get_user_data_dir()) + "/chimewell";
    auto cache_dir = std::string(g_get_user_cache_dir()) + "/chimewell";
    GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
    // Each web process measures its own memory footprint by reading all of /proc/self/smaps, every
    // 30 s by default, which is most of what an idle page costs. Our pages are small and their memory
    // is steady, so a rarer check loses nothing that matters: growth is still caught, minutes later.
    auto* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, WEB_MEMORY_POLL_INTERVAL_S);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(
        WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    manager.reset();
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    gtk::register_app_scheme(context, options.context);

    auto shell = std::make_shared<gtk::GtkShell>(options, context);
    if (options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), shell.get());
    }
    auto runtime = std::make_shared<Runtime>();
    App app(shell, runtime);
    shell->set_app(app);
    // A second start hands over to the running instance and ends here, before any window exists.
    shell->register_application(options.single_instance);
    if (options.on_app_created)
        options.on_app_created(app);

    g_idle_add_full(G_PRIORITY_HIGH, start_loop, new Startup { shell.get(), &options }, nullptr);
    gtk_main();
    if (shell->restart_requested())
        shell->exec_restart();
    end_process(shell->exit_code());
}

}
