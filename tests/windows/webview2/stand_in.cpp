// The test stand-in for the WebView2 runtime (see stand_in.h), built as a WebView2Loader.dll of its own.
// Written against the C form of the SDK's interfaces: each object is a table of functions that this
// file fills, every method it does not implement answering E_NOTIMPL. Every completion and event is
// delivered later, from the creating thread's message loop, as the runtime delivers them.
#define CINTERFACE
#define COBJMACROS

#include "windows/webview2/stand_in.h"

#include "windows/webview2/devtools_client.h"

#include <nlohmann/json.hpp>

#include <WebView2.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace {

using namespace chimewell::stand_in;

constexpr HRESULT INVALID_STATE = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

std::string narrow(LPCWSTR text)
{
    if (!text)
        return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring widen(std::string const& text)
{
    int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(size > 0 ? size - 1 : 0, L'\0');
    if (size > 1)
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
    return out;
}

LPWSTR co_text(std::string const& text)
{
    auto wide = widen(text);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    if (copy)
        std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    return copy;
}

// Glob match of a resource filter: '*' stands for any text.
bool matches(std::string_view pattern, std::string_view text)
{
    if (pattern.empty())
        return text.empty();
    if (pattern.front() == '*') {
        for (size_t skip = 0; skip <= text.size(); ++skip) {
            if (matches(pattern.substr(1), text.substr(skip)))
                return true;
        }
        return false;
    }
    return !text.empty() && pattern.front() == text.front() && matches(pattern.substr(1), text.substr(1));
}

std::string scheme_of(std::string const& uri)
{
    auto colon = uri.find(':');
    return colon == std::string::npos ? std::string() : uri.substr(0, colon);
}

// --- The creating thread's queue: what the runtime would deliver from its own message loop. ---

class Dispatcher {
public:
    static Dispatcher& instance()
    {
        static Dispatcher dispatcher;
        return dispatcher;
    }
    // Nothing is waiting to be delivered.
    bool idle()
    {
        std::lock_guard lock(m_mutex);
        return m_jobs.empty() && !m_running;
    }
    void post(std::function<void()> job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        PostMessageW(window(), WM_APP, 0, 0);
    }

private:
    HWND window()
    {
        std::lock_guard lock(m_mutex);
        if (!m_window) {
            WNDCLASSW type {};
            type.lpfnWndProc = procedure;
            type.hInstance = GetModuleHandleW(nullptr);
            type.lpszClassName = L"ChimewellWebView2StandIn";
            RegisterClassW(&type);
            m_window = CreateWindowExW(
                0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
        }
        return m_window;
    }
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
    {
        if (message != WM_APP)
            return DefWindowProcW(window, message, wparam, lparam);
        instance().run();
        return 0;
    }
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(m_mutex);
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                ++m_running;
            }
            job();
            std::lock_guard lock(m_mutex);
            --m_running;
        }
    }

    std::mutex m_mutex;
    int m_running { 0 };
    HWND m_window { nullptr };
    std::deque<std::function<void()>> m_jobs;
};

void later(std::function<void()> job) { Dispatcher::instance().post(std::move(job)); }

// --- The Chromium-backed mode's browser. ---

using Json = nlohmann::json;
using chimewell::stand_in::DevToolsClient;

// The page's side of WebView2's message channel, put in every document before the host's scripts:
// window.chrome.webview.postMessage(message) hands the message's JSON text to the host (through a
// binding of the DevTools protocol), and the host's PostWebMessageAsString arrives as a "message"
// event whose data is the text. The binding is looked up at each call: it is installed in each new
// document's context by the browser.
constexpr char BINDING[] = "__chimewellStandInPost";
constexpr char DELIVER[] = "chimewell.stand-in.deliver";
constexpr char WEBVIEW_SHIM[] = R"JS((() => {
  if (globalThis.chrome && globalThis.chrome.webview) return;
  const target = new EventTarget();
  const webview = Object.freeze({
    postMessage(message) {
      const text = JSON.stringify(message);
      if (text === undefined) throw new TypeError("the message cannot be serialised");
      globalThis.__chimewellStandInPost(text);
    },
    addEventListener: (type, listener, options) => target.addEventListener(type, listener, options),
    removeEventListener: (type, listener, options) => target.removeEventListener(type, listener, options),
  });
  if (!globalThis.chrome) globalThis.chrome = {};
  Object.defineProperty(globalThis.chrome, "webview", { value: webview, enumerable: true });
  Object.defineProperty(globalThis, Symbol.for("chimewell.stand-in.deliver"), {
    value: (data) => target.dispatchEvent(new MessageEvent("message", { data })),
  });
})();)JS";

struct Chromium {
    DevToolsClient* client { nullptr };
    std::string version;
    std::string failure;
};

// The browser named by CHIMEWELL_WEBVIEW2_CHROMIUM, connected once for the process and never let go:
// its reader thread must not be joined while the process unloads.
Chromium& chromium()
{
    static Chromium the_browser;
    return the_browser;
}

std::string chromium_address()
{
    char address[512] {};
    auto const size = GetEnvironmentVariableA("CHIMEWELL_WEBVIEW2_CHROMIUM", address, sizeof address);
    return size > 0 && size < sizeof address ? std::string(address, size) : std::string();
}

bool chromium_mode() { return chromium().client != nullptr; }

void on_chromium_event(Json const& message);

// Connects on the runtime's thread; the dispatcher's window exists before the reader can post to it.
bool connect_chromium(std::string const& address)
{
    auto& browser = chromium();
    if (browser.client)
        return browser.client->connected();
    Dispatcher::instance().post([] {});
    std::string error;
    auto client = DevToolsClient::connect(address, later, on_chromium_event, error);
    if (!client) {
        browser.failure = error;
        std::fprintf(stderr, "WebView2 stand-in: %s\n", error.c_str());
        return false;
    }
    browser.client = client.release();
    return true;
}

std::string base64_encode(std::string const& bytes)
{
    static constexpr char TABLE[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t chunk = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            chunk |= static_cast<unsigned char>(bytes[i + 2]);
        out += TABLE[chunk >> 18 & 63];
        out += TABLE[chunk >> 12 & 63];
        out += i + 1 < bytes.size() ? TABLE[chunk >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? TABLE[chunk & 63] : '=';
    }
    return out;
}

std::string base64_decode(std::string const& text)
{
    std::string out;
    uint32_t chunk = 0;
    int bits = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else
            continue;
        chunk = chunk << 6 | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(chunk >> bits & 0xff);
        }
    }
    return out;
}

// A PNG read with the system's imaging component, as RGBA rows.
Image decode_png(std::string const& png)
{
    Image image;
    bool const initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    IWICImagingFactory* factory = nullptr;
    IWICStream* stream = nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICBitmapSource* converted = nullptr;
    UINT width = 0, height = 0;
    if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
            reinterpret_cast<void**>(&factory)))
        && SUCCEEDED(IWICImagingFactory_CreateStream(factory, &stream))
        && SUCCEEDED(IWICStream_InitializeFromMemory(
            stream, reinterpret_cast<BYTE*>(const_cast<char*>(png.data())), static_cast<DWORD>(png.size())))
        && SUCCEEDED(IWICImagingFactory_CreateDecoderFromStream(
            factory, reinterpret_cast<IStream*>(stream), nullptr, WICDecodeMetadataCacheOnDemand, &decoder))
        && SUCCEEDED(IWICBitmapDecoder_GetFrame(decoder, 0, &frame))
        && SUCCEEDED(WICConvertBitmapSource(
            GUID_WICPixelFormat32bppRGBA, reinterpret_cast<IWICBitmapSource*>(frame), &converted))
        && SUCCEEDED(IWICBitmapSource_GetSize(converted, &width, &height))) {
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
        if (SUCCEEDED(IWICBitmapSource_CopyPixels(
                converted, nullptr, width * 4, static_cast<UINT>(pixels.size()), pixels.data()))) {
            image.width = static_cast<int>(width);
            image.height = static_cast<int>(height);
            image.rgba = std::move(pixels);
        }
    }
    if (converted)
        IWICBitmapSource_Release(converted);
    if (frame)
        IWICBitmapFrameDecode_Release(frame);
    if (decoder)
        IWICBitmapDecoder_Release(decoder);
    if (stream)
        IWICStream_Release(stream);
    if (factory)
        IWICImagingFactory_Release(factory);
    if (initialised)
        CoUninitialize();
    return image;
}

// Chromium's resource types as WebView2's resource contexts.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_of(std::string const& type)
{
    static std::map<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> const contexts {
        { "Document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT },
        { "Stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET },
        { "Image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE },
        { "Media", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA },
        { "Font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT },
        { "Script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT },
        { "XHR", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST },
        { "Fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH },
        { "TextTrack", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK },
        { "EventSource", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE },
        { "WebSocket", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET },
        { "Manifest", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST },
    };
    auto it = contexts.find(type);
    return it == contexts.end() ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER : it->second;
}

// --- COM objects in C form. ---

HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }

template<typename Function>
void set_slot(Function& slot, Function function)
{
    slot = function;
}

// Every slot of a table answers E_NOTIMPL until set: the x64 calling convention lets one function
// without parameters stand for any method that returns an HRESULT.
template<typename Table>
Table stub_table()
{
    Table table;
    auto* slots = reinterpret_cast<void**>(&table);
    auto const stub = reinterpret_cast<void*>(&not_implemented);
    for (size_t i = 0; i < sizeof(Table) / sizeof(void*); ++i)
        slots[i] = stub;
    return table;
}

template<typename Self, typename Interface, typename Table>
struct Object {
    Table const* lpVtbl;
    ULONG refs { 1 };

    static Self* self(Interface* pointer) { return reinterpret_cast<Self*>(pointer); }
    Interface* as() { return reinterpret_cast<Interface*>(this); }

    static HRESULT STDMETHODCALLTYPE query(Interface* This, REFIID iid, void** out)
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || Self::answers(iid)) {
            *out = This;
            ++self(This)->refs;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    static ULONG STDMETHODCALLTYPE add_ref(Interface* This) { return ++self(This)->refs; }
    static ULONG STDMETHODCALLTYPE release(Interface* This)
    {
        auto left = --self(This)->refs;
        if (left == 0)
            delete self(This);
        return left;
    }
    static Table base_table()
    {
        auto table = stub_table<Table>();
        table.QueryInterface = query;
        table.AddRef = add_ref;
        table.Release = release;
        return table;
    }
};

// A handler the host gave, kept with a reference.
template<typename Handler>
class Ref {
public:
    Ref() = default;
    explicit Ref(Handler* handler)
        : m_handler(handler)
    {
        if (m_handler)
            m_handler->lpVtbl->AddRef(m_handler);
    }
    Ref(Ref const& other)
        : Ref(other.m_handler)
    {
    }
    Ref& operator=(Ref other)
    {
        std::swap(m_handler, other.m_handler);
        return *this;
    }
    ~Ref()
    {
        if (m_handler)
            m_handler->lpVtbl->Release(m_handler);
    }
    Handler* get() const { return m_handler; }
    explicit operator bool() const { return m_handler != nullptr; }

private:
    Handler* m_handler { nullptr };
};

// The handlers of one event, by registration token.
template<typename Handler>
struct Event {
    std::vector<std::pair<int64_t, Ref<Handler>>> handlers;
    int64_t next { 1 };
    HRESULT add(Handler* handler, EventRegistrationToken* token)
    {
        if (!handler || !token)
            return E_INVALIDARG;
        token->value = next++;
        handlers.emplace_back(token->value, Ref<Handler>(handler));
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token)
    {
        std::erase_if(handlers, [&](auto const& one) { return one.first == token.value; });
        return S_OK;
    }
    // Invokes a copy of the list: a handler may remove itself.
    template<typename... Args>
    void raise(Args... args)
    {
        auto copy = handlers;
        for (auto const& [token, handler] : copy)
            handler.get()->lpVtbl->Invoke(handler.get(), args...);
    }
};

// --- The records and the state shared by all objects. ---

struct EnvironmentState;
struct WebViewObject;

struct State {
    std::mutex mutex;
    DWORD thread { 0 };
    int wrong_thread { 0 };
    std::vector<Environment> environments;
    std::vector<View> views;
    std::vector<WebViewObject*> live;
    bool draw_at_once { true };
    bool devtools_refused { false };
    HRESULT next_controller_failure { S_OK };
    HRESULT next_environment_failure { S_OK };
    int environment_failures_left { 0 };
    // User data folders that a browser which ended still holds: its processes have not all exited.
    std::vector<std::wstring> held_folders;
    int generation { 0 };
};

State& state()
{
    static State the_state;
    return the_state;
}

View* record_of(int id)
{
    for (auto& view : state().views) {
        if (view.id == id)
            return &view;
    }
    return nullptr;
}

// The runtime's objects belong to the thread that created the environment.
bool on_thread()
{
    auto& shared = state();
    if (shared.thread != 0 && GetCurrentThreadId() != shared.thread) {
        ++shared.wrong_thread;
        return false;
    }
    return true;
}

#define GUARD(dead)                                                                                                    \
    if (!on_thread())                                                                                                  \
        return RPC_E_WRONG_THREAD;                                                                                     \
    if (dead)                                                                                                          \
        return INVALID_STATE;

struct EnvironmentState {
    int id { 0 };
    bool browser_running { true };
    std::vector<std::string> schemes;
    // As the host named it, and as the file system compares it (without regard to case).
    std::wstring user_data_folder;
    Event<ICoreWebView2BrowserProcessExitedEventHandler> browser_exited;
    // The host's object of this environment while the host holds it: the sender of its events.
    ICoreWebView2Environment* object { nullptr };
};

std::wstring folder_key(std::wstring folder)
{
    std::transform(folder.begin(), folder.end(), folder.begin(), [](wchar_t c) { return towlower(c); });
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return folder;
}

// --- Event arguments. ---

struct NavigationStartingArgs : Object<NavigationStartingArgs, ICoreWebView2NavigationStartingEventArgs,
                                    ICoreWebView2NavigationStartingEventArgsVtbl> {
    std::string uri;
    uint64_t id { 0 };
    BOOL cancel { FALSE };
    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2NavigationStartingEventArgs); }
    static ICoreWebView2NavigationStartingEventArgsVtbl const* table()
    {
        static auto const built = [] {
            auto table = base_table();
            table.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* This, LPWSTR* uri) -> HRESULT {
                *uri = co_text(self(This)->uri);
                return S_OK;
            };
            table.get_Cancel = [](ICoreWebView2NavigationStartingEventArgs* This, BOOL* cancel) -> HRESULT {
                *cancel = self(This)->cancel;
                return S_OK;
            };
            table.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* This, BOOL cancel) -> HRESULT {
                self(This)->cancel = cancel;
                return S_OK;
            };
            table.get_NavigationId = [](ICoreWebView2NavigationStartingEventArgs* This, UINT64* id) -> HRESULT {
                *id = self(This)->id;
                return S_OK;
            };
            return table;
        }();
        return &built;
    }
};

struct ContentLoadingArgs
    : Object<ContentLoadingArgs, ICoreWebView2ContentLoadingEventArgs, ICoreWebView2ContentLoadingEventArgsVtbl> {
    uint64_t id { 0 };
    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2ContentLoadingEventArgs); }
    static ICoreWebView2ContentLoadingEventArgsVtbl const* table()
    {
        static auto const built = [] {
            auto table = base_table();
            table.get_IsErrorPage = [](ICoreWebView2ContentLoadingEventArgs*, BOOL* error) -> HRESULT {
                *error = FALSE;
                return S_OK;
            };
            table.get_NavigationId = [](ICoreWebView2ContentLoadingEventArgs* This, UINT64* id) -> HRESULT {
                *id = self(This)->id;
                return S_OK;
            };
            return table;
        }();
        return &built;
    }
};

struct NavigationCompletedArgs : Object<NavigationCompletedArgs, ICoreWebView2NavigationCompletedEventArgs,
                                     ICoreWebView2NavigationCompletedEventArgsVtbl> {
    uint64_t id { 0 };
    BOOL success { TRUE };
    COREWEBVIEW2_WEB_ERROR_STATUS status { COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN };
    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2NavigationCompletedEventArgs); }
    static ICoreWebView2NavigationCompletedEventArgsVtbl const* table()
    {
        static auto const built = [] {
            auto table = base_table();
            table.get_IsSuccess = [](ICoreWebView2NavigationCompletedEventArgs* This, BOOL* success) -> HRESULT {
                *success = self(This)->success;
                return S_OK;
            };
            table.get_WebErrorStatus = [](ICoreWebView2NavigationCompletedEventArgs* This,
                                           COREWEBVIEW2_WEB_ERROR_STATUS* status) -> HRESULT {
                *status = self(This)->status;
                return S_OK;
            };
            table.get_NavigationId = [](ICoreWebView2NavigationCompletedEventArgs* This, UINT64* id) -> HRESULT {
                *id = self(This)->id;
                return S_OK;
            };
            return table;
        }();
        return &built;
    }
};

struct MessageArgs
    : Object<MessageArgs, ICoreWebView2WebMessageReceivedEventArgs, ICoreWebView2WebMessageReceivedEventArgsVtbl> {
    std::string source;
    std::string text;
    // Chromium-backed: the JSON text the page's message was serialised to; TryGetWebMessageAsString
    // takes only a message that was a string, as the runtime does.
    std::optional<std::string> json;
    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2WebMessageReceivedEventArgs); }
    static ICoreWebView2WebMessageReceivedEventArgsVtbl const* table()
    {
        static auto const built = [] {
            auto table = base_table();
            table.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* This, LPWSTR* source) -> HRESULT {
                *source = co_text(self(This)->source);
                return S_OK;
            };
            table.TryGetWebMessageAsString
                = [](ICoreWebView2WebMessageReceivedEventArgs* This, LPWSTR* text) -> HRESULT {
                auto* args = self(This);
                if (args->json) {
                    auto parsed = nlohmann::json::parse(*args->json, nullptr, false);
                    if (!parsed.is_string()) {
                        *text = nullptr;
                        return E_INVALIDARG;
                    }
                    *text = co_text(parsed.get<std::string>());
                    return S_OK;
                }
                *text = co_text(args->text);
                return S_OK;
            };
            table.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* This, LPWSTR* json) -> HRESULT {
                auto* args = self(This);
                *json = co_text(args->json ? *args->json : nlohmann::json(args->text).dump());
                return S_OK;
            };
            return table;
        }();
        return &built;
    }
};

struct ProcessFailedArgs
    : Object<ProcessFailedArgs, ICoreWebView2ProcessFailedEventArgs, ICoreWebView2ProcessFailedEventArgsVtbl> {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind { COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED };
    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2ProcessFailedEventArgs); }
    static ICoreWebView2ProcessFailedEventArgsVtbl const* table()
    {
        static auto const built = [] {
            auto table = base_table();
            table.get_ProcessFailedKind
                = [](ICoreWebView2ProcessFailedEventArgs* This, COREWEBVIEW2_PROCESS_FAILED_KIND* kind) -> HRESULT {
                *kind = self(This)->kind;
                return S_OK;
            };
            return table;
        }();
        return &built;
    }
};

struct BrowserExitedArgs : Object<BrowserExitedArgs, ICoreWebView2BrowserProcessExitedEventArgs,
                               ICoreWebView2BrowserProcessExitedEventArgsVtbl> {
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind { COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED };
    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2BrowserProcessExitedEventArgs); }
    static ICoreWebView2BrowserProcessExitedEventArgsVtbl const* table()
    {
        static auto const built = [] {
            auto table = base_table();
            table.get_BrowserProcessExitKind = [](ICoreWebView2BrowserProcessExitedEventArgs* This,
                                                   COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) -> HRESULT {
                *kind = self(This)->kind;
                return S_OK;
            };
            table.get_BrowserProcessId = [](ICoreWebView2BrowserProcessExitedEventArgs*, UINT32* id) -> HRESULT {
                *id = 0;
                return S_OK;
            };
            return table;
        }();
        return &built;
    }
};

struct Request : Object<Request, ICoreWebView2WebResourceRequest, ICoreWebView2WebResourceRequestVtbl> {
    std::string uri;
    std::string method { "GET" };
    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2WebResourceRequest); }
    static ICoreWebView2WebResourceRequestVtbl const* table()
    {
        static auto const built = [] {
            auto table = base_table();
            table.get_Uri = [](ICoreWebView2WebResourceRequest* This, LPWSTR* uri) -> HRESULT {
                *uri = co_text(self(This)->uri);
                return S_OK;
            };
            table.get_Method = [](ICoreWebView2WebResourceRequest* This, LPWSTR* method) -> HRESULT {
                *method = co_text(self(This)->method);
                return S_OK;
            };
            return table;
        }();
        return &built;
    }
};

struct Response : Object<Response, ICoreWebView2WebResourceResponse, ICoreWebView2WebResourceResponseVtbl> {
    int status { 200 };
    std::string reason;
    std::map<std::string, std::string> headers;
    std::string body;
    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2WebResourceResponse); }
    static ICoreWebView2WebResourceResponseVtbl const* table()
    {
        static auto const built = [] {
            auto table = base_table();
            table.get_StatusCode = [](ICoreWebView2WebResourceResponse* This, int* status) -> HRESULT {
                *status = self(This)->status;
                return S_OK;
            };
            return table;
        }();
        return &built;
    }
};

struct ResourceRequestedArgs : Object<ResourceRequestedArgs, ICoreWebView2WebResourceRequestedEventArgs,
                                   ICoreWebView2WebResourceRequestedEventArgsVtbl> {
    Request* request { nullptr };
    Response* response { nullptr };
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context { COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT };
    ~ResourceRequestedArgs()
    {
        if (request)
            request->lpVtbl->Release(request->as());
        if (response)
            response->lpVtbl->Release(response->as());
    }
    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2WebResourceRequestedEventArgs); }
    static ICoreWebView2WebResourceRequestedEventArgsVtbl const* table()
    {
        static auto const built = [] {
            auto table = base_table();
            table.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* This,
                                    ICoreWebView2WebResourceRequest** request) -> HRESULT {
                auto* made = self(This)->request;
                made->lpVtbl->AddRef(made->as());
                *request = made->as();
                return S_OK;
            };
            table.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* This,
                                     ICoreWebView2WebResourceResponse* response) -> HRESULT {
                // Only the responses that the environment made.
                if (!response || response->lpVtbl != Response::table())
                    return E_INVALIDARG;
                auto* args = self(This);
                if (args->response)
                    args->response->lpVtbl->Release(args->response->as());
                args->response = Response::self(response);
                response->lpVtbl->AddRef(response);
                return S_OK;
            };
            table.get_ResourceContext = [](ICoreWebView2WebResourceRequestedEventArgs* This,
                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) -> HRESULT {
                *context = self(This)->context;
                return S_OK;
            };
            return table;
        }();
        return &built;
    }
};

template<typename Args>
Args* make_args()
{
    auto* args = new Args();
    args->lpVtbl = Args::table();
    return args;
}

// --- Settings. ---

struct SettingsObject : Object<SettingsObject, ICoreWebView2Settings3, ICoreWebView2Settings3Vtbl> {
    int view { 0 };
    std::shared_ptr<EnvironmentState> environment;
    std::map<std::string, bool> values { { "IsScriptEnabled", true }, { "IsWebMessageEnabled", true },
        { "AreDefaultScriptDialogsEnabled", true }, { "IsStatusBarEnabled", true }, { "AreDevToolsEnabled", true },
        { "AreDefaultContextMenusEnabled", true }, { "AreHostObjectsAllowed", true }, { "IsZoomControlEnabled", true },
        { "IsBuiltInErrorPageEnabled", true }, { "AreBrowserAcceleratorKeysEnabled", true } };

    static bool answers(REFIID iid)
    {
        return IsEqualIID(iid, IID_ICoreWebView2Settings) || IsEqualIID(iid, IID_ICoreWebView2Settings2)
            || IsEqualIID(iid, IID_ICoreWebView2Settings3);
    }
    HRESULT put(char const* name, BOOL value)
    {
        GUARD(!environment->browser_running);
        std::lock_guard lock(state().mutex);
        values[name] = value != FALSE;
        if (auto* record = record_of(view))
            record->settings[name] = value != FALSE;
        return S_OK;
    }
    HRESULT get(char const* name, BOOL* value)
    {
        GUARD(!environment->browser_running);
        *value = values[name] ? TRUE : FALSE;
        return S_OK;
    }
    static ICoreWebView2Settings3Vtbl const* table()
    {
        static auto const built = [] {
            auto table = base_table();
#define PROPERTY(name)                                                                                                 \
    table.get_##name                                                                                                   \
        = [](ICoreWebView2Settings3* This, BOOL* value) -> HRESULT { return self(This)->get(#name, value); };          \
    table.put_##name                                                                                                   \
        = [](ICoreWebView2Settings3* This, BOOL value) -> HRESULT { return self(This)->put(#name, value); };
            PROPERTY(IsScriptEnabled)
            PROPERTY(IsWebMessageEnabled)
            PROPERTY(AreDefaultScriptDialogsEnabled)
            PROPERTY(IsStatusBarEnabled)
            PROPERTY(AreDevToolsEnabled)
            PROPERTY(AreDefaultContextMenusEnabled)
            PROPERTY(AreHostObjectsAllowed)
            PROPERTY(IsZoomControlEnabled)
            PROPERTY(IsBuiltInErrorPageEnabled)
            PROPERTY(AreBrowserAcceleratorKeysEnabled)
#undef PROPERTY
            return table;
        }();
        return &built;
    }
};

// --- The web view. ---

struct WebViewObject : Object<WebViewObject, ICoreWebView2, ICoreWebView2Vtbl> {
    int id { 0 };
    std::shared_ptr<EnvironmentState> environment;
    bool closed { false };
    bool renderer_running { true };
    std::string source;
    uint64_t navigations { 0 };
    // Scripts whose addition has completed, by id; the ones still being added are not in place yet.
    std::vector<std::pair<std::string, std::string>> scripts;
    int next_script { 1 };
    std::vector<std::pair<std::string, int>> filters;
    // Scripts of the current document that wait for its content mark: what each does once the page
    // has drawn its content, and when the document goes away first.
    struct ContentWait {
        std::function<void()> drawn;
        std::function<void()> gone;
    };
    std::vector<ContentWait> content_waits;
    bool content_drawn { false };
    bool document_live { false };
    // Its renderer does not respond: the page posts nothing until a new document replaces it.
    bool hung { false };

    Event<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
    Event<ICoreWebView2ContentLoadingEventHandler> content_loading;
    Event<ICoreWebView2NavigationCompletedEventHandler> navigation_completed;
    Event<ICoreWebView2WebMessageReceivedEventHandler> message_received;
    Event<ICoreWebView2NewWindowRequestedEventHandler> new_window;
    Event<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
    Event<ICoreWebView2ProcessFailedEventHandler> process_failed;

    ~WebViewObject()
    {
        std::lock_guard lock(state().mutex);
        std::erase(state().live, this);
    }

    bool dead() const { return closed || !environment->browser_running; }

    static bool answers(REFIID iid) { return IsEqualIID(iid, IID_ICoreWebView2); }

    template<typename F>
    void with_record(F&& f)
    {
        std::lock_guard lock(state().mutex);
        if (auto* record = record_of(id))
            f(*record);
    }

    // The current document goes away: its content waits fail as the runtime fails them.
    void document_gone()
    {
        document_live = false;
        content_drawn = false;
        with_record([](View& record) {
            if (!record.documents.empty())
                record.documents.back().gone = true;
        });
        for (auto const& wait : std::exchange(content_waits, {})) {
            if (wait.gone)
                wait.gone();
        }
    }

    void settle_content_waits()
    {
        for (auto const& wait : std::exchange(content_waits, {})) {
            if (wait.drawn)
                wait.drawn();
        }
    }

    // The current document posts `text` (window.chrome.webview.postMessage), delivered later.
    void post_from_page(std::string const& text)
    {
        auto* raw = as();
        lpVtbl->AddRef(raw);
        later([this, raw, text] {
            if (document_live && !dead()) {
                auto* args = make_args<MessageArgs>();
                args->source = source;
                args->text = text;
                message_received.raise(raw, args->as());
                args->lpVtbl->Release(args->as());
            }
            lpVtbl->Release(raw);
        });
    }

    // The script that ExecuteScript was given, as far as the host's scripts go: a script of the form
    // "const settled = {…};" posts that object with "resolved" once its async function has settled;
    // one that waits for the content mark settles when the page has drawn, and never when its
    // document goes first. No other script runs.
    void play_script(std::string const& text)
    {
        constexpr std::string_view start = "const settled = ";
        auto const at = text.find(start);
        if (at == std::string::npos)
            return;
        auto const end = text.find(";\n", at);
        auto settled = nlohmann::json::parse(
            text.substr(at + start.size(), end == std::string::npos ? std::string::npos : end - at - start.size()),
            nullptr, false);
        if (!settled.is_object())
            return;
        settled["resolved"] = true;
        auto const message = settled.dump();
        if (text.find("data-content-painted") == std::string::npos) {
            post_from_page(message);
            return;
        }
        content_waits.push_back(ContentWait { [this, message] { post_from_page(message); }, nullptr });
        if (content_drawn)
            settle_content_waits();
    }

    void content_now_drawn()
    {
        content_drawn = true;
        settle_content_waits();
    }

    std::vector<std::string> scripts_in_place() const
    {
        std::vector<std::string> in_place;
        for (auto const& [script_id, text] : scripts)
            in_place.push_back(text);
        return in_place;
    }

    // A navigation: the scripts in place now are the ones its document gets.
    void navigate(std::string uri)
    {
        auto const number = ++navigations;
        auto in_place = scripts_in_place();
        auto* raw = as();
        lpVtbl->AddRef(raw);
        later([this, raw, uri, number, in_place] {
            if (chromium_backed())
                chromium_navigate(uri, number);
            else
                run_navigation(uri, number, in_place);
            lpVtbl->Release(raw);
        });
    }

    // --- Chromium-backed: the view is a page (target) of the browser, reached through its session. ---

    std::string target;
    std::string session;
    // The host's Navigate whose document request has not come yet.
    std::optional<std::pair<std::string, uint64_t>> host_navigation;
    // The navigation under way and whether its completion was raised.
    uint64_t current { 0 };
    bool current_done { true };
    Document pending;

    bool chromium_backed() const { return !session.empty(); }

    // A reference for a callback that may come after the host let go of the view.
    std::shared_ptr<void> hold()
    {
        auto* raw = as();
        lpVtbl->AddRef(raw);
        return std::shared_ptr<void>(raw, [](void* object) {
            auto* view = static_cast<ICoreWebView2*>(object);
            view->lpVtbl->Release(view);
        });
    }

    void command(std::string const& method, Json params, DevToolsClient::Reply reply = nullptr)
    {
        chromium().client->send(method, std::move(params), session, std::move(reply));
    }

    // Chromium loads no scheme that the stand-in makes up: an address of a registered scheme,
    // scheme://host/rest, is loaded as http://scheme.host/rest (a host under "localhost" is a secure
    // context, as the registration asks for the scheme) and each of its requests, sub-resources too, is
    // answered by the host through Fetch interception, so that nothing goes to a network. The host
    // sees every address in the form it asked for.
    std::string to_chromium(std::string const& uri) const
    {
        auto const scheme = scheme_of(uri);
        bool const registered
            = std::find(environment->schemes.begin(), environment->schemes.end(), scheme) != environment->schemes.end();
        if (!registered || uri.compare(scheme.size(), 3, "://") != 0)
            return uri;
        return "http://" + scheme + "." + uri.substr(scheme.size() + 3);
    }
    std::string from_chromium(std::string const& url) const
    {
        constexpr std::string_view HTTP = "http://";
        if (url.compare(0, HTTP.size(), HTTP) != 0)
            return url;
        for (auto const& scheme : environment->schemes) {
            auto const prefix = std::string(HTTP) + scheme + ".";
            if (url.compare(0, prefix.size(), prefix) == 0)
                return scheme + "://" + url.substr(prefix.size());
        }
        return url;
    }

    // NavigationStarting for `uri`; false when the host cancelled it (its completion is raised then).
    bool starting(std::string const& uri, uint64_t number)
    {
        auto* args = make_args<NavigationStartingArgs>();
        args->uri = uri;
        args->id = number;
        navigation_starting.raise(as(), args->as());
        bool const cancelled = args->cancel;
        args->lpVtbl->Release(args->as());
        if (cancelled) {
            with_record([&](View& record) { record.cancelled.push_back(uri); });
            complete(number, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
        }
        return !cancelled && !dead();
    }

    void begin(uint64_t number, std::string const& uri)
    {
        current = number;
        current_done = false;
        pending = Document {};
        pending.uri = uri;
        pending.scripts = scripts_in_place();
    }

    void fail_current(COREWEBVIEW2_WEB_ERROR_STATUS status)
    {
        if (current_done)
            return;
        current_done = true;
        complete(current, false, status);
    }

    void chromium_navigate(std::string const& uri, uint64_t number)
    {
        if (dead() || number != navigations)
            return;
        // about:blank makes no request: it starts here. Every other document starts at its request.
        if (uri == "about:blank") {
            if (!starting(uri, number))
                return;
            begin(number, uri);
        } else {
            host_navigation = { uri, number };
        }
        command("Page.navigate", { { "url", to_chromium(uri) } }, [this, held = hold(), number](Json const& reply) {
            auto const failed = reply.contains("error") || !reply["result"].value("errorText", "").empty();
            if (!failed || dead())
                return;
            if (host_navigation && host_navigation->second == number) {
                // It never came to a request (an address Chromium refuses).
                host_navigation.reset();
                complete(number, false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
            } else if (number == current) {
                fail_current(COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
            }
        });
    }

    // A request paused by Fetch: a main document starts a navigation (the host's or the page's own),
    // and every request of a registered scheme goes to the host's handler through a matching filter.
    void chromium_request(Json const& params)
    {
        auto const request_id = params.value("requestId", "");
        auto const& request = params["request"];
        auto const uri = from_chromium(request.value("url", ""));
        auto const type = params.value("resourceType", "");
        bool const main_document = type == "Document" && params.value("frameId", "") == target;
        auto refuse = [&](char const* reason) {
            command("Fetch.failRequest", { { "requestId", request_id }, { "errorReason", reason } });
        };
        if (main_document) {
            uint64_t number;
            if (host_navigation && host_navigation->first == uri) {
                number = host_navigation->second;
                host_navigation.reset();
            } else {
                // The page's own navigation (a link, a script) or a reload.
                number = ++navigations;
            }
            if (number != navigations || !starting(uri, number)) {
                refuse("Aborted");
                return;
            }
            begin(number, uri);
        }
        auto const scheme = scheme_of(uri);
        bool const registered
            = std::find(environment->schemes.begin(), environment->schemes.end(), scheme) != environment->schemes.end();
        if (!registered) {
            command("Fetch.continueRequest", { { "requestId", request_id } });
            return;
        }
        auto const context = context_of(type);
        bool filtered = false;
        for (auto const& [pattern, wanted] : filters) {
            filtered = filtered
                || (matches(pattern, uri)
                    && (wanted == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || wanted == static_cast<int>(context)));
        }
        Response* response = nullptr;
        if (filtered) {
            auto* args = make_args<ResourceRequestedArgs>();
            args->request = make_args<Request>();
            args->request->uri = uri;
            args->request->method = request.value("method", "GET");
            args->context = context;
            resource_requested.raise(as(), args->as());
            response = args->response;
            if (response)
                response->lpVtbl->AddRef(response->as());
            args->lpVtbl->Release(args->as());
        }
        if (dead())
            return;
        // Without an answer a registered scheme has nowhere else to go.
        if (!response) {
            refuse("ConnectionRefused");
            if (main_document)
                fail_current(COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
            return;
        }
        Json headers = Json::array();
        for (auto const& [name, value] : response->headers)
            headers.push_back({ { "name", name }, { "value", value } });
        Json fulfil { { "requestId", request_id }, { "responseCode", response->status }, { "responseHeaders", headers },
            { "body", base64_encode(response->body) } };
        if (!response->reason.empty())
            fulfil["responsePhrase"] = response->reason;
        with_record([&](View& record) {
            record.requests.push_back(View::Request { uri, type, response->status, response->headers });
        });
        if (main_document) {
            pending.status = response->status;
            pending.headers = response->headers;
        }
        response->lpVtbl->Release(response->as());
        command("Fetch.fulfillRequest", std::move(fulfil));
    }

    void chromium_event(std::string const& method, Json const& params)
    {
        if (dead())
            return;
        if (method == "Fetch.requestPaused") {
            chromium_request(params);
        } else if (method == "Page.frameNavigated") {
            auto const& frame = params["frame"];
            if (frame.contains("parentId"))
                return;
            // The new document replaces the old one; its scripts have not run yet.
            if (document_live)
                document_gone();
            auto const uri = from_chromium(frame.value("url", ""));
            auto document = pending.uri == uri ? pending : Document {};
            document.uri = uri;
            renderer_running = true;
            source = uri;
            document_live = true;
            with_record([&](View& record) { record.documents.push_back(document); });
            auto* loading = make_args<ContentLoadingArgs>();
            loading->id = current;
            content_loading.raise(as(), loading->as());
            loading->lpVtbl->Release(loading->as());
        } else if (method == "Page.loadEventFired") {
            if (current_done || !document_live)
                return;
            current_done = true;
            with_record([](View& record) {
                if (!record.documents.empty())
                    record.documents.back().loaded = true;
            });
            complete(current, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
        } else if (method == "Runtime.bindingCalled") {
            if (params.value("name", "") != BINDING || !document_live)
                return;
            auto* args = make_args<MessageArgs>();
            args->source = source;
            args->json = params.value("payload", "null");
            message_received.raise(as(), args->as());
            args->lpVtbl->Release(args->as());
        } else if (method == "Inspector.targetCrashed") {
            renderer_running = false;
            host_navigation.reset();
            current_done = true;
            document_gone();
            auto* args = make_args<ProcessFailedArgs>();
            args->kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
            process_failed.raise(as(), args->as());
            args->lpVtbl->Release(args->as());
        }
    }

    void complete(uint64_t number, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status)
    {
        auto* args = make_args<NavigationCompletedArgs>();
        args->id = number;
        args->success = success ? TRUE : FALSE;
        args->status = status;
        navigation_completed.raise(as(), args->as());
        args->lpVtbl->Release(args->as());
    }

    void run_navigation(std::string const& uri, uint64_t number, std::vector<std::string> const& in_place)
    {
        if (dead() || number != navigations)
            return;
        auto* starting = make_args<NavigationStartingArgs>();
        starting->uri = uri;
        starting->id = number;
        navigation_starting.raise(as(), starting->as());
        bool const cancelled = starting->cancel;
        starting->lpVtbl->Release(starting->as());
        if (dead() || number != navigations)
            return;
        if (cancelled) {
            with_record([&](View& record) { record.cancelled.push_back(uri); });
            complete(number, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
            return;
        }

        Document document;
        document.uri = uri;
        document.scripts = in_place;
        if (uri != "about:blank") {
            auto const scheme = scheme_of(uri);
            bool const registered = std::find(environment->schemes.begin(), environment->schemes.end(), scheme)
                != environment->schemes.end();
            bool filtered = false;
            for (auto const& [pattern, context] : filters)
                filtered = filtered || matches(pattern, uri);
            // Only registered schemes are served, and only through a filter; nothing goes to a network here.
            if (!registered || !filtered) {
                complete(number, false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
                return;
            }
            auto* args = make_args<ResourceRequestedArgs>();
            args->request = make_args<Request>();
            args->request->uri = uri;
            resource_requested.raise(as(), args->as());
            if (!args->response) {
                args->lpVtbl->Release(args->as());
                complete(number, false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
                return;
            }
            document.status = args->response->status;
            document.headers = args->response->headers;
            args->lpVtbl->Release(args->as());
            if (dead() || number != navigations)
                return;
        }
        // The new document replaces the old one.
        if (document_live)
            document_gone();
        renderer_running = true;
        hung = false;
        source = uri;
        document_live = true;
        document.loaded = true;
        with_record([&](View& record) { record.documents.push_back(document); });
        auto* loading = make_args<ContentLoadingArgs>();
        loading->id = number;
        content_loading.raise(as(), loading->as());
        loading->lpVtbl->Release(loading->as());
        if (dead() || number != navigations)
            return;
        complete(number, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
        if (state().draw_at_once)
            content_now_drawn();
    }

    static ICoreWebView2Vtbl const* table();
};

struct ControllerObject : Object<ControllerObject, ICoreWebView2Controller2, ICoreWebView2Controller2Vtbl> {
    int id { 0 };
    std::shared_ptr<EnvironmentState> environment;
    WebViewObject* view { nullptr };
    Colour background;
    bool closed { false };

    ~ControllerObject()
    {
        if (view)
            view->lpVtbl->Release(view->as());
    }
    bool dead() const { return closed || !environment->browser_running; }
    static bool answers(REFIID iid)
    {
        return IsEqualIID(iid, IID_ICoreWebView2Controller) || IsEqualIID(iid, IID_ICoreWebView2Controller2);
    }
    template<typename F>
    void with_record(F&& f)
    {
        std::lock_guard lock(state().mutex);
        if (auto* record = record_of(id))
            f(*record);
    }
    static ICoreWebView2Controller2Vtbl const* table();
};

// The environment up to its fifth interface (BrowserProcessExited); the methods of the second to the
// fourth are not implemented.
struct EnvironmentObject : Object<EnvironmentObject, ICoreWebView2Environment5, ICoreWebView2Environment5Vtbl> {
    std::shared_ptr<EnvironmentState> environment;
    ~EnvironmentObject()
    {
        if (environment)
            environment->object = nullptr;
    }
    static bool answers(REFIID iid)
    {
        return IsEqualIID(iid, IID_ICoreWebView2Environment) || IsEqualIID(iid, IID_ICoreWebView2Environment2)
            || IsEqualIID(iid, IID_ICoreWebView2Environment3) || IsEqualIID(iid, IID_ICoreWebView2Environment4)
            || IsEqualIID(iid, IID_ICoreWebView2Environment5);
    }
    static ICoreWebView2Environment5Vtbl const* table();
};

ICoreWebView2Vtbl const* WebViewObject::table()
{
    static auto const built = [] {
        auto table = base_table();
        table.get_Settings = [](ICoreWebView2* This, ICoreWebView2Settings** settings) -> HRESULT {
            auto* view = self(This);
            GUARD(view->dead());
            auto* made = new SettingsObject();
            made->lpVtbl = SettingsObject::table();
            made->view = view->id;
            made->environment = view->environment;
            *settings = reinterpret_cast<ICoreWebView2Settings*>(made);
            return S_OK;
        };
        table.get_Source = [](ICoreWebView2* This, LPWSTR* uri) -> HRESULT {
            auto* view = self(This);
            GUARD(view->dead());
            *uri = co_text(view->source);
            return S_OK;
        };
        table.Navigate = [](ICoreWebView2* This, LPCWSTR uri) -> HRESULT {
            auto* view = self(This);
            GUARD(view->dead());
            if (!uri)
                return E_INVALIDARG;
            view->navigate(narrow(uri));
            return S_OK;
        };
        table.Reload = [](ICoreWebView2* This) -> HRESULT {
            auto* view = self(This);
            GUARD(view->dead());
            view->with_record([](View& record) { ++record.reloads; });
            view->navigate(view->source);
            return S_OK;
        };
#define EVENT(name, member)                                                                                            \
    table.add_##name = [](ICoreWebView2* This, ICoreWebView2##name##EventHandler* handler,                             \
                           EventRegistrationToken* token) -> HRESULT {                                                 \
        GUARD(self(This)->dead());                                                                                     \
        return self(This)->member.add(handler, token);                                                                 \
    };                                                                                                                 \
    table.remove_##name = [](ICoreWebView2* This, EventRegistrationToken token) -> HRESULT {                           \
        GUARD(self(This)->dead());                                                                                     \
        return self(This)->member.remove(token);                                                                       \
    };
        EVENT(NavigationStarting, navigation_starting)
        EVENT(ContentLoading, content_loading)
        EVENT(NavigationCompleted, navigation_completed)
        EVENT(WebMessageReceived, message_received)
        EVENT(NewWindowRequested, new_window)
        EVENT(WebResourceRequested, resource_requested)
        EVENT(ProcessFailed, process_failed)
#undef EVENT
        table.AddWebResourceRequestedFilter
            = [](ICoreWebView2* This, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
            auto* view = self(This);
            GUARD(view->dead());
            if (!uri)
                return E_INVALIDARG;
            view->filters.emplace_back(narrow(uri), static_cast<int>(context));
            return S_OK;
        };
        table.AddScriptToExecuteOnDocumentCreated
            = [](ICoreWebView2* This, LPCWSTR script,
                  ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) -> HRESULT {
            auto* view = self(This);
            GUARD(view->dead());
            if (!script)
                return E_INVALIDARG;
            Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
            if (view->chromium_backed()) {
                // In place once the browser has it, for documents whose navigation starts from then.
                view->command("Page.addScriptToEvaluateOnNewDocument", { { "source", narrow(script) } },
                    [view, held = view->hold(), text = narrow(script), done](Json const& reply) {
                        auto const script_id = reply.contains("result") ? reply["result"].value("identifier", "") : "";
                        bool const added = !script_id.empty() && !view->dead();
                        if (added)
                            view->scripts.emplace_back(script_id, text);
                        if (done) {
                            auto wide = widen(script_id);
                            done.get()->lpVtbl->Invoke(done.get(), added ? S_OK : INVALID_STATE, wide.c_str());
                        }
                    });
                return S_OK;
            }
            auto const script_id = std::to_string(view->next_script++);
            auto* raw = view->as();
            view->lpVtbl->AddRef(raw);
            later([view, raw, script_id, text = narrow(script), done] {
                // In place from here on, for documents whose navigation starts from now.
                if (!view->dead())
                    view->scripts.emplace_back(script_id, text);
                if (done) {
                    auto wide = widen(script_id);
                    done.get()->lpVtbl->Invoke(done.get(), view->dead() ? INVALID_STATE : S_OK, wide.c_str());
                }
                view->lpVtbl->Release(raw);
            });
            return S_OK;
        };
        table.RemoveScriptToExecuteOnDocumentCreated = [](ICoreWebView2* This, LPCWSTR id) -> HRESULT {
            auto* view = self(This);
            GUARD(view->dead());
            auto const wanted = narrow(id);
            std::erase_if(view->scripts, [&](auto const& one) { return one.first == wanted; });
            if (view->chromium_backed())
                view->command("Page.removeScriptToEvaluateOnNewDocument", { { "identifier", wanted } });
            return S_OK;
        };
        table.ExecuteScript
            = [](ICoreWebView2* This, LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) -> HRESULT {
            auto* view = self(This);
            GUARD(view->dead());
            if (!script)
                return E_INVALIDARG;
            bool const live = view->document_live;
            if (live) {
                view->with_record([&](View& record) {
                    if (!record.documents.empty())
                        record.documents.back().executed.push_back(narrow(script));
                });
            }
            Ref<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
            if (live && view->chromium_backed()) {
                // The result as JSON text: a promise is answered as "{}" at once, not awaited.
                view->command("Runtime.evaluate", { { "expression", narrow(script) }, { "returnByValue", true } },
                    [done](Json const& reply) {
                        if (!done)
                            return;
                        if (!reply.contains("result")) {
                            done.get()->lpVtbl->Invoke(done.get(), E_FAIL, L"null");
                            return;
                        }
                        auto const& result = reply["result"]["result"];
                        std::string text = "null";
                        if (result.value("subtype", "") == "promise")
                            text = "{}";
                        else if (result.contains("value") && !reply["result"].contains("exceptionDetails"))
                            text = result["value"].dump();
                        auto wide = widen(text);
                        done.get()->lpVtbl->Invoke(done.get(), S_OK, wide.c_str());
                    });
                return S_OK;
            }
            later([done, live] {
                if (done)
                    done.get()->lpVtbl->Invoke(done.get(), live ? S_OK : E_FAIL, L"null");
            });
            if (live)
                view->play_script(narrow(script));
            return S_OK;
        };
        table.PostWebMessageAsString = [](ICoreWebView2* This, LPCWSTR text) -> HRESULT {
            auto* view = self(This);
            GUARD(view->dead());
            if (!text)
                return E_INVALIDARG;
            view->with_record([&](View& record) { record.posted.push_back(narrow(text)); });
            if (view->chromium_backed() && view->document_live) {
                auto const deliver = std::string("globalThis[Symbol.for(\"") + DELIVER + "\")]?.("
                    + nlohmann::json(narrow(text)).dump() + ")";
                view->command("Runtime.evaluate", { { "expression", deliver } });
            }
            return S_OK;
        };
        table.CallDevToolsProtocolMethod
            = [](ICoreWebView2* This, LPCWSTR method, LPCWSTR parameters,
                  ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) -> HRESULT {
            auto* view = self(This);
            GUARD(view->dead());
            if (!method || !parameters)
                return E_INVALIDARG;
            Ref<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler> done(handler);
            // Developer tools disabled by policy: the call is taken, and its completion fails.
            if (state().devtools_refused) {
                later([done] {
                    if (done)
                        done.get()->lpVtbl->Invoke(done.get(), E_ACCESSDENIED, nullptr);
                });
                return S_OK;
            }
            auto asked = nlohmann::json::parse(narrow(parameters), nullptr, false);
            bool const evaluation = narrow(method) == "Runtime.evaluate" && asked.is_object();
            auto const expression = evaluation ? asked.value("expression", "") : std::string();
            if (evaluation && view->document_live) {
                view->with_record([&](View& record) {
                    if (!record.documents.empty())
                        record.documents.back().evaluated.push_back(expression);
                });
            }
            if (view->chromium_backed()) {
                if (!asked.is_object())
                    return E_INVALIDARG;
                view->command(narrow(method), asked, [done](Json const& reply) {
                    if (!done)
                        return;
                    bool const ok = reply.contains("result");
                    auto wide = widen((ok ? reply["result"] : reply.value("error", Json::object())).dump());
                    done.get()->lpVtbl->Invoke(done.get(), ok ? S_OK : E_FAIL, wide.c_str());
                });
                return S_OK;
            }
            bool const content_wait = expression.find("data-content-painted") != std::string::npos;
            if (!content_wait) {
                later([done] {
                    if (done)
                        done.get()->lpVtbl->Invoke(done.get(), S_OK, L"{\"result\":{\"type\":\"undefined\"}}");
                });
                return S_OK;
            }
            if (!view->document_live) {
                later([done] {
                    if (done)
                        done.get()->lpVtbl->Invoke(
                            done.get(), E_FAIL, L"{\"code\":-32000,\"message\":\"Cannot find context.\"}");
                });
                return S_OK;
            }
            auto const answer = [done](HRESULT result, wchar_t const* text) {
                later([done, result, text] {
                    if (done)
                        done.get()->lpVtbl->Invoke(done.get(), result, text);
                });
            };
            view->content_waits.push_back(WebViewObject::ContentWait {
                [answer] { answer(S_OK, LR"({"result":{"type":"boolean","value":true}})"); },
                [answer] { answer(E_FAIL, LR"({"code":-32000,"message":"Execution context was destroyed."})"); } });
            if (view->content_drawn)
                view->settle_content_waits();
            return S_OK;
        };
        return table;
    }();
    return &built;
}

ICoreWebView2Controller2Vtbl const* ControllerObject::table()
{
    static auto const built = [] {
        auto table = base_table();
        table.put_IsVisible = [](ICoreWebView2Controller2* This, BOOL visible) -> HRESULT {
            GUARD(self(This)->dead());
            self(This)->with_record([&](View& record) { record.visible = visible != FALSE; });
            return S_OK;
        };
        table.get_IsVisible = [](ICoreWebView2Controller2* This, BOOL* visible) -> HRESULT {
            GUARD(self(This)->dead());
            *visible = TRUE;
            self(This)->with_record([&](View& record) { *visible = record.visible; });
            return S_OK;
        };
        table.put_Bounds = [](ICoreWebView2Controller2* This, RECT bounds) -> HRESULT {
            auto* controller = self(This);
            GUARD(controller->dead());
            // The page is laid out at the size of the view, at one device pixel per CSS pixel.
            auto const width = bounds.right - bounds.left;
            auto const height = bounds.bottom - bounds.top;
            if (controller->view->chromium_backed() && width > 0 && height > 0)
                controller->view->command("Emulation.setDeviceMetricsOverride",
                    { { "width", width }, { "height", height }, { "deviceScaleFactor", 1 }, { "mobile", false } });
            return S_OK;
        };
        table.MoveFocus = [](ICoreWebView2Controller2* This, COREWEBVIEW2_MOVE_FOCUS_REASON) -> HRESULT {
            GUARD(self(This)->dead());
            return S_OK;
        };
        table.put_ParentWindow = [](ICoreWebView2Controller2* This, HWND parent) -> HRESULT {
            GUARD(self(This)->dead());
            if (!IsWindow(parent))
                return E_INVALIDARG;
            self(This)->with_record([&](View& record) { record.parent = parent; });
            return S_OK;
        };
        table.get_ParentWindow = [](ICoreWebView2Controller2* This, HWND* parent) -> HRESULT {
            GUARD(self(This)->dead());
            self(This)->with_record([&](View& record) { *parent = record.parent; });
            return S_OK;
        };
        table.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller2* This) -> HRESULT {
            GUARD(self(This)->dead());
            self(This)->with_record([](View& record) { ++record.parent_moves; });
            return S_OK;
        };
        table.Close = [](ICoreWebView2Controller2* This) -> HRESULT {
            auto* controller = self(This);
            if (!on_thread())
                return RPC_E_WRONG_THREAD;
            if (controller->closed)
                return S_OK;
            controller->closed = true;
            controller->view->closed = true;
            controller->view->document_gone();
            if (controller->view->chromium_backed())
                chromium().client->send(
                    "Target.closeTarget", { { "targetId", controller->view->target } }, "", nullptr);
            controller->with_record([](View& record) { record.closed = true; });
            return S_OK;
        };
        table.get_CoreWebView2 = [](ICoreWebView2Controller2* This, ICoreWebView2** view) -> HRESULT {
            GUARD(self(This)->dead());
            auto* made = self(This)->view;
            made->lpVtbl->AddRef(made->as());
            *view = made->as();
            return S_OK;
        };
        table.get_DefaultBackgroundColor = [](ICoreWebView2Controller2* This, COREWEBVIEW2_COLOR* colour) -> HRESULT {
            GUARD(self(This)->dead());
            auto const& kept = self(This)->background;
            *colour = COREWEBVIEW2_COLOR { kept.a, kept.r, kept.g, kept.b };
            return S_OK;
        };
        table.put_DefaultBackgroundColor = [](ICoreWebView2Controller2* This, COREWEBVIEW2_COLOR colour) -> HRESULT {
            auto* controller = self(This);
            GUARD(controller->dead());
            Colour const asked { colour.R, colour.G, colour.B, colour.A };
            // Only opaque or fully transparent colours: a see-through tint is refused and the view keeps
            // the colour it had.
            bool const refused = colour.A != 0 && colour.A != 255;
            if (!refused)
                controller->background = asked;
            if (!refused && controller->view->chromium_backed())
                controller->view->command("Emulation.setDefaultBackgroundColorOverride",
                    { { "color",
                        { { "r", colour.R }, { "g", colour.G }, { "b", colour.B }, { "a", colour.A / 255.0 } } } });
            controller->with_record([&](View& record) {
                record.background_calls.push_back({ asked, refused });
                record.background = controller->background;
            });
            return refused ? E_INVALIDARG : S_OK;
        };
        return table;
    }();
    return &built;
}

// A new page of the browser for a view: its own window (so that no view is a background tab whose
// frames the browser holds back), attached with a flattened session and set up as WebView2 sets up its
// pages before the host can add anything: the message channel first, then the events the view raises.
void open_page(WebViewObject* view, HWND parent, std::function<void(bool opened)> done)
{
    auto* client = chromium().client;
    auto held = view->hold();
    client->send("Target.createTarget", { { "url", "about:blank" }, { "newWindow", true } }, "",
        [client, view, held, parent, done](Json const& created) {
            view->target = created.contains("result") ? created["result"].value("targetId", "") : "";
            if (view->target.empty()) {
                done(false);
                return;
            }
            client->send("Target.attachToTarget", { { "targetId", view->target }, { "flatten", true } }, "",
                [view, held, parent, done](Json const& attached) {
                    view->session = attached.contains("result") ? attached["result"].value("sessionId", "") : "";
                    if (view->session.empty()) {
                        done(false);
                        return;
                    }
                    RECT bounds {};
                    GetClientRect(parent, &bounds);
                    std::vector<std::pair<std::string, Json>> const steps {
                        { "Page.enable", Json::object() },
                        { "Runtime.enable", Json::object() },
                        { "Inspector.enable", Json::object() },
                        { "Runtime.addBinding", { { "name", BINDING } } },
                        { "Page.addScriptToEvaluateOnNewDocument", { { "source", WEBVIEW_SHIM } } },
                        { "Emulation.setFocusEmulationEnabled", { { "enabled", true } } },
                        { "Emulation.setDeviceMetricsOverride",
                            { { "width", std::max<LONG>(bounds.right - bounds.left, 1) },
                                { "height", std::max<LONG>(bounds.bottom - bounds.top, 1) }, { "deviceScaleFactor", 1 },
                                { "mobile", false } } },
                        { "Fetch.enable",
                            { { "patterns",
                                Json::array({ { { "urlPattern", "*" }, { "resourceType", "Document" } },
                                    { { "urlPattern", "http://*.localhost/*" } } }) } } },
                    };
                    // In order; the view is handed over once the last has been answered.
                    auto failed = std::make_shared<bool>(false);
                    for (size_t i = 0; i < steps.size(); ++i) {
                        bool const last = i + 1 == steps.size();
                        view->command(steps[i].first, steps[i].second,
                            [failed, last, done, held, method = steps[i].first](Json const& reply) {
                                if (reply.contains("error")) {
                                    if (!*failed)
                                        std::fprintf(stderr, "WebView2 stand-in: %s failed: %s\n", method.c_str(),
                                            reply["error"].dump().c_str());
                                    *failed = true;
                                }
                                if (last)
                                    done(!*failed);
                            });
                    }
                });
        });
}

// The browser's events, to the view whose session they concern.
void on_chromium_event(Json const& message)
{
    auto const session = message.value("sessionId", "");
    if (session.empty() || !message.contains("method"))
        return;
    WebViewObject* target = nullptr;
    {
        std::lock_guard lock(state().mutex);
        for (auto* view : state().live) {
            if (view->session == session)
                target = view;
        }
    }
    if (!target)
        return;
    auto held = target->hold();
    target->chromium_event(message["method"].get<std::string>(), message.value("params", Json::object()));
}

ICoreWebView2Environment5Vtbl const* EnvironmentObject::table()
{
    static auto const built = [] {
        auto table = base_table();
        table.CreateCoreWebView2Controller
            = [](ICoreWebView2Environment5* This, HWND parent,
                  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
            auto environment = self(This)->environment;
            GUARD(!environment->browser_running);
            if (!handler || !IsWindow(parent))
                return E_INVALIDARG;
            Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done(handler);
            later([environment, parent, done] {
                auto& shared = state();
                HRESULT failure = std::exchange(shared.next_controller_failure, S_OK);
                if (!environment->browser_running)
                    failure = INVALID_STATE;
                if (FAILED(failure) || !IsWindow(parent)) {
                    done.get()->lpVtbl->Invoke(done.get(), FAILED(failure) ? failure : E_INVALIDARG, nullptr);
                    return;
                }
                auto* view = new WebViewObject();
                view->lpVtbl = WebViewObject::table();
                view->environment = environment;
                auto* controller = new ControllerObject();
                controller->lpVtbl = ControllerObject::table();
                controller->environment = environment;
                controller->view = view;
                auto hand_over = [environment, parent, done, view, controller] {
                    auto& records = state();
                    {
                        std::lock_guard lock(records.mutex);
                        int const id = static_cast<int>(records.views.size()) + 1 + records.generation * 1000;
                        view->id = controller->id = id;
                        View record;
                        record.id = id;
                        record.environment = environment->id;
                        record.parent = parent;
                        records.views.push_back(record);
                        records.live.push_back(view);
                    }
                    done.get()->lpVtbl->Invoke(
                        done.get(), S_OK, reinterpret_cast<ICoreWebView2Controller*>(controller->as()));
                    controller->lpVtbl->Release(controller->as());
                };
                if (!chromium_mode()) {
                    hand_over();
                    return;
                }
                open_page(view, parent, [done, controller, hand_over](bool opened) {
                    if (opened) {
                        hand_over();
                        return;
                    }
                    controller->lpVtbl->Release(controller->as());
                    done.get()->lpVtbl->Invoke(done.get(), E_FAIL, nullptr);
                });
            });
            return S_OK;
        };
        table.CreateWebResourceResponse
            = [](ICoreWebView2Environment5* This, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                  ICoreWebView2WebResourceResponse** response) -> HRESULT {
            GUARD(!self(This)->environment->browser_running);
            if (!response)
                return E_POINTER;
            auto* made = make_args<Response>();
            made->status = status;
            made->reason = narrow(reason);
            // "Name: value" lines separated by CRLF.
            auto const text = narrow(headers);
            size_t start = 0;
            while (start < text.size()) {
                auto end = text.find("\r\n", start);
                if (end == std::string::npos)
                    end = text.size();
                auto line = text.substr(start, end - start);
                if (auto colon = line.find(": "); colon != std::string::npos)
                    made->headers[line.substr(0, colon)] = line.substr(colon + 2);
                start = end + 2;
            }
            if (content) {
                char buffer[4096];
                ULONG read = 0;
                while (SUCCEEDED(content->lpVtbl->Read(content, buffer, sizeof buffer, &read)) && read > 0)
                    made->body.append(buffer, read);
            }
            *response = made->as();
            return S_OK;
        };
        table.get_BrowserVersionString = [](ICoreWebView2Environment5* This, LPWSTR* version) -> HRESULT {
            GUARD(!self(This)->environment->browser_running);
            *version = co_text(chromium_mode() ? chromium().version : "0.0.0.0 stand-in");
            return S_OK;
        };
        // Also after the browser ended: that is when the event comes.
        table.add_BrowserProcessExited
            = [](ICoreWebView2Environment5* This, ICoreWebView2BrowserProcessExitedEventHandler* handler,
                  EventRegistrationToken* token) -> HRESULT {
            GUARD(false);
            return self(This)->environment->browser_exited.add(handler, token);
        };
        table.remove_BrowserProcessExited
            = [](ICoreWebView2Environment5* This, EventRegistrationToken token) -> HRESULT {
            GUARD(false);
            return self(This)->environment->browser_exited.remove(token);
        };
        return table;
    }();
    return &built;
}

// --- The test's side. ---

class Control final : public StandIn {
public:
    void reset() override
    {
        auto& shared = state();
        std::lock_guard lock(shared.mutex);
        shared.environments.clear();
        shared.views.clear();
        shared.wrong_thread = 0;
        shared.draw_at_once = true;
        shared.devtools_refused = false;
        shared.next_controller_failure = S_OK;
        shared.next_environment_failure = S_OK;
        shared.environment_failures_left = 0;
        shared.held_folders.clear();
        ++shared.generation;
    }
    std::vector<Environment> environments() override
    {
        std::lock_guard lock(state().mutex);
        return state().environments;
    }
    std::vector<View> views() override
    {
        std::lock_guard lock(state().mutex);
        return state().views;
    }
    int wrong_thread_calls() override
    {
        std::lock_guard lock(state().mutex);
        return state().wrong_thread;
    }
    bool page_posts(int view, std::string const& text) override
    {
        auto* target = live(view);
        if (!target || !target->document_live || target->dead() || target->hung)
            return false;
        auto* raw = target->as();
        target->lpVtbl->AddRef(raw);
        later([target, raw, text] {
            if (target->document_live && !target->dead()) {
                auto* args = make_args<MessageArgs>();
                args->source = target->source;
                args->text = text;
                target->message_received.raise(raw, args->as());
                args->lpVtbl->Release(args->as());
            }
            target->lpVtbl->Release(raw);
        });
        return true;
    }
    bool page_navigates(int view, std::string const& uri) override
    {
        auto* target = live(view);
        if (!target || !target->document_live || target->dead())
            return false;
        target->navigate(uri);
        return true;
    }
    std::vector<std::string> cancelled(int view) override
    {
        std::lock_guard lock(state().mutex);
        auto* record = record_of(view);
        return record ? record->cancelled : std::vector<std::string> {};
    }
    void pages_draw_at_once(bool at_once) override { state().draw_at_once = at_once; }
    void refuse_devtools_protocol(bool refused) override { state().devtools_refused = refused; }
    bool idle() override { return Dispatcher::instance().idle(); }
    void page_draws_content(int view) override
    {
        if (auto* target = live(view); target && target->document_live)
            target->content_now_drawn();
    }
    void end_renderer(int view) override
    {
        auto* target = live(view);
        if (!target || target->dead())
            return;
        if (target->chromium_backed()) {
            // The renderer really ends; Inspector.targetCrashed tells the view, which raises ProcessFailed.
            target->command("Page.crash", Json::object());
            return;
        }
        target->renderer_running = false;
        target->document_gone();
        raise_failure(target, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    }
    void end_browser() override
    {
        if (m_made.empty())
            return;
        auto const ending = m_made.back();
        std::vector<WebViewObject*> views;
        {
            std::lock_guard lock(state().mutex);
            views = state().live;
            for (auto& record : state().environments) {
                if (record.id == ending->id)
                    record.browser_running = false;
            }
        }
        // Every view of the browser loses its document, then learns why.
        std::vector<WebViewObject*> ended;
        for (auto* view : views) {
            if (view->closed || view->environment != ending || !ending->browser_running)
                continue;
            view->document_gone();
            ended.push_back(view);
        }
        ending->browser_running = false;
        // Its processes go one by one, and the user data folder is theirs until the last has exited.
        {
            std::lock_guard lock(state().mutex);
            state().held_folders.push_back(folder_key(ending->user_data_folder));
        }
        for (auto* view : ended)
            raise_failure(view, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
        // Then they are all gone: the folder is free, and every environment of the browser is told.
        later([ending] {
            {
                std::lock_guard lock(state().mutex);
                auto& held = state().held_folders;
                if (auto found = std::find(held.begin(), held.end(), folder_key(ending->user_data_folder));
                    found != held.end())
                    held.erase(found);
            }
            auto* sender = ending->object;
            if (sender)
                sender->lpVtbl->AddRef(sender);
            auto* args = make_args<BrowserExitedArgs>();
            ending->browser_exited.raise(sender, args->as());
            args->lpVtbl->Release(args->as());
            if (sender)
                sender->lpVtbl->Release(sender);
        });
    }
    void fail_next_controller(HRESULT result) override { state().next_controller_failure = result; }
    void fail_next_environments(HRESULT result, int count) override
    {
        std::lock_guard lock(state().mutex);
        state().next_environment_failure = result;
        state().environment_failures_left = count;
    }
    void renderer_unresponsive(int view) override
    {
        auto* target = live(view);
        if (!target || target->dead() || !target->document_live)
            return;
        target->hung = true;
        raise_failure(target, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
    }

    bool backed_by_chromium() override { return chromium_mode(); }
    void evaluate(
        int view, std::string const& expression, std::function<void(std::optional<std::string>)> done) override
    {
        auto* target = live(view);
        if (!target || !target->chromium_backed() || !target->document_live || target->dead()) {
            later([done] { done(std::nullopt); });
            return;
        }
        target->command("Runtime.evaluate",
            { { "expression", expression }, { "awaitPromise", true }, { "returnByValue", true } },
            [done, held = target->hold()](Json const& reply) {
                if (!reply.contains("result") || reply["result"].contains("exceptionDetails")) {
                    done(std::nullopt);
                    return;
                }
                auto const& result = reply["result"]["result"];
                done(result.contains("value") ? result["value"].dump() : std::string("null"));
            });
    }
    void capture(int view, std::function<void(Image)> done) override
    {
        auto* target = live(view);
        if (!target || !target->chromium_backed() || target->dead()) {
            later([done] { done(Image {}); });
            return;
        }
        target->command(
            "Page.captureScreenshot", { { "format", "png" } }, [done, held = target->hold()](Json const& reply) {
                if (!reply.contains("result")) {
                    done(Image {});
                    return;
                }
                done(decode_png(base64_decode(reply["result"].value("data", ""))));
            });
    }
    void press_key(int view, std::string const& key, int virtual_key, std::function<void()> done) override
    {
        auto* target = live(view);
        if (!target || !target->chromium_backed() || target->dead()) {
            later(done);
            return;
        }
        for (auto const* type : { "keyDown", "keyUp" }) {
            bool const last = std::string_view(type) == "keyUp";
            target->command("Input.dispatchKeyEvent",
                { { "type", type }, { "key", key }, { "code", key }, { "windowsVirtualKeyCode", virtual_key },
                    { "nativeVirtualKeyCode", virtual_key } },
                [done, last, held = target->hold()](Json const&) {
                    if (last)
                        done();
                });
        }
    }

    // Every environment made, so that a browser's end reaches the ones without views too.
    std::vector<std::shared_ptr<EnvironmentState>>& environments_made() { return m_made; }

private:
    WebViewObject* live(int id)
    {
        std::lock_guard lock(state().mutex);
        for (auto* view : state().live) {
            if (view->id == id)
                return view;
        }
        return nullptr;
    }
    void raise_failure(WebViewObject* view, COREWEBVIEW2_PROCESS_FAILED_KIND kind)
    {
        auto* raw = view->as();
        view->lpVtbl->AddRef(raw);
        later([view, raw, kind] {
            auto* args = make_args<ProcessFailedArgs>();
            args->kind = kind;
            view->process_failed.raise(raw, args->as());
            args->lpVtbl->Release(args->as());
            view->lpVtbl->Release(raw);
        });
    }

    std::vector<std::shared_ptr<EnvironmentState>> m_made;
};

Control& control()
{
    static Control the_control;
    return the_control;
}

std::string read_text(std::function<HRESULT(LPWSTR*)> const& get)
{
    LPWSTR text = nullptr;
    if (FAILED(get(&text)) || !text)
        return {};
    auto out = narrow(text);
    CoTaskMemFree(text);
    return out;
}

}

// --- The loader's entry points. ---

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    if (!handler)
        return E_POINTER;
    auto& shared = state();
    auto environment = std::make_shared<EnvironmentState>();
    environment->user_data_folder = user_data_folder ? user_data_folder : L"";
    // The custom schemes exist as the options name them now, at the environment's creation.
    if (options) {
        ICoreWebView2EnvironmentOptions4* fourth = nullptr;
        if (SUCCEEDED(options->lpVtbl->QueryInterface(
                options, IID_ICoreWebView2EnvironmentOptions4, reinterpret_cast<void**>(&fourth)))
            && fourth) {
            UINT32 count = 0;
            ICoreWebView2CustomSchemeRegistration** registrations = nullptr;
            if (SUCCEEDED(fourth->lpVtbl->GetCustomSchemeRegistrations(fourth, &count, &registrations))) {
                for (UINT32 i = 0; i < count; ++i) {
                    auto* registration = registrations[i];
                    environment->schemes.push_back(read_text(
                        [&](LPWSTR* name) { return registration->lpVtbl->get_SchemeName(registration, name); }));
                    registration->lpVtbl->Release(registration);
                }
                CoTaskMemFree(registrations);
            }
            fourth->lpVtbl->Release(fourth);
        }
    }
    HRESULT outcome = S_OK;
    {
        std::lock_guard lock(shared.mutex);
        if (shared.thread == 0)
            shared.thread = GetCurrentThreadId();
        // A folder that an ended browser's processes still hold is not another browser's yet.
        auto const& held = shared.held_folders;
        if (std::find(held.begin(), held.end(), folder_key(environment->user_data_folder)) != held.end())
            outcome = INVALID_STATE;
        else if (shared.environment_failures_left > 0) {
            --shared.environment_failures_left;
            outcome = shared.next_environment_failure;
        }
        environment->id = static_cast<int>(shared.environments.size()) + 1;
        environment->browser_running = SUCCEEDED(outcome);
        Environment record { environment->id, environment->schemes, environment->browser_running };
        record.user_data_folder = narrow(environment->user_data_folder.c_str());
        record.result = outcome;
        shared.environments.push_back(record);
    }
    if (GetCurrentThreadId() != shared.thread)
        return RPC_E_WRONG_THREAD;
    handler->lpVtbl->AddRef(handler);
    if (FAILED(outcome)) {
        later([handler, outcome] {
            handler->lpVtbl->Invoke(handler, outcome, nullptr);
            handler->lpVtbl->Release(handler);
        });
        return S_OK;
    }
    control().environments_made().push_back(environment);
    auto const address = chromium_address();
    if (!address.empty() && !connect_chromium(address)) {
        // As a runtime whose browser cannot start answers.
        later([handler] {
            handler->lpVtbl->Invoke(handler, E_FAIL, nullptr);
            handler->lpVtbl->Release(handler);
        });
        return S_OK;
    }
    auto hand_over = [environment, handler] {
        auto* made = new EnvironmentObject();
        made->lpVtbl = EnvironmentObject::table();
        made->environment = environment;
        environment->object = reinterpret_cast<ICoreWebView2Environment*>(made->as());
        handler->lpVtbl->Invoke(handler, S_OK, reinterpret_cast<ICoreWebView2Environment*>(made->as()));
        made->lpVtbl->Release(made->as());
        handler->lpVtbl->Release(handler);
    };
    if (chromium_mode() && chromium().version.empty()) {
        // The browser's version, as the runtime knows its own before the environment is handed over.
        chromium().client->send("Browser.getVersion", Json::object(), "", [hand_over](Json const& reply) {
            auto const product = reply.contains("result") ? reply["result"].value("product", "") : "";
            chromium().version = product.substr(product.find('/') + 1) + " (Chromium)";
            hand_over();
        });
        return S_OK;
    }
    later(hand_over);
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, handler);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version)
{
    if (!version)
        return E_POINTER;
    *version = co_text("0.0.0.0 stand-in");
    return S_OK;
}

extern "C" __declspec(dllexport) chimewell::stand_in::StandIn* chimewell_stand_in() { return &control(); }
