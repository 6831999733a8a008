// The web-view runtime is WebKitGTK, linked into the program: its version is the installed
// version. It is looked up by symbol so that this adapter needs no WebKit header; a process without
// WebKit (a test, or a broken installation) sees no runtime.
#include "platform/web_runtime.h"

#include "platform/linux/glib_ptr.h"
#include "platform/linux/own_environment.h"

#include <dlfcn.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>

namespace chimewell {
namespace {

class WebKitRuntime final : public WebRuntime {
public:
    std::optional<std::string> installed_version() override
    {
        using VersionPart = unsigned (*)();
        auto major = reinterpret_cast<VersionPart>(dlsym(RTLD_DEFAULT, "webkit_get_major_version"));
        auto minor = reinterpret_cast<VersionPart>(dlsym(RTLD_DEFAULT, "webkit_get_minor_version"));
        auto micro = reinterpret_cast<VersionPart>(dlsym(RTLD_DEFAULT, "webkit_get_micro_version"));
        if (!major || !minor || !micro)
            return std::nullopt;
        return std::to_string(major()) + "." + std::to_string(minor()) + "." + std::to_string(micro());
    }

    bool ask_yes_no(std::string_view caption, std::string_view text) override
    {
        // Without a display nobody can answer, which counts as No.
        if (!gtk_init_check(nullptr, nullptr))
            return false;
        std::string const message(text);
        GtkWidget* dialog = gtk_message_dialog_new(
            nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_YES_NO, "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
        gint const answer = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        while (gtk_events_pending())
            gtk_main_iteration();
        return answer == GTK_RESPONSE_YES;
    }

    void open_link(std::string_view url) override
    {
        GObjectPtr<GAppLaunchContext> context(new_user_launch_context());
        (void)g_app_info_launch_default_for_uri(std::string(url).c_str(), context.get(), nullptr);
    }
};

}

std::shared_ptr<WebRuntime> make_web_runtime() { return std::make_shared<WebKitRuntime>(); }

}
