#pragma once
// The command channel between the pages and the program, the same for every desktop shell.
//
// A shell hosts it: it creates the windows and their views, injects `channel_script` at document
// start, hands each message text a page posts to `Channel::receive` with the calling window's label
// and the origin of the page committed in it, and carries the texts back: the reply to the calling
// page, event messages to the page of the window `ChannelHost::post_to_page` names.
//
// A call's path: parse {id, cmd, args}; the access table by label and origin; then the shell's own
// "plugin:<facility>|<operation>" table, whose arguments are read like the router's; any other
// command goes to the router (`invoke_handler`). Every call is answered exactly once.
//
// Texts on the wire (JSON):
//   page → shell   {"id": <number>, "cmd": "<name>", "args": {...}, "bytes": <bool, optional>}
//   reply          {"id": <the call's id, or null>, "ok": <bool>, "value": <answer or error text>}
// A message that does not read as a call (not JSON, longer than MAX_CHANNEL_MESSAGE_BYTES, nested
// too deep, an object too wide, no command) is answered "malformed call", with the id that its
// start carries when it can be read, so that no page call waits for a reply that never comes.
//   event          {"event": "<name>", "payload": <value>}
//
// Events: each window's page tells the channel which event names it listens to
// ("plugin:event|listen"). An event for a name the page does not listen to waits in that window's
// queue (at most 256, the oldest dropped) until a listener comes; a new document starts with no
// listeners. Everything here runs on the main thread, except where a comment says otherwise.

#include "commands/commands.h"
#include "config/access.h"
#include "desktop/shell.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace chimewell {

// How the channel script reaches its shell.
enum class PageTransport {
    // WebKit's script message handler "ipc": postMessage answers with the reply text; events are
    // handed over by evaluating `window.__CHIMEWELL__.__receive(<event text>)`.
    WebKitMessageHandler,
    // WebView2's web messages: window.chrome.webview.postMessage(text); the reply and the events
    // come back as message texts (PostWebMessageAsString).
    WebView2,
};

// The script every page gets at document start; it defines `window.__CHIMEWELL__`
// ({shell, label, invoke, listen}), the same for every transport.
std::string channel_script(std::string const& label, PageTransport transport);

// The origin of a committed page's address: only the embedded pages are LocalPages.
PageOrigin page_origin(std::string_view committed_address);

// A window's states that the `Window` interface does not carry.
struct WindowFacts {
    std::string title;
    bool always_on_top { false };
    bool decorated { true };
    bool resizable { true };
    bool fullscreen { false };
    bool maximized { false };
    bool minimized { false };
};

// What the channel needs of the platform shell that hosts it. Called on the main thread.
class ChannelHost {
public:
    virtual ~ChannelHost() = default;

    // Hands a message text (an event) to the page of the window labelled `label`.
    virtual void post_to_page(std::string const& label, std::string const& text) = 0;
    // Destroys the window on a later turn of the main loop, never inside the handler of the view
    // whose call asked for it.
    virtual void destroy_window_later(std::string const& label) = 0;
    // Opens the address with the user's default handler; the link scope has already allowed it.
    virtual Result<void> open_url(std::string const& url) = 0;
    // Whether the desktop can show a notification now.
    virtual bool notifications_available() = 0;
    virtual Result<void> notify(std::string const& title, std::string const& body) = 0;
    // The web engine's version, e.g. "2.44.1".
    virtual std::string engine_version() = 0;
    virtual Result<PhysicalPosition> cursor_position() = 0;
    // True when the desktop prefers a dark theme.
    virtual bool prefers_dark_theme() = 0;
    // The window's states; nullopt when no window has that label.
    virtual std::optional<WindowFacts> window_facts(std::string const& label) = 0;
};

// The application's identity and the tables the channel checks against.
struct ChannelSettings {
    CommandAccessTable access;
    UrlOpenScope link_scope;
    std::string product_name;
    std::string version;
    std::string identifier;
};

class Channel {
public:
    using InvokeHandler = std::function<bool(Invocation)>;
    using Reply = std::function<void(std::string text)>;

    // `shell` gives the windows and monitors and carries late replies to the main thread; both it
    // and `host` outlive the channel. `invoke_handler` takes the application commands (the router);
    // a command it does not take is rejected with "Command <name> not found".
    Channel(Shell& shell, ChannelHost& host, ChannelSettings settings, InvokeHandler invoke_handler);
    ~Channel();
    Channel(Channel const&) = delete;
    Channel& operator=(Channel const&) = delete;

    // One message text from the page of window `label`, whose committed page has `origin`.
    // `reply` gets the reply text exactly once, on the main thread: at once for a malformed call, a
    // refusal and a shell operation; an application command may answer later.
    void receive(std::string const& label, PageOrigin origin, std::string_view text, Reply reply);

    // The window's lifecycle, as the host sees it.
    void window_opened(std::string const& label);
    // A new document was committed in the window: the old document's listeners are gone.
    void page_committed(std::string const& label);
    // The window is gone with its queue; events for it are dropped from now on.
    void window_closed(std::string const& label);

    // Sends an event to the window labelled `target` (dropped when there is none).
    Result<void> emit_to(std::string_view target, std::string_view event, Json const& payload);
    // Sends an event to every window.
    Result<void> emit_all(std::string_view event, Json const& payload);

private:
    struct Page {
        std::map<std::string, std::set<uint64_t>, std::less<>> listeners; // event name → listener ids
        std::deque<std::pair<std::string, Json>> waiting; // events without a listener
    };
    struct Operation;
    struct Call;

    void deliver(std::string const& label, Page& page, std::string const& event, Json const& payload);
    void flush(std::string const& label, std::string const& event);
    Result<Json> run_operation(Call const& call, std::string const& command, Json const& args);
    std::vector<Operation> const& operations() const;

    Shell& m_shell;
    ChannelHost& m_host;
    ChannelSettings m_settings;
    InvokeHandler m_invoke_handler;
    std::map<std::string, Page, std::less<>> m_pages;
    uint64_t m_next_listener { 1 };
    // What a shell operation leaves to run once its reply has gone.
    std::vector<std::function<void()>> m_after_reply;
    // Cleared when the channel goes, so that a late reply of the router is dropped, not sent
    // through a channel that no longer exists.
    std::shared_ptr<bool> m_alive;
};

}
