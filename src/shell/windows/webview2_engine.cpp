// The web view on WebView2. The loader is loaded at run time, so that a missing WebView2Loader.dll
// is an error with its name rather than a program that does not start. mingw-w64 has no complete
// WRL: the few COM objects handed to WebView2 are small classes of this file.
#include "shell/windows/engine.h"

#include "lib/json.h"
#include "lib/log.h"
#include "platform/windows/wide_text.h"
#include "shell/windows/guarded.h"

#include <WebView2.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <utility>

// COM objects are released through IUnknown, never deleted through their interfaces, which have no
// virtual destructor by design.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace chimewell::win {

namespace {

using platform::windows::to_utf8;
using platform::windows::to_wide;

// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND): what the loader answers when no runtime is installed.
constexpr HRESULT RUNTIME_NOT_FOUND = static_cast<HRESULT>(0x80070002);

template<typename T>
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T* adopted)
        : m_ptr(adopted)
    {
    }
    ComRef(ComRef const& other)
        : m_ptr(other.m_ptr)
    {
        if (m_ptr)
            m_ptr->AddRef();
    }
    ComRef& operator=(ComRef other)
    {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~ComRef()
    {
        if (m_ptr)
            m_ptr->Release();
    }
    static ComRef retain(T* ptr)
    {
        if (ptr)
            ptr->AddRef();
        return ComRef(ptr);
    }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T** put()
    {
        *this = ComRef();
        return &m_ptr;
    }
    explicit operator bool() const { return m_ptr != nullptr; }
    template<typename U>
    ComRef<U> query(IID const& iid) const
    {
        ComRef<U> other;
        if (m_ptr)
            m_ptr->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
        return other;
    }

private:
    T* m_ptr { nullptr };
};

// IUnknown reference counting for one interface besides IUnknown.
template<typename Interface>
class ComObject : public Interface {
public:
    explicit ComObject(IID const& iid)
        : m_iid(iid)
    {
    }
    virtual ~ComObject() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        auto const left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

private:
    IID m_iid;
    std::atomic<ULONG> m_refs { 1 };
};

// A completion or event handler: WebView2's handler interfaces each have one `Invoke`.
template<typename Interface, typename... Args>
class Handler final : public ComObject<Interface> {
public:
    Handler(IID const& iid, std::function<HRESULT(Args...)> body)
        : ComObject<Interface>(iid)
        , m_body(std::move(body))
    {
    }
    // WebView2 hears that a handler that threw failed.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override
    {
        HRESULT result = E_FAIL;
        run_guarded("A WebView2 handler", [&] { result = m_body(args...); });
        return result;
    }

private:
    std::function<HRESULT(Args...)> m_body;
};

template<typename Interface, typename... Args, typename F>
ComRef<Interface> handler(IID const& iid, F&& body)
{
    return ComRef<Interface>(
        new Handler<Interface, Args...>(iid, std::function<HRESULT(Args...)>(std::forward<F>(body))));
}

LPWSTR co_text(std::wstring const& text)
{
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy)
        std::copy(text.c_str(), text.c_str() + text.size() + 1, copy);
    return copy;
}

std::string take_co_text(LPWSTR text)
{
    if (!text)
        return "";
    auto narrowed = to_utf8(text);
    CoTaskMemFree(text);
    return narrowed;
}

class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
public:
    SchemeRegistration(std::wstring scheme, std::wstring origin)
        : ComObject(IID_ICoreWebView2CustomSchemeRegistration)
        , m_scheme(std::move(scheme))
        , m_origin(std::move(origin))
    {
    }
    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override
    {
        *name = co_text(m_scheme);
        return *name ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override
    {
        *secure = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override
    {
        *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
        if (!*origins)
            return E_OUTOFMEMORY;
        (*origins)[0] = co_text(m_origin);
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* authority) override
    {
        *authority = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

private:
    std::wstring m_scheme;
    std::wstring m_origin;
};

// The environment's options: the defaults, plus the custom scheme that serves the pages.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions>,
                                 public ICoreWebView2EnvironmentOptions4 {
public:
    explicit EnvironmentOptions(ComRef<ICoreWebView2CustomSchemeRegistration> scheme)
        : ComObject(IID_ICoreWebView2EnvironmentOptions)
        , m_scheme(std::move(scheme))
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (out && IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
            *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
            AddRef();
            return S_OK;
        }
        return ComObject::QueryInterface(riid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ComObject::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return ComObject::Release(); }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return empty(value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return empty(value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override
    {
        // The loader compares the runtime against this: the SDK's own minimum, read from its options
        // header by the build (that header needs WRL and is not included).
        *value = co_text(to_wide(CHIMEWELL_WEBVIEW2_TARGET_VERSION));
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override
    {
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
        UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override
    {
        *registrations = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
        if (!*registrations)
            return E_OUTOFMEMORY;
        m_scheme->AddRef();
        (*registrations)[0] = m_scheme.get();
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override
    {
        return S_OK;
    }

private:
    static HRESULT empty(LPWSTR* value)
    {
        *value = co_text(L"");
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    ComRef<ICoreWebView2CustomSchemeRegistration> m_scheme;
};

std::filesystem::path user_data_folder()
{
    wchar_t const* base = _wgetenv(L"LOCALAPPDATA");
    std::filesystem::path folder = base && *base ? base : std::filesystem::temp_directory_path();
    return folder / L"Chimewell" / L"WebView2";
}

std::string hresult_text(HRESULT result)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// WebView2 takes a default background of alpha 0 or 255 only; a see-through colour is refused and the
// view stays opaque white.
bool webview2_takes(COREWEBVIEW2_COLOR colour) { return colour.A == 0 || colour.A == 255; }

// Paints `css_colour` under the page's content, as the view's own background would: on the root
// element, whose background is the canvas behind everything the page draws. It must win over the
// page's own styles: pages made for a see-through window give the root a transparent background
// (`html, body { background: transparent }`), which a rule without weight would lose to. Run again,
// it repaints; an empty colour takes the paint away and leaves the page's own.
std::string paint_under_the_page(std::string const& css_colour)
{
    auto const rule = css_colour.empty() ? std::string() : ":root { background-color: " + css_colour + " !important; }";
    return R"((() => {
    const key = Symbol.for("chimewell.background");
    const sheet = document[key] ?? (document[key] = new CSSStyleSheet());
    sheet.replaceSync(")"
        + rule + R"(");
    if (!document.adoptedStyleSheets.includes(sheet))
        document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
})();)";
}

std::string css_colour(COREWEBVIEW2_COLOR colour)
{
    char text[64];
    std::snprintf(text, sizeof text, "rgba(%u, %u, %u, %.3f)", unsigned(colour.R), unsigned(colour.G),
        unsigned(colour.B), colour.A / 255.0);
    return text;
}

// The key of the page message with which a script run by run_script says that its function has
// settled; such messages are the view's own and never reach the window's channel.
constexpr char SCRIPT_SETTLED_KEY[] = "chimewell-script";

// `body` as the body of an async function that posts, once it has settled, the message
// {SCRIPT_SETTLED_KEY: token, resolved}. ExecuteScript itself answers at once: a promise comes back
// as "{}", whatever it settles to.
std::string settling_script(std::string const& token, std::string const& body)
{
    Json const settled { { SCRIPT_SETTLED_KEY, token } };
    return "(() => {\nconst settled = " + settled.dump() + ";\n(async () => {" + body
        + "\n})().then(() => true, () => false).then((resolved) =>\n"
          "    window.chrome.webview.postMessage(JSON.stringify({ ...settled, resolved })));\n})();";
}

// A text unlike any other for each view, so that a page cannot settle a script it was not given.
std::string script_token_prefix()
{
    std::random_device random;
    char text[32];
    std::snprintf(text, sizeof text, "%08x%08x-", random(), random());
    return text;
}

class WebView2Engine;

// One controller in one window. Until the controller exists, what is asked of the view waits.
class WebView2View final : public WebView {
public:
    WebView2View(HWND window, WebViewSettings settings, WebViewClient client)
        : m_window(window)
        , m_settings(std::move(settings))
        , m_client(std::move(client))
    {
    }
    ~WebView2View() override
    {
        m_alive.reset();
        if (m_controller)
            m_controller->Close();
    }

    void post_message(std::string const& text) override
    {
        if (!m_view) {
            m_pending.push_back(text);
            return;
        }
        m_view->PostWebMessageAsString(to_wide(text).c_str());
    }
    void navigate(std::string const& url) override
    {
        m_settings.url = url;
        // Before the first page, the address waits for the view's scripts with it.
        if (m_view && m_page_requested)
            m_view->Navigate(to_wide(url).c_str());
    }
    std::string uri() const override
    {
        if (!m_view)
            return "";
        LPWSTR source = nullptr;
        if (FAILED(m_view->get_Source(&source)))
            return "";
        return take_co_text(source);
    }
    void fit() override
    {
        if (!m_controller)
            return;
        RECT bounds {};
        GetClientRect(m_window, &bounds);
        m_controller->put_Bounds(bounds);
    }
    void focus() override
    {
        if (m_controller)
            m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }

    void set_background(uint8_t r, uint8_t g, uint8_t b, uint8_t a) override
    {
        m_background = COREWEBVIEW2_COLOR { a, r, g, b };
        m_background_set = true;
        if (m_view)
            apply_background();
    }

    void parent_moved() override
    {
        if (m_controller)
            m_controller->NotifyParentWindowPositionChanged();
    }

    void run_script(std::string const& function_body, std::function<void(bool resolved)> done) override
    {
        m_scripts.push_back(Script { function_body, std::move(done) });
        if (m_loaded)
            run_scripts();
    }

    void start(ComRef<ICoreWebView2Environment> environment);
    // Takes over a controller made ahead: moves it into this view's window, then sets it up as a new one.
    HRESULT adopt(ComRef<ICoreWebView2Environment> environment, ComRef<ICoreWebView2Controller> controller)
    {
        m_environment = std::move(environment);
        controller->put_ParentWindow(m_window);
        return attach(std::move(controller));
    }
    std::weak_ptr<bool> alive() const { return m_alive; }
    std::string const& scheme() const { return m_settings.scheme; }
    void fail(std::string const& reason, bool runtime_missing)
    {
        if (m_client.on_failure)
            m_client.on_failure(reason, runtime_missing);
    }
    // Told when the environment's browser process has ended: its controllers are dead then.
    void on_browser_exit(std::function<void(ICoreWebView2Environment*)> told) { m_on_browser_exit = std::move(told); }
    // Lets go of a controller whose browser process ended; `start` makes the view again, as it was
    // asked for, in its window.
    void detach()
    {
        ++m_generation;
        if (m_controller)
            m_controller->Close();
        m_controller = ComRef<ICoreWebView2Controller>();
        m_view = ComRef<ICoreWebView2>();
        m_loaded = false;
        m_page_requested = false;
        m_reloaded_unresponsive = false;
        m_scripts_being_added = 0;
        m_painted.clear();
        m_paint_script_id.clear();
        abandon_scripts();
    }

private:
    struct Script {
        std::string body;
        std::function<void(bool resolved)> done;
    };

    HRESULT attach(ComRef<ICoreWebView2Controller> controller);
    void run_scripts();
    // A page message of a script run by run_script: true when it is one (known or not), which then
    // settles its script; every other text is the channel's.
    bool script_settled(std::string const& text);
    void settle(std::string const& token, bool resolved);
    // The document the scripts ran in went away: they never settle, and count as failed.
    void abandon_scripts();
    // Adds a script for every document from now on; `added` gets its id (empty when it failed). The
    // view's first page waits until every script asked for so far is in place.
    void add_document_script(std::string const& script, std::function<void(std::wstring const& id)> added);
    void script_added();
    void request_page();
    void apply_background();

    HWND m_window;
    WebViewSettings m_settings;
    WebViewClient m_client;
    ComRef<ICoreWebView2Environment> m_environment;
    ComRef<ICoreWebView2Controller> m_controller;
    ComRef<ICoreWebView2> m_view;
    std::deque<std::string> m_pending;
    // Scripts wait for the document being loaded: run earlier, they would run in the one it replaces.
    std::deque<Script> m_scripts;
    // Scripts run in the current document that have not settled yet, by token.
    std::map<std::string, std::function<void(bool resolved)>> m_settling;
    std::string m_token_prefix { script_token_prefix() };
    uint64_t m_scripts_run { 0 };
    bool m_loaded { false };
    COREWEBVIEW2_COLOR m_background { 255, 255, 255, 255 };
    bool m_background_set { false };
    // The see-through colour painted under the page, and the id of the script that paints it.
    std::string m_painted;
    std::wstring m_paint_script_id;
    // Document scripts whose addition has not completed; the first page waits for them.
    int m_scripts_being_added { 0 };
    bool m_page_requested { false };
    // The page was loaded again because its renderer hung; until a document commits, WebView2's
    // further word that it hangs changes nothing.
    bool m_reloaded_unresponsive { false };
    // Counts the controllers this view had: completions meant for an earlier one are dropped.
    unsigned m_generation { 0 };
    std::function<void(ICoreWebView2Environment*)> m_on_browser_exit;
    // Handlers that outlive the view (WebView2 holds them) check this before touching it.
    std::shared_ptr<bool> m_alive { std::make_shared<bool>(true) };
};

void WebView2View::start(ComRef<ICoreWebView2Environment> environment)
{
    m_environment = std::move(environment);
    std::weak_ptr<bool> alive = m_alive;
    auto const generation = m_generation;
    auto created
        = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [this, alive, generation](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                // One asked of an environment whose browser has ended since: the view is being made again.
                if (alive.expired() || generation != m_generation)
                    return S_OK;
                if (FAILED(result) || !controller) {
                    fail("the web view could not be created (" + hresult_text(result) + ")", false);
                    return S_OK;
                }
                return attach(ComRef<ICoreWebView2Controller>::retain(controller));
            });
    auto result = m_environment->CreateCoreWebView2Controller(m_window, created.get());
    if (FAILED(result))
        fail("the web view could not be created (" + hresult_text(result) + ")", false);
}

HRESULT WebView2View::attach(ComRef<ICoreWebView2Controller> controller)
{
    m_controller = std::move(controller);
    m_controller->get_CoreWebView2(m_view.put());
    if (!m_view)
        return E_FAIL;
    fit();
    ComRef<ICoreWebView2Settings> settings;
    if (SUCCEEDED(m_view->get_Settings(settings.put())) && settings) {
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_AreDefaultContextMenusEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        // No browser keys: F5 and Ctrl+R would reload the panel, and its reminder plans with it.
        if (auto third = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
            third->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    std::weak_ptr<bool> alive = m_alive;
    EventRegistrationToken token {};

    // The channel script must be in place before the first document is created: the page is loaded
    // only once its addition has completed.
    add_document_script(m_settings.document_script, nullptr);
    if (m_settings.transparent && !m_background_set)
        m_background = COREWEBVIEW2_COLOR { 0, 0, 0, 0 };
    if (m_settings.transparent || m_background_set)
        apply_background();

    auto message = handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
        ICoreWebView2WebMessageReceivedEventArgs*>(IID_ICoreWebView2WebMessageReceivedEventHandler,
        [this, alive](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            LPWSTR text = nullptr;
            // Only text messages: the channel script posts JSON text.
            if (alive.expired() || FAILED(args->TryGetWebMessageAsString(&text)))
                return S_OK;
            auto posted = take_co_text(text);
            if (script_settled(posted))
                return S_OK;
            if (m_client.on_message)
                m_client.on_message(posted);
            return S_OK;
        });
    m_view->add_WebMessageReceived(message.get(), &token);

    auto navigation = handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
        ICoreWebView2NavigationStartingEventArgs*>(IID_ICoreWebView2NavigationStartingEventHandler,
        [this, alive](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            LPWSTR uri = nullptr;
            if (alive.expired() || FAILED(args->get_Uri(&uri)))
                return S_OK;
            auto address = take_co_text(uri);
            if (!m_client.allow_navigation || !m_client.allow_navigation(address))
                args->put_Cancel(TRUE);
            return S_OK;
        });
    m_view->add_NavigationStarting(navigation.get(), &token);

    // A new document: its scripts have not run yet, and the old document's listeners are gone.
    auto loading
        = handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*>(
            IID_ICoreWebView2ContentLoadingEventHandler,
            [this, alive](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
                if (alive.expired())
                    return S_OK;
                m_loaded = false;
                // A document committed: its renderer answers.
                m_reloaded_unresponsive = false;
                abandon_scripts();
                if (alive.expired())
                    return S_OK;
                if (m_client.on_committed)
                    m_client.on_committed(uri());
                return S_OK;
            });
    m_view->add_ContentLoading(loading.get(), &token);

    // Also after a failed load: a script then runs in the error page and does not see what it waits for.
    auto loaded = handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
        ICoreWebView2NavigationCompletedEventArgs*>(IID_ICoreWebView2NavigationCompletedEventHandler,
        [this, alive](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
            if (alive.expired())
                return S_OK;
            m_loaded = true;
            // A document whose navigation started before the paint's script was in place gets it here.
            if (!m_painted.empty())
                m_view->ExecuteScript(to_wide(paint_under_the_page(m_painted)).c_str(), nullptr);
            run_scripts();
            return S_OK;
        });
    m_view->add_NavigationCompleted(loaded.get(), &token);

    // Pages never open windows of their own.
    auto new_window = handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
        ICoreWebView2NewWindowRequestedEventArgs*>(IID_ICoreWebView2NewWindowRequestedEventHandler,
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            args->put_Handled(TRUE);
            return S_OK;
        });
    m_view->add_NewWindowRequested(new_window.get(), &token);

    auto filter = to_wide(m_settings.scheme + "://localhost/*");
    m_view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    auto environment = m_environment;
    auto requested = handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
        ICoreWebView2WebResourceRequestedEventArgs*>(IID_ICoreWebView2WebResourceRequestedEventHandler,
        [this, alive, environment](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
            if (alive.expired() || !m_client.on_request)
                return S_OK;
            ComRef<ICoreWebView2WebResourceRequest> request;
            if (FAILED(args->get_Request(request.put())) || !request)
                return S_OK;
            LPWSTR uri = nullptr;
            LPWSTR method = nullptr;
            request->get_Uri(&uri);
            request->get_Method(&method);
            auto answer = m_client.on_request(WebRequest { take_co_text(uri), take_co_text(method) });
            std::string headers;
            for (auto const& [name, value] : answer.headers)
                headers += name + ": " + value + "\r\n";
            ComRef<IStream> body(SHCreateMemStream(
                reinterpret_cast<BYTE const*>(answer.body.data()), static_cast<UINT>(answer.body.size())));
            ComRef<ICoreWebView2WebResourceResponse> response;
            if (SUCCEEDED(environment->CreateWebResourceResponse(body.get(), answer.status,
                    to_wide(answer.reason).c_str(), to_wide(headers).c_str(), response.put())))
                args->put_Response(response.get());
            return S_OK;
        });
    m_view->add_WebResourceRequested(requested.get(), &token);

    // A renderer that ended takes its document with it: the page is loaded again (the panel plans every
    // reminder). One that hangs plans nothing either: its page is loaded again once, however often
    // WebView2 tells while it stays hung (every few seconds). When the browser process ended, every
    // controller of the environment is dead: the engine makes a new environment and the views again.
    // Events of a controller that the view has replaced since are old news.
    auto const generation = m_generation;
    auto const environment_of_view = m_environment;
    auto failed = handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
        IID_ICoreWebView2ProcessFailedEventHandler,
        [this, alive, generation, environment_of_view](
            ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind {};
            if (alive.expired() || generation != m_generation || FAILED(args->get_ProcessFailedKind(&kind)))
                return S_OK;
            if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
                log::line("⚠️ The process of the page " + m_settings.url + " ended; loading the page again");
                m_loaded = false;
                abandon_scripts();
                if (alive.expired())
                    return S_OK;
                if (m_view)
                    m_view->Reload();
            } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
                if (std::exchange(m_reloaded_unresponsive, true))
                    return S_OK;
                log::line("⚠️ The page " + m_settings.url + " does not respond; loading it again");
                m_loaded = false;
                if (m_view)
                    m_view->Reload();
            } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED && m_on_browser_exit) {
                m_on_browser_exit(environment_of_view.get());
            }
            return S_OK;
        });
    m_view->add_ProcessFailed(failed.get(), &token);

    m_controller->put_IsVisible(TRUE);
    if (m_scripts_being_added == 0)
        request_page();
    return S_OK;
}

void WebView2View::add_document_script(std::string const& script, std::function<void(std::wstring const& id)> added)
{
    ++m_scripts_being_added;
    std::weak_ptr<bool> alive = m_alive;
    auto const generation = m_generation;
    auto done = handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [this, alive, generation, added](HRESULT result, LPCWSTR id) -> HRESULT {
            if (alive.expired() || generation != m_generation)
                return S_OK;
            if (FAILED(result))
                log::line("⚠️ A script of the page " + m_settings.url + " could not be added ("
                    + hresult_text(result) + ")");
            if (added)
                added(SUCCEEDED(result) && id ? std::wstring(id) : std::wstring());
            script_added();
            return S_OK;
        });
    auto const result = m_view->AddScriptToExecuteOnDocumentCreated(to_wide(script).c_str(), done.get());
    if (FAILED(result)) {
        log::line(
            "⚠️ A script of the page " + m_settings.url + " could not be added (" + hresult_text(result) + ")");
        if (added)
            added(std::wstring());
        script_added();
    }
}

void WebView2View::script_added()
{
    if (--m_scripts_being_added == 0 && m_controller && !m_page_requested)
        request_page();
}

void WebView2View::request_page()
{
    m_page_requested = true;
    m_view->Navigate(to_wide(m_settings.url).c_str());
    while (!m_pending.empty()) {
        m_view->PostWebMessageAsString(to_wide(m_pending.front()).c_str());
        m_pending.pop_front();
    }
}

// A see-through colour other than fully clear is one WebView2 refuses: the view is made clear and the
// colour painted under the page, for the documents to come and the one it shows.
void WebView2View::apply_background()
{
    bool const paints = !webview2_takes(m_background);
    auto const colour = paints ? COREWEBVIEW2_COLOR { 0, 0, 0, 0 } : m_background;
    if (auto second = m_controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
        if (auto result = second->put_DefaultBackgroundColor(colour); FAILED(result))
            log::line("⚠️ The page's background could not be set (" + hresult_text(result) + ")");
    }
    auto painted = paints ? css_colour(m_background) : std::string();
    if (painted == m_painted)
        return;
    if (!m_paint_script_id.empty()) {
        m_view->RemoveScriptToExecuteOnDocumentCreated(m_paint_script_id.c_str());
        m_paint_script_id.clear();
    }
    m_painted = painted;
    if (!m_painted.empty()) {
        add_document_script(paint_under_the_page(m_painted), [this, painted](std::wstring const& id) {
            // A later colour may have replaced this one meanwhile.
            if (painted == m_painted)
                m_paint_script_id = id;
            else if (!id.empty())
                m_view->RemoveScriptToExecuteOnDocumentCreated(id.c_str());
        });
    }
    if (m_page_requested)
        m_view->ExecuteScript(to_wide(paint_under_the_page(m_painted)).c_str(), nullptr);
}

// The scripts run with ExecuteScript, which answers at once (a promise as "{}"); each tells when its
// function has settled with a page message. Not through the DevTools protocol's evaluation, which waits
// for a promise: managed PCs that disable the developer tools by policy refuse the protocol's calls too.
void WebView2View::run_scripts()
{
    while (m_view && m_loaded && !m_scripts.empty()) {
        auto script = std::move(m_scripts.front());
        m_scripts.pop_front();
        auto token = m_token_prefix + std::to_string(++m_scripts_run);
        m_settling.emplace(token, std::move(script.done));
        std::weak_ptr<bool> alive = m_alive;
        auto ran = handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
            IID_ICoreWebView2ExecuteScriptCompletedHandler, [this, alive, token](HRESULT result, LPCWSTR) -> HRESULT {
                // It ran in no document: nothing will say that it settled.
                if (!alive.expired() && FAILED(result))
                    settle(token, false);
                return S_OK;
            });
        if (FAILED(m_view->ExecuteScript(to_wide(settling_script(token, script.body)).c_str(), ran.get())))
            settle(token, false);
    }
}

bool WebView2View::script_settled(std::string const& text)
{
    // JSON.stringify puts the key first; a cheap look before the parse keeps the channel's calls fast.
    static std::string const start = std::string("{\"") + SCRIPT_SETTLED_KEY + "\":";
    if (!text.starts_with(start))
        return false;
    auto message = parse_outside_json(text);
    if (message && message->is_object()) {
        auto token = message->find(SCRIPT_SETTLED_KEY);
        auto resolved = message->find("resolved");
        if (token != message->end() && token->is_string() && resolved != message->end() && resolved->is_boolean())
            settle(token->get<std::string>(), resolved->get<bool>());
    }
    return true;
}

void WebView2View::settle(std::string const& token, bool resolved)
{
    auto found = m_settling.find(token);
    if (found == m_settling.end())
        return;
    auto done = std::move(found->second);
    m_settling.erase(found);
    if (done)
        done(resolved);
}

void WebView2View::abandon_scripts()
{
    for (auto& [token, done] : std::exchange(m_settling, {})) {
        if (done)
            done(false);
    }
}

// A controller made ahead in a hidden window, on a blank page, until a window adopts it. It has no
// handler of the window's: those are added on adoption, before the window's page is loaded.
class WebView2Spare final : public SpareWebView {
public:
    WebView2Spare(HWND parent, std::shared_ptr<bool const> browser_running)
        : m_parent(parent)
        , m_browser_running(std::move(browser_running))
    {
    }
    ~WebView2Spare() override
    {
        m_alive.reset();
        if (m_controller)
            m_controller->Close();
    }
    // Not once its browser process has ended: its controller is dead.
    bool ready() const override { return m_ready && *m_browser_running; }
    std::weak_ptr<bool> alive() const { return m_alive; }

    void start(ComRef<ICoreWebView2Environment> const& environment)
    {
        std::weak_ptr<bool> alive = m_alive;
        auto created
            = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                [this, alive](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                    // One that could not be made is never ready: its window makes a view of its own,
                    // which says why it fails.
                    if (alive.expired() || FAILED(result) || !controller)
                        return S_OK;
                    m_controller = ComRef<ICoreWebView2Controller>::retain(controller);
                    // Not drawn while it waits.
                    m_controller->put_IsVisible(FALSE);
                    m_controller->get_CoreWebView2(m_view.put());
                    if (!m_view)
                        return E_FAIL;
                    auto loaded = handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                        ICoreWebView2NavigationCompletedEventArgs*>(IID_ICoreWebView2NavigationCompletedEventHandler,
                        [this, alive](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
                            if (!alive.expired())
                                m_ready = true;
                            return S_OK;
                        });
                    m_view->add_NavigationCompleted(loaded.get(), &m_loaded_token);
                    m_view->Navigate(L"about:blank");
                    return S_OK;
                });
        (void)environment->CreateCoreWebView2Controller(m_parent, created.get());
    }

    // The controller, without the spare's own handler; the spare is left empty. Only once ready.
    ComRef<ICoreWebView2Controller> release()
    {
        m_view->remove_NavigationCompleted(m_loaded_token);
        m_view = ComRef<ICoreWebView2>();
        auto controller = m_controller;
        m_controller = ComRef<ICoreWebView2Controller>();
        m_ready = false;
        return controller;
    }

private:
    HWND m_parent;
    std::shared_ptr<bool const> m_browser_running;
    ComRef<ICoreWebView2Controller> m_controller;
    ComRef<ICoreWebView2> m_view;
    EventRegistrationToken m_loaded_token {};
    bool m_ready { false };
    std::shared_ptr<bool> m_alive { std::make_shared<bool>(true) };
};

// A new environment after its browser process ended is asked for this many times, the first wait
// doubled before each further one, before the views fail for good.
constexpr int ENVIRONMENT_ATTEMPTS = 5;
constexpr UINT FIRST_RETRY_DELAY_MS = 200;

// Jobs on the main thread's timers, which have no window: WM_TIMER names them only by their id.
std::map<UINT_PTR, std::function<void()>>& timer_jobs()
{
    static std::map<UINT_PTR, std::function<void()>> jobs;
    return jobs;
}

void CALLBACK run_timer_job(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    auto found = timer_jobs().find(id);
    if (found == timer_jobs().end())
        return;
    auto job = std::move(found->second);
    timer_jobs().erase(found);
    run_guarded("A timer of the web view", job);
}

// Runs `job` once, `delay` from now, from the thread's message loop; 0 when no timer could be had.
UINT_PTR run_later(UINT delay, std::function<void()> job)
{
    UINT_PTR const id = SetTimer(nullptr, 0, delay, run_timer_job);
    if (id != 0)
        timer_jobs()[id] = std::move(job);
    return id;
}

void cancel_later(UINT_PTR id)
{
    if (id == 0)
        return;
    KillTimer(nullptr, id);
    timer_jobs().erase(id);
}

class WebView2Engine final : public WebEngine {
public:
    explicit WebView2Engine(CreateEnvironment create)
        : m_create(create)
    {
    }

    ~WebView2Engine() override
    {
        m_alive.reset();
        cancel_later(m_retry_timer);
        forget_ended_environment();
    }

    Result<std::unique_ptr<WebView>> create_view(HWND window, WebViewSettings settings, WebViewClient client) override
    {
        auto view = std::make_unique<WebView2View>(window, settings, std::move(client));
        track(view.get());
        start_view(view.get());
        return std::unique_ptr<WebView>(std::move(view));
    }

    Result<std::unique_ptr<SpareWebView>> create_spare_view(HWND parent, std::string const& scheme) override
    {
        auto spare = std::make_unique<WebView2Spare>(parent, m_browser_running);
        auto* target = spare.get();
        when_environment_ready(
            scheme, target->alive(), [target](auto const& environment) { target->start(environment); }, nullptr);
        return std::unique_ptr<SpareWebView>(std::move(spare));
    }

    Result<std::unique_ptr<WebView>> adopt_view(
        std::unique_ptr<SpareWebView> spare, HWND window, WebViewSettings settings, WebViewClient client) override
    {
        auto* made = dynamic_cast<WebView2Spare*>(spare.get());
        if (!made || !made->ready() || !m_environment)
            return make_error("the web view made ahead is not ready");
        auto view = std::make_unique<WebView2View>(window, std::move(settings), std::move(client));
        track(view.get());
        auto result = view->adopt(m_environment, made->release());
        if (FAILED(result))
            return make_error("the web view made ahead could not be adopted (" + hresult_text(result) + ")");
        return std::unique_ptr<WebView>(std::move(view));
    }

    std::string version() const override
    {
        if (!m_environment)
            return "";
        LPWSTR version = nullptr;
        if (FAILED(m_environment->get_BrowserVersionString(&version)))
            return "";
        return take_co_text(version);
    }

private:
    using Start = std::function<void(ComRef<ICoreWebView2Environment> const&)>;
    using Fail = std::function<void(std::string const& reason, bool runtime_missing)>;

    void start_view(WebView2View* view)
    {
        when_environment_ready(
            view->scheme(), view->alive(), [view](auto const& environment) { view->start(environment); },
            [view](std::string const& reason, bool missing) { view->fail(reason, missing); });
    }

    // The engine hears of the end of the browser process from its views.
    void track(WebView2View* view)
    {
        std::erase_if(m_views, [](auto const& one) { return one.first.expired(); });
        m_views.emplace_back(view->alive(), view);
        std::weak_ptr<bool> engine_alive = m_alive;
        view->on_browser_exit([this, engine_alive](ICoreWebView2Environment* environment) {
            if (!engine_alive.expired())
                browser_exited(environment);
        });
    }

    // Every view of the environment tells; the first lets go of the environment. Every view that is
    // still open is made again in a new one, once the ended browser's processes are all gone: until
    // then they hold the user data folder, and WebView2 says when they have let it go
    // (BrowserProcessExited). A runtime that does not say is asked at once, and again a few times.
    void browser_exited(ICoreWebView2Environment* environment)
    {
        if (!m_environment || m_environment.get() != environment)
            return;
        log::line("⚠️ The WebView2 browser process ended; starting it again");
        forget_ended_environment();
        if (m_exit_token)
            m_ended = Ended { m_environment, m_environment_serial, *m_exit_token };
        m_exit_token.reset();
        m_environment = ComRef<ICoreWebView2Environment>();
        m_starting = false;
        m_attempts_left = ENVIRONMENT_ATTEMPTS;
        m_retry_delay = FIRST_RETRY_DELAY_MS;
        *m_browser_running = false;
        m_browser_running = std::make_shared<bool>(true);
        std::erase_if(m_views, [](auto const& one) { return one.first.expired(); });
        for (auto const& [alive, view] : std::vector(m_views)) {
            if (alive.expired())
                continue;
            view->detach();
            start_view(view);
        }
    }

    // The processes of the browser of environment `serial` have all ended, and its user data folder
    // is free. Only the end of a browser that failed is waited for; the current environment's
    // browser ends this way too when its last view closes, and the next view starts it again.
    void browser_released(unsigned serial)
    {
        if (!m_ended || m_ended->serial != serial)
            return;
        forget_ended_environment();
        if (!m_waiting.empty())
            start_environment(m_scheme);
    }

    void forget_ended_environment()
    {
        if (!m_ended)
            return;
        auto ended = std::move(*m_ended);
        m_ended.reset();
        if (auto fifth = ended.environment.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5))
            fifth->remove_BrowserProcessExited(ended.token);
    }

    void when_environment_ready(std::string const& scheme, std::weak_ptr<bool> alive, Start start, Fail fail)
    {
        if (m_environment) {
            start(m_environment);
            return;
        }
        m_waiting.push_back(Waiting { std::move(alive), std::move(start), std::move(fail) });
        start_environment(scheme);
    }

    // One environment for the process, created with the first view; views asked for meanwhile wait,
    // also while an ended browser still holds the user data folder.
    void start_environment(std::string const& scheme)
    {
        m_scheme = scheme;
        if (m_starting || m_ended || m_retry_timer != 0)
            return;
        m_starting = true;
        auto const serial = ++m_serials;
        auto folder = user_data_folder();
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        auto registration = ComRef<ICoreWebView2CustomSchemeRegistration>(
            new SchemeRegistration(to_wide(scheme), to_wide(scheme + "://localhost")));
        auto options = ComRef<ICoreWebView2EnvironmentOptions>(new EnvironmentOptions(registration));
        std::weak_ptr<bool> alive = m_alive;
        auto done
            = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                [this, alive, serial](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                    if (!alive.expired())
                        environment_ready(result, environment, serial);
                    return S_OK;
                });
        auto result = m_create(nullptr, folder.wstring().c_str(), options.get(), done.get());
        if (FAILED(result))
            environment_ready(result, nullptr, serial);
    }

    void environment_ready(HRESULT result, ICoreWebView2Environment* environment, unsigned serial)
    {
        if (FAILED(result) || !environment) {
            m_starting = false;
            // After a browser's end the views are made again, and that may fail for a moment (the
            // runtime being updated, a folder not yet let go): they wait for another try.
            if (m_attempts_left > 1) {
                --m_attempts_left;
                log::line("⚠️ The WebView2 environment could not be created again (" + hresult_text(result)
                    + "); trying again in " + std::to_string(m_retry_delay) + " ms");
                std::weak_ptr<bool> alive = m_alive;
                m_retry_timer = run_later(m_retry_delay, [this, alive] {
                    if (alive.expired())
                        return;
                    m_retry_timer = 0;
                    start_environment(m_scheme);
                });
                m_retry_delay *= 2;
                if (m_retry_timer != 0)
                    return;
            }
            m_attempts_left = 0;
            auto waiting = std::exchange(m_waiting, {});
            bool const missing = result == RUNTIME_NOT_FOUND;
            auto reason = missing ? std::string("the WebView2 runtime is not installed")
                                  : "the WebView2 environment could not be created (" + hresult_text(result) + ")";
            for (auto const& one : waiting) {
                if (!one.alive.expired() && one.fail)
                    one.fail(reason, missing);
            }
            return;
        }
        m_attempts_left = 0;
        m_environment = ComRef<ICoreWebView2Environment>::retain(environment);
        m_environment_serial = serial;
        watch_browser_release(serial);
        auto waiting = std::exchange(m_waiting, {});
        for (auto const& one : waiting) {
            if (!one.alive.expired())
                one.start(m_environment);
        }
    }

    void watch_browser_release(unsigned serial)
    {
        auto fifth = m_environment.query<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
        if (!fifth)
            return;
        std::weak_ptr<bool> alive = m_alive;
        auto released = handler<ICoreWebView2BrowserProcessExitedEventHandler, ICoreWebView2Environment*,
            ICoreWebView2BrowserProcessExitedEventArgs*>(IID_ICoreWebView2BrowserProcessExitedEventHandler,
            [this, alive, serial](ICoreWebView2Environment*, ICoreWebView2BrowserProcessExitedEventArgs*) -> HRESULT {
                if (!alive.expired())
                    browser_released(serial);
                return S_OK;
            });
        EventRegistrationToken token {};
        if (SUCCEEDED(fifth->add_BrowserProcessExited(released.get(), &token)))
            m_exit_token = token;
    }

    CreateEnvironment m_create;
    ComRef<ICoreWebView2Environment> m_environment;
    // Counts the environments asked for; the current one's number, and its BrowserProcessExited
    // registration when the runtime offers that event.
    unsigned m_serials { 0 };
    unsigned m_environment_serial { 0 };
    std::optional<EventRegistrationToken> m_exit_token;
    // An environment whose browser ended, until its processes have all gone.
    struct Ended {
        ComRef<ICoreWebView2Environment> environment;
        unsigned serial;
        EventRegistrationToken token;
    };
    std::optional<Ended> m_ended;
    // The scheme the environment is made with (the views' own).
    std::string m_scheme;
    // Tries left, the wait before the next and its timer, while views are made again after a
    // browser's end.
    int m_attempts_left { 0 };
    UINT m_retry_delay { FIRST_RETRY_DELAY_MS };
    UINT_PTR m_retry_timer { 0 };
    bool m_starting { false };
    // False once the current environment's browser process has ended.
    std::shared_ptr<bool> m_browser_running { std::make_shared<bool>(true) };
    std::vector<std::pair<std::weak_ptr<bool>, WebView2View*>> m_views;
    std::shared_ptr<bool> m_alive { std::make_shared<bool>(true) };
    // Views are owned by their windows, views made ahead by the shell; one let go before the
    // environment is ready is skipped. A view made ahead has nobody to tell of a failure.
    struct Waiting {
        std::weak_ptr<bool> alive;
        Start start;
        Fail fail;
    };
    std::vector<Waiting> m_waiting;
};

Result<std::unique_ptr<WebEngine>> webview2_engine_from(HMODULE loader)
{
    auto create = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create)
        return make_error("WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions");
    return std::unique_ptr<WebEngine>(std::make_unique<WebView2Engine>(create));
}

}

Result<std::unique_ptr<WebEngine>> make_webview2_engine()
{
    // Only the packaged loader beside the program, by its full path: a bare name would let the
    // search order pick a DLL from the current or another folder.
    wchar_t program[MAX_PATH] {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    auto beside = std::filesystem::path(program).parent_path() / L"WebView2Loader.dll";
    HMODULE loader = LoadLibraryExW(beside.wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loader)
        return make_error("WebView2Loader.dll could not be loaded (error " + std::to_string(GetLastError()) + ")");
    return webview2_engine_from(loader);
}

Result<std::unique_ptr<WebEngine>> make_webview2_engine_with_loader(std::filesystem::path const& loader_path)
{
    HMODULE loader = LoadLibraryW(loader_path.wstring().c_str());
    if (!loader)
        return make_error("WebView2Loader.dll could not be loaded (error " + std::to_string(GetLastError()) + ")");
    return webview2_engine_from(loader);
}

}
