// GTK's main thread, GDK's own connection and one of GDK's error traps around each batch: Xlib's
// process-wide error handler is then only ever swapped by GDK, on that thread.
#include "shell/gtk/x11_requests.h"

#include "platform/linux/x11_display.h"

#include <gdk/gdkx.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace chimewell::gtk {

namespace {

constexpr auto MAIN_THREAD_ANSWER_LIMIT = std::chrono::seconds(10);

// Main thread only.
bool run_in_error_trap(X11Requests const& requests)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return false;
    gdk_x11_display_error_trap_push(display);
    requests(gdk_x11_display_get_xdisplay(display));
    gdk_x11_display_error_trap_pop_ignored(display);
    return true;
}

// One batch handed to the main thread. The caller may stop waiting; from then on the batch must not
// run, since its requests write into the caller's frame.
struct Handover {
    X11Requests requests;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> ran;
    bool abandoned { false };
};

gboolean run_handover(gpointer data)
{
    auto& handover = *static_cast<std::shared_ptr<Handover>*>(data);
    std::lock_guard lock(handover->mutex);
    if (!handover->abandoned) {
        handover->ran = run_in_error_trap(handover->requests);
        handover->done.notify_all();
    }
    return G_SOURCE_REMOVE;
}

void drop_handover(gpointer data) { delete static_cast<std::shared_ptr<Handover>*>(data); }

}

void install_gdk_x11_runner()
{
    auto const main_thread = std::this_thread::get_id();
    install_x11_runner([main_thread](X11Requests const& requests) {
        if (std::this_thread::get_id() == main_thread)
            return run_in_error_trap(requests);
        // An idle source, not g_main_context_invoke: that would run the batch right here whenever
        // the main thread is not iterating its loop at this moment.
        auto handover = std::make_shared<Handover>();
        handover->requests = requests;
        g_idle_add_full(G_PRIORITY_DEFAULT, run_handover, new std::shared_ptr<Handover>(handover), drop_handover);
        std::unique_lock lock(handover->mutex);
        if (!handover->done.wait_for(lock, MAIN_THREAD_ANSWER_LIMIT, [&] { return handover->ran.has_value(); })) {
            handover->abandoned = true;
            return false;
        }
        return *handover->ran;
    });
}

}
