// The command channel over WebView2's messages: the script every window gets at document creation
// and the handling of the texts it posts.
#include "lib/log.h"
#include "shell/windows/win_shell.h"

namespace chimewell::win {

namespace {

// `window.__CHIMEWELL__`, the same object as on Linux. invoke posts {id, cmd, args, bytes} as text
// and waits for the reply {id, ok, value}; events arrive as {event, payload}. Events that arrive
// while nobody listens to their name wait (at most 256) for the first listener.
constexpr char const* CHANNEL_SCRIPT = R"JS((() => {
  if (window.__CHIMEWELL__) return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const label = __LABEL__;
  const listeners = new Map();
  const waiting = [];
  const pending = new Map();
  let nextId = 1;
  function invoke(cmd, args) {
    // Raw bytes are not arguments by key; the router answers such a call with its own text.
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const id = nextId++;
    const message = { id, cmd: String(cmd), args: bytes || args === undefined ? {} : args, bytes };
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      try {
        webview.postMessage(JSON.stringify(message));
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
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
  webview.addEventListener("message", (message) => {
    let data;
    try {
      data = typeof message.data === "string" ? JSON.parse(message.data) : message.data;
    } catch (error) {
      return;
    }
    if (!data || typeof data !== "object") return;
    if ("event" in data) {
      deliver(data.event, data.payload);
      return;
    }
    const call = pending.get(data.id);
    if (!call) return;
    pending.delete(data.id);
    if (data.ok) call.resolve(data.value);
    else call.reject(data.value);
  });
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
    value: Object.freeze({ shell: true, label, invoke, listen, __deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();)JS";

std::string reply_text(Json const& id, bool ok, Json value)
{
    return Json { { "id", id }, { "ok", ok }, { "value", std::move(value) } }.dump(
        -1, ' ', false, Json::error_handler_t::replace);
}

}

std::string channel_script(std::string const& label)
{
    std::string script = CHANNEL_SCRIPT;
    auto at = script.find("__LABEL__");
    script.replace(at, 9, Json(label).dump());
    return script;
}

void WinShell::reply(std::weak_ptr<WinWindow> window, Json const& id, bool ok, Json value)
{
    auto text = reply_text(id, ok, std::move(value));
    run_on_main([window, text] {
        if (auto target = window.lock(); target && !target->is_destroyed())
            target->post_to_page(text);
    });
}

void WinShell::handle_page_message(WinWindow& window, std::string const& text)
{
    auto call = Json::parse(text, nullptr, false);
    Json id = call.is_object() && call.contains("id") ? call["id"] : Json(nullptr);
    std::weak_ptr<WinWindow> caller = window.weak_from_this();
    if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
        reply(caller, id, false, Json("malformed call"));
        return;
    }
    std::string command = call["cmd"].get<std::string>();
    Json args = call.contains("args") ? call["args"] : Json::object();

    std::string const address = window.view() ? window.view()->uri() : "";
    auto origin = std::string_view(address).starts_with("app://localhost/") ? PageOrigin::LocalPages : PageOrigin::Other;
    auto allowed = context().access.check(command, window.label(), origin);
    if (!allowed) {
        reply(caller, id, false, Json(allowed.error_message()));
        return;
    }
    if (command.starts_with("plugin:")) {
        auto result = run_shell_operation(window, command, args);
        if (result)
            reply(caller, id, true, std::move(result.value()));
        else
            reply(caller, id, false, Json(result.error_message()));
        return;
    }

    // Application commands may answer later and from any thread; the reply goes back on the main
    // thread to the window that asked. A call that the router never answers is rejected when its
    // responder goes away.
    auto responder = std::make_shared<Responder>(
        [this, caller, id](bool ok, Json value) { reply(caller, id, ok, std::move(value)); });
    Invocation invocation;
    invocation.command = command;
    invocation.args = std::move(args);
    invocation.bytes_payload = call.contains("bytes") && call["bytes"] == true;
    invocation.window_label = window.label();
    invocation.responder = responder;
    bool handled = m_options.invoke_handler && m_options.invoke_handler(std::move(invocation));
    if (!handled)
        responder->reject(Json("Command " + command + " not found"));
}

}
