#pragma once
// A stand-in for the WebView2 runtime, for tests only: a WebView2Loader.dll of our own that exports the
// loader's entry points and implements, from the SDK's WebView2.h, what WebView2Engine uses of the
// environment, its controllers and web views. It obeys the runtime's documented rules and refuses what
// the runtime refuses:
// - every object is used on the thread that created its environment (RPC_E_WRONG_THREAD otherwise);
// - DefaultBackgroundColor takes alpha 0 or 255 only (E_INVALIDARG otherwise, the colour stays as it was:
//   opaque white at first);
// - AddScriptToExecuteOnDocumentCreated completes later, on the thread's message loop: a navigation
//   started before that loads its document without the script;
// - a custom scheme exists only as registered in the options of the environment's creation; its
//   documents come from the host's WebResourceRequested handler, through a filter that matches;
// - completions and events arrive later on the creating thread's message loop, never within the call;
// - after the browser process ended, the environment and all its controllers and views answer every
//   call with HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
// - the ended browser's user data folder is released only when BrowserProcessExited is raised (after
//   ProcessFailed), as the runtime documents: an environment asked for on that folder before then
//   completes with HRESULT_FROM_WIN32(ERROR_INVALID_STATE).
// In the recording mode nothing is drawn and no script runs: a document records which scripts of the host
// it got, and a test plays its page (posts a message, draws its content) and ends its processes. Of the
// host's scripts run with ExecuteScript, the stand-in plays the page message with which one says that it
// has settled (at once, or for a wait for the content mark once the page has drawn).
//
// In the Chromium-backed mode (the environment variable CHIMEWELL_WEBVIEW2_CHROMIUM names a headless
// Chromium's DevTools address, "127.0.0.1:<port>/devtools/browser/<id>"), every view is a page of that
// browser, driven over the DevTools protocol: the host's scripts, the pages and their CSS run in the
// engine WebView2 is built on, and the records above are kept all the same. What Chromium cannot stand
// for (Edge's policies, the runtime's own error page, an ended browser process) stays with the
// recording mode.
//
// The test program loads the same DLL that the engine loaded and reaches it through `chimewell_stand_in`.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace chimewell::stand_in {

// One document that a view loaded (or failed to load).
struct Document {
    std::string uri;
    // Scripts added with AddScriptToExecuteOnDocumentCreated that were in place when its navigation started.
    std::vector<std::string> scripts;
    // Texts run in it with ExecuteScript.
    std::vector<std::string> executed;
    // Expressions evaluated in it through the DevTools protocol (Runtime.evaluate).
    std::vector<std::string> evaluated;
    // The host's answer to its request (custom scheme): status and headers; 0 for about:blank.
    int status { 0 };
    std::map<std::string, std::string> headers;
    bool loaded { false };
    // Its renderer ended, or the view or browser went away.
    bool gone { false };
};

struct Colour {
    uint8_t r { 255 }, g { 255 }, b { 255 }, a { 255 };
    bool operator==(Colour const&) const = default;
};

// What a page drew: rows of RGBA pixels, top to bottom.
struct Image {
    int width { 0 };
    int height { 0 };
    std::vector<uint8_t> rgba;
    Colour at(int x, int y) const
    {
        auto const* pixel = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return Colour { pixel[0], pixel[1], pixel[2], pixel[3] };
    }
};

// A controller and its web view, as the host left them.
struct View {
    int id { 0 };
    int environment { 0 };
    HWND parent { nullptr };
    bool visible { true };
    bool closed { false };
    // What shows behind the page: WebView2's default until a colour was accepted.
    Colour background;
    // Every DefaultBackgroundColor asked for, in order, and whether it was refused.
    struct BackgroundCall {
        Colour colour;
        bool refused;
    };
    std::vector<BackgroundCall> background_calls;
    // The settings the host put, by property name (e.g. "AreBrowserAcceleratorKeysEnabled").
    std::map<std::string, bool> settings;
    std::vector<Document> documents;
    // PostWebMessageAsString texts.
    std::vector<std::string> posted;
    int parent_moves { 0 };
    int reloads { 0 };
    // Addresses whose navigation the host cancelled in NavigationStarting.
    std::vector<std::string> cancelled;
    // Chromium-backed mode: every request, sub-resources too, that the host's WebResourceRequested
    // handler answered, with the answer the page got.
    struct Request {
        std::string uri;
        std::string kind; // Chromium's resource type: "Document", "Script", "Stylesheet", "Font", …
        int status { 0 };
        std::map<std::string, std::string> headers;
    };
    std::vector<Request> requests;
};

// One environment asked for: the custom schemes registered in its options, whether its browser runs,
// its user data folder and how its creation completed (a failure has no browser).
struct Environment {
    int id { 0 };
    std::vector<std::string> schemes;
    bool browser_running { true };
    std::string user_data_folder;
    HRESULT result { S_OK };
};

class StandIn {
public:
    // Forgets every record; the objects that the host still holds keep working.
    virtual void reset() = 0;
    virtual std::vector<Environment> environments() = 0;
    virtual std::vector<View> views() = 0;
    // Calls that came from a thread other than the environment's.
    virtual int wrong_thread_calls() = 0;

    // The page of the view's current document posts `text` (window.chrome.webview.postMessage); false
    // when the view has no live document.
    virtual bool page_posts(int view, std::string const& text) = 0;
    // The page goes to `uri` itself (a link, a script): false when the view has no live document.
    virtual bool page_navigates(int view, std::string const& uri) = 0;
    // Navigations of the view that the host cancelled, by address.
    virtual std::vector<std::string> cancelled(int view) = 0;
    // Pages draw their content once loaded (on), or only when `page_draws_content` says so (off).
    virtual void pages_draw_at_once(bool at_once) = 0;
    virtual void page_draws_content(int view) = 0;
    // The view's renderer process ends (Chromium-backed: the renderer crashes, Page.crash).
    virtual void end_renderer(int view) = 0;
    // The browser process of the newest environment ends: every view of it hears ProcessFailed, and
    // then, once its other processes are gone too, the environment hears BrowserProcessExited. Until
    // then the user data folder is still theirs.
    virtual void end_browser() = 0;
    // The next CreateCoreWebView2Controller completes with `result`.
    virtual void fail_next_controller(HRESULT result) = 0;
    // The next `count` environments asked for complete with `result`.
    virtual void fail_next_environments(HRESULT result, int count) = 0;
    // The view's renderer stops responding: ProcessFailed tells (once per call, as WebView2 tells every
    // few seconds), and the page posts nothing until a new document replaces it.
    virtual void renderer_unresponsive(int view) = 0;
    // Developer tools disabled by policy (DeveloperToolsAvailability): every CallDevToolsProtocolMethod's
    // completion handler gets E_ACCESSDENIED and nothing is evaluated. Off at reset.
    virtual void refuse_devtools_protocol(bool refused) = 0;
    // Every completion and event asked for so far has been delivered.
    virtual bool idle() = 0;

    // Chromium-backed mode. Each answer comes later on the runtime's thread (the test pumps its loop).
    virtual bool backed_by_chromium() = 0;
    // Evaluates `expression` in the view's current document, awaiting a promise: the value as JSON
    // text, or nothing when it threw or there was no document.
    virtual void evaluate(
        int view, std::string const& expression, std::function<void(std::optional<std::string> value)> done)
        = 0;
    // What the view's page drew (Page.captureScreenshot); an empty image when it could not be taken.
    virtual void capture(int view, std::function<void(Image image)> done) = 0;
    // A key pressed and let go in the view's page, e.g. ("Escape", VK_ESCAPE).
    virtual void press_key(int view, std::string const& key, int virtual_key, std::function<void()> done) = 0;

protected:
    ~StandIn() = default;
};

}

// The DLL's export "chimewell_stand_in", found with GetProcAddress.
using StandInEntry = chimewell::stand_in::StandIn* (*)();
