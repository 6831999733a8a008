// The shell's facilities beside windows: link opening, toast notifications and the single instance.

#include "lib/json.h"
#include "lib/log.h"
#include "lib/utf8_text.h"
#include "platform/linux/glib_ptr.h"
#include "platform/linux/own_environment.h"
#include "shell/gtk/gtk_shell.h"

#include <algorithm>
#include <fcntl.h>
#include <gio/gunixsocketaddress.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace chimewell::gtk {

namespace {

// Connections served side by side; more wait in the socket's queue.
constexpr int HANDOVER_THREADS = 4;
// How long one connection may take to send its line. A second start writes it at once; an idle or
// slow peer is dropped after this, so that it holds a thread only briefly. Well below the five
// seconds a second start waits for its answer, even behind a few such peers.
constexpr gint64 HANDOVER_READ_TIME_US = 2 * G_USEC_PER_SEC;

// A notification server owns the well-known name, or the bus can start one.
bool notification_server_present()
{
    auto call = [](char const* method, GVariant* args, GVariantType const* type) {
        return dbus_call(G_BUS_TYPE_SESSION,
            { "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args, type,
                G_DBUS_CALL_FLAGS_NONE, 2000 });
    };
    bool present = false;
    if (auto owned
        = call("NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"))) {
        gboolean has_owner = FALSE;
        g_variant_get(owned->get(), "(b)", &has_owner);
        present = has_owner;
    }
    if (!present) {
        if (auto names = call("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
            GVariantIterPtr iter;
            gchar const* name = nullptr;
            g_variant_get(names->get(), "(as)", iter.out());
            while (g_variant_iter_next(iter.get(), "&s", &name)) {
                if (g_strcmp0(name, "org.freedesktop.Notifications") == 0)
                    present = true;
            }
        }
    }
    return present;
}

std::string text_field(Json const& object, char const* key)
{
    if (object.is_object() && object.contains(key) && object.at(key).is_string())
        return object.at(key).get<std::string>();
    return "";
}

// A second start's arguments and working folder, as texts: arguments and folders are bytes, and
// those that are not UTF-8 are carried with U+FFFD in place, whichever way they are handed over.
struct Handover {
    std::vector<std::string> args;
    std::string cwd;

    void add_arg(std::string_view bytes) { args.push_back(decode_utf8_lossy(bytes)); }
    void set_cwd(std::string_view bytes) { cwd = decode_utf8_lossy(bytes); }
};

gint on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data)
{
    auto* shell = static_cast<GtkShell*>(data);
    Handover handover;
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    for (gint i = 0; i < argc; ++i)
        handover.add_arg(argv[i]);
    g_strfreev(argv);
    auto const* cwd = g_application_command_line_get_cwd(command_line);
    handover.set_cwd(cwd ? cwd : "");
    if (shell->options().on_second_instance)
        shell->options().on_second_instance(shell->app(), handover.args, handover.cwd);
    return 0;
}

// Without a session bus: one line of JSON {"args": [...], "cwd": "..."} over the socket, answered "ok".
bool hand_over_by_socket(std::string const& path, Handover const& handover)
{
    Json message { { "args", handover.args }, { "cwd", handover.cwd } };
    auto line = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    // The first instance may still be starting its listener: try for a few seconds.
    for (int attempt = 0; attempt < 50; ++attempt) {
        GObjectPtr<GSocketClient> client(g_socket_client_new());
        g_socket_client_set_timeout(client.get(), 5);
        GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(path.c_str()));
        GObjectPtr<GSocketConnection> connection(
            g_socket_client_connect(client.get(), G_SOCKET_CONNECTABLE(address.get()), nullptr, nullptr));
        address.reset();
        client.reset();
        if (!connection) {
            g_usleep(100 * 1000);
            continue;
        }
        auto* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.get()));
        auto* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.get()));
        bool sent = g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
        char answer[3] = {};
        gsize got = 0;
        bool answered = sent && g_input_stream_read_all(in, answer, 2, &got, nullptr, nullptr) && got == 2;
        return answered && std::string_view(answer, 2) == "ok";
    }
    return false;
}

// The line a peer sends, read up to MAX_HANDOVER_BYTES and within HANDOVER_READ_TIME_US of the
// connection's start; nothing when it is longer, slower, or ends before its line does.
std::optional<std::string> read_handover_line(GSocketConnection* connection)
{
    auto* socket = g_socket_connection_get_socket(connection);
    auto* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    auto const deadline = g_get_monotonic_time() + HANDOVER_READ_TIME_US;
    std::string line;
    char piece[4096];
    for (;;) {
        auto const left = deadline - g_get_monotonic_time();
        if (left <= 0 || !g_socket_condition_timed_wait(socket, G_IO_IN, left, nullptr, nullptr))
            return std::nullopt;
        auto const n = g_input_stream_read(in, piece, sizeof piece, nullptr, nullptr);
        if (n <= 0)
            return std::nullopt;
        char const* end = std::find(piece, piece + n, '\n');
        line.append(piece, size_t(end - piece));
        if (line.size() > MAX_HANDOVER_BYTES)
            return std::nullopt;
        if (end != piece + n)
            return line;
    }
}

gboolean on_handover_connection(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data)
{
    // Runs on the service's own thread; the callback itself goes to the main thread.
    auto* shell = static_cast<GtkShell*>(data);
    auto line = read_handover_line(connection);
    if (!line)
        return TRUE;
    auto parsed = parse_outside_json(*line, MAX_HANDOVER_BYTES);
    line.reset();
    Json message = parsed ? std::move(parsed).value() : Json();
    Handover handover;
    if (message.is_object() && message.contains("args") && message["args"].is_array()) {
        for (auto const& arg : message["args"]) {
            if (arg.is_string())
                handover.args.push_back(arg.get<std::string>());
        }
    }
    handover.cwd = text_field(message, "cwd");
    shell->run_on_main([shell, handover] {
        if (shell->options().on_second_instance)
            shell->options().on_second_instance(shell->app(), handover.args, handover.cwd);
    });
    auto* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, "ok", 2, nullptr, nullptr, nullptr);
    return TRUE;
}

[[noreturn]] void end_second_instance(int code)
{
    std::fflush(nullptr);
    _exit(code);
}

}

Result<void> GtkShell::open_url(std::string const& url)
{
    // The user's default handler for the scheme: their browser or mail program, none chosen here.
    GErrorPtr error;
    GObjectPtr<GAppLaunchContext> context(new_user_launch_context());
    if (!g_app_info_launch_default_for_uri(url.c_str(), context.get(), error.out()))
        return make_error(error_text(error, "no application to open the address"));
    return {};
}

bool GtkShell::notifications_available() { return notification_server_present(); }

Result<void> GtkShell::notify(std::string const& title, std::string const& body)
{
    if (!m_application || !g_application_get_is_registered(m_application))
        return make_error("notifications need the registered application");
    GObjectPtr<GNotification> notification(g_notification_new(title.c_str()));
    if (!body.empty())
        g_notification_set_body(notification.get(), body.c_str());
    g_application_send_notification(m_application, nullptr, notification.get());
    return {};
}

void GtkShell::register_application(bool unique)
{
    auto id = context().config.identifier;
    Handover self;
    for (auto const& arg : m_options.argv)
        self.add_arg(arg);
    self.set_cwd(GCharPtr(g_get_current_dir()).get());

    auto flags = unique ? G_APPLICATION_HANDLES_COMMAND_LINE : G_APPLICATION_NON_UNIQUE;
    m_application = G_APPLICATION(gtk_application_new(id.c_str(), flags));
    g_signal_connect(m_application, "command-line", G_CALLBACK(on_command_line), this);
    bool registered = g_application_register(m_application, nullptr, nullptr);
    if (!unique)
        return;
    if (registered && g_application_get_is_remote(m_application)) {
        // The running instance gets our arguments and working directory and shows its panel.
        std::vector<char*> argv;
        for (auto& arg : self.args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        g_application_run(m_application, static_cast<int>(self.args.size()), argv.data());
        end_second_instance(0);
    }

    // Without a session bus every process registers as the first one, so a lock in the runtime
    // folder decides, and a socket beside it carries the handover.
    std::string dir = g_get_user_runtime_dir();
    auto lock_path = dir + "/" + id + ".lock";
    auto socket_path = dir + "/" + id + ".sock";
    m_lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lock_fd < 0) {
        log::line("⚠️ Single-instance lock unavailable: " + lock_path);
        return;
    }
    if (flock(m_lock_fd, LOCK_EX | LOCK_NB) == 0) {
        serve_handover_socket(socket_path);
        return;
    }
    if (hand_over_by_socket(socket_path, self))
        end_second_instance(0);
    log::error_line("⚠️ Could not reach the running instance of " + context().config.product_name);
    end_second_instance(1);
}

void GtkShell::serve_handover_socket(std::string const& path)
{
    // Holding the lock makes any socket left at the path a stale one from an ended process.
    unlink(path.c_str());
    GObjectPtr<GSocketService> service(g_threaded_socket_service_new(HANDOVER_THREADS));
    GObjectPtr<GSocketAddress> address(g_unix_socket_address_new(path.c_str()));
    GErrorPtr error;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(), G_SOCKET_TYPE_STREAM,
            G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, error.out())) {
        log::line("⚠️ Single-instance socket unavailable: " + error_text(error, path.c_str()));
        return;
    }
    address.reset();
    g_signal_connect(service.get(), "run", G_CALLBACK(on_handover_connection), this);
    g_socket_service_start(service.get());
    // The service lives as long as the process.
    (void)service.release();
}

}
