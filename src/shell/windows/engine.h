#pragma once
// The web view behind the Windows shell, as an interface of our own: WebView2Engine implements it
// for the program, and the shell's tests drive a fake that records what was asked of it.

#include "lib/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

namespace chimewell::win {

struct WebRequest {
    std::string uri;
    std::string method;
};

struct WebResponse {
    int status { 404 };
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// What a view asks of its window. Every callback runs on the main thread.
struct WebViewClient {
    // A text that the page posted.
    std::function<void(std::string const& text)> on_message;
    // A new document was committed at `uri`, before any of its scripts ran.
    std::function<void(std::string const& uri)> on_committed;
    // A request for an address of the custom scheme.
    std::function<WebResponse(WebRequest const& request)> on_request;
    // Whether the view may go to `uri`; every other navigation is cancelled.
    std::function<bool(std::string const& uri)> allow_navigation;
    // The view could not be created (e.g. no runtime), or made again after its browser process ended;
    // the text says why.
    std::function<void(std::string const& reason, bool runtime_missing)> on_failure;
};

struct WebViewSettings {
    std::string url;
    // Runs before any script of each document.
    std::string document_script;
    // The scheme whose requests go to `on_request` ("app": app://localhost/…).
    std::string scheme;
    bool transparent { false };
};

class WebView {
public:
    virtual ~WebView() = default;
    // Sends a text to the page, delivered to its "message" listeners.
    virtual void post_message(std::string const& text) = 0;
    virtual void navigate(std::string const& url) = 0;
    // The address of the document the view shows; empty before the first one.
    virtual std::string uri() const = 0;
    // Fits the view to its window's client area.
    virtual void fit() = 0;
    virtual void focus() = 0;
    // The colour behind the page's own; alpha 0 lets the window's backdrop through.
    virtual void set_background(uint8_t r, uint8_t g, uint8_t b, uint8_t a) = 0;
    // The window moved on the screen: the view places its pop-ups (a <select> list) from there.
    virtual void parent_moved() = 0;
    // Runs `function_body` as the body of an async function in the page, once the document the view
    // is loading has loaded (at once when it has). `done` runs on the main thread when the function's
    // promise has settled: true when it resolved, false when it failed or its document went away.
    // Never once the view is gone.
    virtual void run_script(std::string const& function_body, std::function<void(bool resolved)> done) = 0;
};

// A view made ahead of the window that will show it: created in a hidden window and loading a blank
// page, so that its renderer is running when the window comes. It belongs to no window and runs no
// script of ours until one adopts it. Letting go of it closes it.
class SpareWebView {
public:
    virtual ~SpareWebView() = default;
    // Created, with its blank page loaded: only then may a window adopt it.
    virtual bool ready() const = 0;
};

class WebEngine {
public:
    virtual ~WebEngine() = default;
    // Creates a view filling `window`. The view may become ready later; what is asked of it before
    // then is kept and done in order.
    virtual Result<std::unique_ptr<WebView>> create_view(HWND window, WebViewSettings settings, WebViewClient client)
        = 0;
    // Starts a view ahead in `parent`, a hidden top-level window: a view made in a message-only
    // window can never be moved out of it. `scheme` is the one a window's view serves (the engine's
    // environment may be created with it).
    virtual Result<std::unique_ptr<SpareWebView>> create_spare_view(HWND parent, std::string const& scheme) = 0;
    // Moves a ready spare into `window` and makes it the view that create_view would have made
    // there: the window's script, handlers and background are set before its page is loaded.
    virtual Result<std::unique_ptr<WebView>> adopt_view(
        std::unique_ptr<SpareWebView> spare, HWND window, WebViewSettings settings, WebViewClient client)
        = 0;
    // The engine's version text, e.g. for "plugin:app|shell_version".
    virtual std::string version() const = 0;
};

using WebEngineFactory = std::function<Result<std::unique_ptr<WebEngine>>()>;

// WebView2 through WebView2Loader.dll beside the program; the user data under
// %LOCALAPPDATA%\Chimewell\WebView2. Fails with a clear text when the loader cannot be loaded.
Result<std::unique_ptr<WebEngine>> make_webview2_engine();
// The same with the loader at `loader` (the tests' stand-in for the runtime).
Result<std::unique_ptr<WebEngine>> make_webview2_engine_with_loader(std::filesystem::path const& loader);

}
