#include "shell/channel.h"

#include "config/app_config.h"
#include "lib/json.h"

#include <algorithm>

namespace chimewell {

namespace {

constexpr std::string_view NOT_SUPPORTED = "not supported by this shell";
constexpr size_t MAX_WAITING_EVENTS = 256;

// `window.__CHIMEWELL__`: invoke sends {id, cmd, args} as JSON text (the engines' own message
// serialization does not keep the order of an object's keys, and payloads go back to the pages key
// for key) and settles with the reply {id, ok, value}; listen registers through
// "plugin:event|listen", so the access table decides, and keeps the handler here. The shell holds
// an event until the page listens to its name; an event that still finds no handler here (its
// listen call has not settled yet) waits for the first one.
constexpr char const* CHANNEL_SCRIPT = R"JS((() => {
  if (window.__CHIMEWELL__) return;
  const transport = __TRANSPORT__;
  let send;
  const pending = new Map();
  if (transport === "webkit") {
    const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
    if (!ipc) return;
    // WebKit settles a message whose reply can no longer come (the window went first) with nothing.
    send = (text) => Promise.resolve(ipc.postMessage(text)).then((reply) => {
      if (typeof reply !== "string") throw "no reply: the window was closed";
      return JSON.parse(reply);
    });
  } else {
    const view = window.chrome && window.chrome.webview;
    if (!view) return;
    send = (text) => new Promise((resolve, reject) => {
      const id = JSON.parse(text).id;
      pending.set(id, resolve);
      try {
        view.postMessage(text);
      } catch (error) {
        pending.delete(id);
        reject(error);
      }
    });
    view.addEventListener("message", (message) => receive(message.data));
  }
  const label = __LABEL__;
  const listeners = new Map();
  const waiting = [];
  let nextId = 1;
  function invoke(cmd, args) {
    // Raw bytes are not arguments by key; the router answers such a call with its own text.
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const message = { id: nextId++, cmd: String(cmd), args: bytes || args === undefined ? {} : args, bytes };
    let sent;
    try {
      sent = send(JSON.stringify(message));
    } catch (error) {
      return Promise.reject(String(error));
    }
    return sent.then((reply) => {
      if (reply.ok) return reply.value;
      throw reply.value;
    }, (error) => {
      throw String(error);
    });
  }
  function deliver(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers || handlers.size === 0) {
      if (waiting.length >= 256) waiting.shift();
      waiting.push([event, payload]);
      return;
    }
    for (const handler of Array.from(handlers.values())) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }
  function receive(text) {
    let message;
    try {
      message = typeof text === "string" ? JSON.parse(text) : text;
    } catch (error) {
      return;
    }
    if (!message || typeof message !== "object") return;
    if (typeof message.event === "string") {
      deliver(message.event, message.payload);
      return;
    }
    const resolve = pending.get(message.id);
    if (resolve) {
      pending.delete(message.id);
      resolve(message);
    }
  }
  async function listen(event, handler) {
    const id = await invoke("plugin:event|listen", { event: String(event) });
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Map()));
    handlers.set(id, handler);
    for (let i = 0; i < waiting.length; ) {
      if (waiting[i][0] === event) deliver(...waiting.splice(i, 1)[0]);
      else i++;
    }
    return () => {
      if (!handlers.delete(id)) return;
      invoke("plugin:event|unlisten", { event: String(event), eventId: id }).catch(() => {});
    };
  }
  Object.defineProperty(window, "__CHIMEWELL__", {
    value: Object.freeze({ shell: true, label, invoke, listen, __deliver: deliver, __receive: receive }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();)JS";

// The id of a call that does not parse as a whole, read from its start as the channel script writes
// it: {"id": <number>, ...}. Null when the text does not start so.
Json leading_id(std::string_view text)
{
    auto skip_blanks = [&](size_t at) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
        return at;
    };
    size_t at = skip_blanks(0);
    if (at >= text.size() || text[at] != '{')
        return nullptr;
    at = skip_blanks(at + 1);
    if (text.substr(at, 4) != R"("id")")
        return nullptr;
    at = skip_blanks(at + 4);
    if (at >= text.size() || text[at] != ':')
        return nullptr;
    at = skip_blanks(at + 1);
    size_t end = at;
    while (end < text.size() && end - at <= 32
        && std::string_view("-+.eE0123456789").find(text[end]) != std::string_view::npos)
        ++end;
    auto after = skip_blanks(end);
    if (end == at || end - at > 32 || after >= text.size() || (text[after] != ',' && text[after] != '}'))
        return nullptr;
    Json id = Json::parse(text.substr(at, end - at), nullptr, false);
    return id.is_number() ? id : Json(nullptr);
}

std::string dump(Json const& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string reply_text(Json const& id, bool ok, Json value)
{
    return dump(Json { { "id", id }, { "ok", ok }, { "value", std::move(value) } });
}

Json position_json(PhysicalPosition position) { return Json { { "x", position.x }, { "y", position.y } }; }

Json size_json(PhysicalSize size) { return Json { { "width", size.width }, { "height", size.height } }; }

Json monitor_json(Monitor const& monitor)
{
    return Json {
        { "name", monitor.name },
        { "position", position_json(monitor.rect.position) },
        { "size", size_json(monitor.rect.size) },
        { "workArea",
            Json { { "position", position_json(monitor.work_area.position) },
                { "size", size_json(monitor.work_area.size) } } },
        { "scaleFactor", monitor.scale_factor },
    };
}

Json optional_monitor(std::optional<Monitor> const& monitor)
{
    return monitor ? monitor_json(*monitor) : Json(nullptr);
}

template<typename T, typename F>
Result<Json> map_result(Result<T> const& result, F&& to_json)
{
    if (!result)
        return result.error();
    return to_json(*result);
}

}

std::string channel_script(std::string const& label, PageTransport transport)
{
    std::string script = CHANNEL_SCRIPT;
    auto replace = [&](std::string_view marker, std::string const& text) {
        auto at = script.find(marker);
        script.replace(at, marker.size(), text);
    };
    replace("__TRANSPORT__", transport == PageTransport::WebKitMessageHandler ? "\"webkit\"" : "\"webview2\"");
    replace("__LABEL__", Json(label).dump());
    return script;
}

PageOrigin page_origin(std::string_view committed_address)
{
    return committed_address.starts_with(std::string(APP_ORIGIN) + "/") ? PageOrigin::LocalPages : PageOrigin::Other;
}

struct Channel::Call {
    std::string const& label;
    Args const& args;
};

struct Channel::Operation {
    CommandSpec spec;
    std::function<Result<Json>(Channel&, Call const&)> body;
};

namespace {

using enum ArgType;
constexpr auto S = CommandMode::Sync;
// Operations on a window act on the calling one unless `label` names another.
ArgSpec const LABEL { "label", Text, true };

}

std::vector<Channel::Operation> const& Channel::operations() const
{
    // The window that a window operation acts on.
    auto target = [](Call const& call) { return call.args.has("label") ? call.args.text("label") : call.label; };
    // An operation answered from one window through the shell's interface.
    auto on_window = [target](auto query) {
        return [target, query](Channel& channel, Call const& call) -> Result<Json> {
            auto window = channel.m_shell.get_window(target(call));
            if (!window)
                return make_error("window not found");
            return query(*window);
        };
    };
    // An operation answered from a window's facts.
    auto fact = [target](auto read) {
        return [target, read](Channel& channel, Call const& call) -> Result<Json> {
            auto facts = channel.m_host.window_facts(target(call));
            if (!facts)
                return make_error("window not found");
            return Json(read(*facts));
        };
    };
    auto constant = [](Json value) { return [value](Channel&, Call const&) -> Result<Json> { return value; }; };

    static std::vector<Operation> const table {
        { { "plugin:event|listen", S, { { "event", Text } } },
            [](Channel& channel, Call const& call) -> Result<Json> {
                auto const& event = call.args.text("event");
                if (!is_valid_event_name(event))
                    return make_error("invalid event name");
                auto page = channel.m_pages.find(call.label);
                auto id = channel.m_next_listener++;
                if (page != channel.m_pages.end()) {
                    page->second.listeners[event].insert(id);
                    // After the reply: the page keeps its handler once the answer arrived.
                    channel.m_after_reply.push_back(
                        [&channel, label = call.label, event] { channel.flush(label, event); });
                }
                return Json(id);
            } },
        { { "plugin:event|unlisten", S, { { "event", Text }, { "eventId", Int64 } } },
            [](Channel& channel, Call const& call) -> Result<Json> {
                auto page = channel.m_pages.find(call.label);
                if (page != channel.m_pages.end()) {
                    auto names = page->second.listeners.find(call.args.text("event"));
                    if (names != page->second.listeners.end()) {
                        names->second.erase(static_cast<uint64_t>(call.args.int64("eventId")));
                        if (names->second.empty())
                            page->second.listeners.erase(names);
                    }
                }
                return Json(nullptr);
            } },
        { { "plugin:event|emit", S, { { "event", Text }, { "payload", Any, true } } },
            [](Channel& channel, Call const& call) -> Result<Json> {
                TRY(channel.emit_all(
                    call.args.text("event"), call.args.has("payload") ? call.args.any("payload") : Json(nullptr)));
                return Json(nullptr);
            } },
        { { "plugin:event|emit_to", S, { { "target", Any }, { "event", Text }, { "payload", Any, true } } },
            [](Channel& channel, Call const& call) -> Result<Json> {
                // The target is a window label, or an object naming one.
                Json window = call.args.any("target");
                if (window.is_object() && window.contains("label"))
                    window = window.at("label");
                if (!window.is_string())
                    return make_error(
                        "invalid args `target` for command `plugin:event|emit_to`: expected a window label");
                TRY(channel.emit_to(window.get<std::string>(), call.args.text("event"),
                    call.args.has("payload") ? call.args.any("payload") : Json(nullptr)));
                return Json(nullptr);
            } },
        { { "plugin:window|destroy", S, { LABEL } },
            [target](Channel& channel, Call const& call) -> Result<Json> {
                // A page may close only its own window, never another one by naming it.
                if (target(call) != call.label)
                    return make_error("a window may destroy only itself");
                channel.m_host.destroy_window_later(call.label);
                return Json(nullptr);
            } },
        { { "plugin:window|get_all_windows", S, {} },
            [](Channel& channel, Call const&) -> Result<Json> {
                Json labels = Json::array();
                for (auto const& window : channel.m_shell.windows())
                    labels.push_back(window->label());
                return labels;
            } },
        { { "plugin:window|available_monitors", S, {} },
            [](Channel& channel, Call const&) -> Result<Json> {
                Json list = Json::array();
                for (auto const& monitor : channel.m_shell.available_monitors())
                    list.push_back(monitor_json(monitor));
                return list;
            } },
        { { "plugin:window|primary_monitor", S, {} },
            [](Channel& channel, Call const&) -> Result<Json> {
                return map_result(channel.m_shell.primary_monitor(), optional_monitor);
            } },
        { { "plugin:window|monitor_from_point", S, { { "x", Float64 }, { "y", Float64 } } },
            [](Channel& channel, Call const& call) -> Result<Json> {
                return optional_monitor(
                    channel.m_shell.monitor_from_point(call.args.float64("x"), call.args.float64("y")));
            } },
        { { "plugin:window|cursor_position", S, {} },
            [](Channel& channel, Call const&) -> Result<Json> {
                return map_result(channel.m_host.cursor_position(), position_json);
            } },
        { { "plugin:window|theme", S, {} },
            [](Channel& channel, Call const&) -> Result<Json> {
                return Json(channel.m_host.prefers_dark_theme() ? "dark" : "light");
            } },
        { { "plugin:window|is_visible", S, { LABEL } },
            on_window([](Window& window) { return map_result(window.is_visible(), [](bool v) { return Json(v); }); }) },
        { { "plugin:window|is_focused", S, { LABEL } },
            on_window([](Window& window) { return map_result(window.is_focused(), [](bool v) { return Json(v); }); }) },
        { { "plugin:window|scale_factor", S, { LABEL } }, on_window([](Window& window) {
             return map_result(window.scale_factor(), [](double v) { return Json(v); });
         }) },
        { { "plugin:window|outer_position", S, { LABEL } },
            on_window([](Window& window) { return map_result(window.outer_position(), position_json); }) },
        { { "plugin:window|inner_position", S, { LABEL } },
            on_window([](Window& window) { return map_result(window.outer_position(), position_json); }) },
        { { "plugin:window|outer_size", S, { LABEL } },
            on_window([](Window& window) { return map_result(window.outer_size(), size_json); }) },
        { { "plugin:window|inner_size", S, { LABEL } },
            on_window([](Window& window) { return map_result(window.outer_size(), size_json); }) },
        { { "plugin:window|current_monitor", S, { LABEL } },
            on_window([](Window& window) -> Result<Json> { return optional_monitor(window.current_monitor()); }) },
        { { "plugin:window|title", S, { LABEL } }, fact([](WindowFacts const& f) { return f.title; }) },
        { { "plugin:window|is_always_on_top", S, { LABEL } },
            fact([](WindowFacts const& f) { return f.always_on_top; }) },
        { { "plugin:window|is_decorated", S, { LABEL } }, fact([](WindowFacts const& f) { return f.decorated; }) },
        { { "plugin:window|is_resizable", S, { LABEL } }, fact([](WindowFacts const& f) { return f.resizable; }) },
        { { "plugin:window|is_fullscreen", S, { LABEL } }, fact([](WindowFacts const& f) { return f.fullscreen; }) },
        { { "plugin:window|is_maximized", S, { LABEL } }, fact([](WindowFacts const& f) { return f.maximized; }) },
        { { "plugin:window|is_minimized", S, { LABEL } }, fact([](WindowFacts const& f) { return f.minimized; }) },
        { { "plugin:window|is_closable", S, { LABEL } }, fact([](WindowFacts const&) { return true; }) },
        { { "plugin:window|is_maximizable", S, { LABEL } }, fact([](WindowFacts const&) { return true; }) },
        { { "plugin:window|is_minimizable", S, { LABEL } }, fact([](WindowFacts const&) { return true; }) },
        { { "plugin:window|is_enabled", S, { LABEL } }, fact([](WindowFacts const&) { return true; }) },
        { { "plugin:webview|get_all_webviews", S, {} },
            [](Channel& channel, Call const&) -> Result<Json> {
                Json labels = Json::array();
                for (auto const& window : channel.m_shell.windows())
                    labels.push_back(Json { { "label", window->label() }, { "windowLabel", window->label() } });
                return labels;
            } },
        { { "plugin:opener|open_url", S, { { "url", Text } } },
            [](Channel& channel, Call const& call) -> Result<Json> {
                auto const& url = call.args.text("url");
                if (!channel.m_settings.link_scope.allows(url))
                    return make_error("Not allowed to open url " + url);
                TRY(channel.m_host.open_url(url));
                return Json(nullptr);
            } },
        { { "plugin:notification|is_permission_granted", S, {} },
            [](Channel& channel, Call const&) -> Result<Json> {
                return Json(channel.m_host.notifications_available());
            } },
        { { "plugin:notification|request_permission", S, {} },
            [](Channel& channel, Call const&) -> Result<Json> {
                return Json(channel.m_host.notifications_available() ? "granted" : "denied");
            } },
        { { "plugin:notification|permission_state", S, {} },
            [](Channel& channel, Call const&) -> Result<Json> {
                return Json(channel.m_host.notifications_available() ? "granted" : "denied");
            } },
        { { "plugin:notification|notify", S, { { "options", Any } } },
            [](Channel& channel, Call const& call) -> Result<Json> {
                auto const& options = call.args.any("options");
                auto text = [&](char const* key) {
                    return options.is_object() && options.contains(key) && options.at(key).is_string()
                        ? options.at(key).get<std::string>()
                        : std::string();
                };
                if (!channel.m_host.notifications_available())
                    return make_error("no notification server is running");
                TRY(channel.m_host.notify(text("title"), text("body")));
                return Json(nullptr);
            } },
        { { "plugin:app|name", S, {} },
            [](Channel& channel, Call const&) -> Result<Json> { return Json(channel.m_settings.product_name); } },
        { { "plugin:app|version", S, {} },
            [](Channel& channel, Call const&) -> Result<Json> { return Json(channel.m_settings.version); } },
        { { "plugin:app|identifier", S, {} },
            [](Channel& channel, Call const&) -> Result<Json> { return Json(channel.m_settings.identifier); } },
        { { "plugin:app|supports_multiple_windows", S, {} }, constant(Json(true)) },
        { { "plugin:app|shell_version", S, {} },
            [](Channel& channel, Call const&) -> Result<Json> { return Json(channel.m_host.engine_version()); } },
    };
    return table;
}

Channel::Channel(Shell& shell, ChannelHost& host, ChannelSettings settings, InvokeHandler invoke_handler)
    : m_shell(shell)
    , m_host(host)
    , m_settings(std::move(settings))
    , m_invoke_handler(std::move(invoke_handler))
    , m_alive(std::make_shared<bool>(true))
{
}

Channel::~Channel() { *m_alive = false; }

void Channel::receive(std::string const& label, PageOrigin origin, std::string_view text, Reply reply)
{
    // Text too long, too deep or too wide is refused before any of it is built, copied or written
    // back. The reply still carries the call's id when it can be read, so that the page's pending
    // call settles (a shell that matches replies by id would otherwise wait for it forever).
    auto parsed = parse_outside_json(text, MAX_CHANNEL_MESSAGE_BYTES);
    if (!parsed) {
        reply(reply_text(leading_id(text), false, Json("malformed call")));
        return;
    }
    Json const& call = parsed.value();
    Json id = call.is_object() && call.contains("id") ? call.at("id") : Json(nullptr);
    if (!call.is_object() || !call.contains("cmd") || !call.at("cmd").is_string()) {
        reply(reply_text(id, false, Json("malformed call")));
        return;
    }
    auto command = call.at("cmd").get<std::string>();
    Json args = call.contains("args") ? call.at("args") : Json::object();
    bool bytes = call.contains("bytes") && call.at("bytes") == true;

    auto allowed = m_settings.access.check(command, label, origin);
    if (!allowed) {
        reply(reply_text(id, false, Json(allowed.error_message())));
        return;
    }

    if (command.starts_with("plugin:")) {
        auto const& table = operations();
        auto operation = std::find_if(
            table.begin(), table.end(), [&](Operation const& entry) { return entry.spec.name == command; });
        Result<Json> result = make_error(std::string(NOT_SUPPORTED));
        if (operation != table.end()) {
            auto read = read_args(operation->spec, args, bytes);
            if (read)
                result = operation->body(*this, Call { label, *read });
            else
                result = read.error();
        }
        if (result)
            reply(reply_text(id, true, std::move(result.value())));
        else
            reply(reply_text(id, false, Json(result.error_message())));
        // Jobs an operation left for after its reply (the events a new listener was waiting for).
        auto jobs = std::move(m_after_reply);
        m_after_reply.clear();
        for (auto& job : jobs)
            job();
        return;
    }

    // Application commands may answer later and from any thread; the reply goes back on the main
    // thread. A call that the router never answers is rejected when its responder goes away.
    auto responder = std::make_shared<Responder>(
        [shell = &m_shell, alive = std::weak_ptr<bool>(m_alive), id, reply](bool ok, Json value) {
            shell->run_on_main([alive, id, reply, ok, value = std::move(value)]() mutable {
                auto living = alive.lock();
                if (living && *living)
                    reply(reply_text(id, ok, std::move(value)));
            });
        });
    Invocation invocation;
    invocation.command = command;
    invocation.args = std::move(args);
    invocation.bytes_payload = bytes;
    invocation.window_label = label;
    invocation.responder = responder;
    bool handled = m_invoke_handler && m_invoke_handler(std::move(invocation));
    if (!handled)
        responder->reject(Json("Command " + command + " not found"));
}

void Channel::window_opened(std::string const& label) { m_pages.try_emplace(label); }

void Channel::page_committed(std::string const& label) { m_pages[label].listeners.clear(); }

void Channel::window_closed(std::string const& label) { m_pages.erase(label); }

Result<void> Channel::emit_to(std::string_view target, std::string_view event, Json const& payload)
{
    if (!is_valid_event_name(event))
        return make_error("invalid event name");
    auto page = m_pages.find(target);
    if (page != m_pages.end())
        deliver(page->first, page->second, std::string(event), payload);
    return {};
}

Result<void> Channel::emit_all(std::string_view event, Json const& payload)
{
    if (!is_valid_event_name(event))
        return make_error("invalid event name");
    for (auto& [label, page] : m_pages)
        deliver(label, page, std::string(event), payload);
    return {};
}

void Channel::deliver(std::string const& label, Page& page, std::string const& event, Json const& payload)
{
    if (!page.listeners.contains(event)) {
        page.waiting.emplace_back(event, payload);
        if (page.waiting.size() > MAX_WAITING_EVENTS)
            page.waiting.pop_front();
        return;
    }
    m_host.post_to_page(label, dump(Json { { "event", event }, { "payload", payload } }));
}

void Channel::flush(std::string const& label, std::string const& event)
{
    auto page = m_pages.find(label);
    if (page == m_pages.end())
        return;
    std::deque<std::pair<std::string, Json>> ready;
    auto& waiting = page->second.waiting;
    for (auto it = waiting.begin(); it != waiting.end();) {
        if (it->first == event) {
            ready.push_back(std::move(*it));
            it = waiting.erase(it);
        } else {
            ++it;
        }
    }
    for (auto const& [name, payload] : ready)
        m_host.post_to_page(label, dump(Json { { "event", name }, { "payload", payload } }));
}

}
