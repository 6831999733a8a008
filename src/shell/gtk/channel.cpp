// The command channel: the script that every window gets at document start, and the handling of
// the messages it posts.

#include "lib/log.h"
#include "shell/gtk/gtk_shell.h"

namespace chimewell::gtk {

namespace {

// `window.__CHIMEWELL__`: invoke posts {id, cmd, args} to the "ipc" handler, whose reply is a JSON
// text {"ok": bool, "value": ...}; listen registers through "plugin:event|listen" (so the access
// table decides) and keeps the handler here. Events that arrive while nobody listens to their name
// wait (at most 256) for the first listener, so an event sent while the page is still starting is
// not lost.
constexpr char const* CHANNEL_SCRIPT = R"JS((() => {
  if (window.__CHIMEWELL__) return;
  const ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  if (!ipc) return;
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
      // Sent as JSON text: the engine's own message serialization does not keep the order of an
      // object's keys, and payloads go back to the pages key for key.
      sent = ipc.postMessage(JSON.stringify(message));
    } catch (error) {
      return Promise.reject(String(error));
    }
    return Promise.resolve(sent).then((text) => {
      const reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.value;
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

}

std::string channel_script(std::string const& label)
{
    std::string script = CHANNEL_SCRIPT;
    auto at = script.find("__LABEL__");
    script.replace(at, 9, Json(label).dump());
    return script;
}

void GtkShell::handle_call(WebWindow& window, JSCValue* message, WebKitScriptMessageReply* reply)
{
    if (!m_js)
        m_js = jsc_context_new();
    auto answer_now = [this, reply](bool ok, Json value) {
        Json text { { "ok", ok }, { "value", std::move(value) } };
        auto* result = jsc_value_new_string(m_js, text.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
        webkit_script_message_reply_return_value(reply, result);
        g_object_unref(result);
    };

    Json call;
    if (jsc_value_is_string(message)) {
        char* json = jsc_value_to_string(message);
        if (json)
            call = Json::parse(json, nullptr, false);
        g_free(json);
    }
    if (!call.is_object() || !call.contains("cmd") || !call["cmd"].is_string()) {
        answer_now(false, Json("malformed call"));
        return;
    }
    std::string command = call["cmd"].get<std::string>();
    Json args = call.contains("args") ? call["args"] : Json::object();

    char const* uri = webkit_web_view_get_uri(window.web_view());
    std::string_view address = uri ? uri : "";
    auto origin = address.starts_with("app://localhost/") ? PageOrigin::LocalPages : PageOrigin::Other;
    auto allowed = context().access.check(command, window.label(), origin);
    if (!allowed) {
        answer_now(false, Json(allowed.error_message()));
        return;
    }

    if (command.starts_with("plugin:")) {
        auto result = run_shell_operation(window, command, args);
        if (result)
            answer_now(true, std::move(result.value()));
        else
            answer_now(false, Json(result.error_message()));
        return;
    }

    // Application commands may answer later and from any thread; the reply goes back on the main
    // thread. A call that the router never answers is rejected when its responder goes away.
    webkit_script_message_reply_ref(reply);
    auto* self = this;
    auto responder = std::make_shared<Responder>([self, reply](bool ok, Json value) {
        self->run_on_main([self, reply, ok, value = std::move(value)]() mutable {
            if (!self->m_js)
                self->m_js = jsc_context_new();
            Json text { { "ok", ok }, { "value", std::move(value) } };
            auto* result
                = jsc_value_new_string(self->m_js, text.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
            webkit_script_message_reply_return_value(reply, result);
            g_object_unref(result);
            webkit_script_message_reply_unref(reply);
        });
    });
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
