#include "shell/bridge_script.h"

#include <glib.h>

namespace tobrel::shell {
namespace {

// window.__TOBREL_BRIDGE__.invoke(name, args | bytes, {headers}) -> Promise
// window.__TOBREL_BRIDGE__.listen(event, handler) -> Promise<unlisten>
// A request carries the name in the path, the key and two one-shot callback ids in headers; the
// reply names the callback it settles. A request the shell drops settles nothing.
constexpr std::string_view TEMPLATE = R"JS((function (KEY) {
  "use strict";
  if (window.__TOBREL_BRIDGE__ || location.protocol !== "tobrel:") return;
  const pending = new Map();
  const listeners = new Map();
  const fetchRef = window.fetch.bind(window);
  const JSONparse = JSON.parse, JSONstringify = JSON.stringify;
  let nextId = 1;
  function isBytes(p) { return p instanceof ArrayBuffer || ArrayBuffer.isView(p); }
  function invoke(cmd, payload, options) {
    return new Promise(function (resolve, reject) {
      if (typeof cmd !== "string") { reject("command name must be a string"); return; }
      const bytes = isBytes(payload);
      let body, headers;
      const ok = nextId++, err = nextId++;
      try {
        headers = options && options.headers ? new Headers(options.headers) : new Headers();
        body = bytes ? payload : JSONstringify(payload === undefined ? {} : payload);
        headers.set("Content-Type", bytes ? "application/octet-stream" : "application/json");
        headers.set("X-Tobrel-Key", KEY);
        headers.set("X-Tobrel-Callback", String(ok));
        headers.set("X-Tobrel-Error", String(err));
      } catch (e) { reject(String(e && e.message || e)); return; }
      const call = { resolve: resolve, reject: reject, ok: ok, err: err };
      pending.set(ok, call); pending.set(err, call);
      fetchRef("ipc://localhost/" + encodeURIComponent(cmd), { method: "POST", body: body, headers: headers })
        .then(function (r) {
          const id = Number(r.headers.get("X-Tobrel-Callback"));
          const type = r.headers.get("Content-Type") || "";
          const read = type.indexOf("application/octet-stream") === 0 ? r.arrayBuffer()
            : r.text().then(function (t) { return JSONparse(t); });
          return read.then(function (value) { settle(call, id, value); },
                           function (e) { settle(call, err, "unreadable reply: " + String(e && e.message || e)); });
        }, function () { pending.delete(ok); pending.delete(err); });
    });
  }
  function settle(call, id, value) {
    if (pending.get(id) !== call) return;
    pending.delete(call.ok); pending.delete(call.err);
    if (id === call.ok) call.resolve(value); else call.reject(value);
  }
  function listen(event, handler) {
    if (typeof event !== "string" || typeof handler !== "function")
      return Promise.reject("listen needs an event name and a handler");
    let set = listeners.get(event);
    if (!set) { set = new Set(); listeners.set(event, set); }
    const entry = { handler: handler };
    set.add(entry);
    return Promise.resolve(function unlisten() { set.delete(entry); });
  }
  function deliver(key, event, text) {
    if (key !== KEY) return;
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    const payload = JSONparse(text);
    for (const entry of Array.from(set)) {
      try { entry.handler(payload); } catch (e) { console.error(e); }
    }
  }
  const fixed = { value: undefined, writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, "__TOBREL_BRIDGE__",
    Object.assign({}, fixed, { value: Object.freeze({ invoke: invoke, listen: listen }) }));
  Object.defineProperty(window, "__TOBREL_DELIVER__", Object.assign({}, fixed, { value: deliver }));
}))JS";

} // namespace

std::string_view bridge_script_template() { return TEMPLATE; }

std::string js_string_literal(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '<': out += "\\x3c"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                static const char* hex = "0123456789abcdef";
                out += "\\x";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                        static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                i += 2;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out + "\"";
}

std::string bridge_script(std::string_view key) {
    return std::string(TEMPLATE) + "(" + js_string_literal(key) + ");";
}

std::string script_hash_source(std::string_view script) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(script.data()), static_cast<gssize>(script.size()));
    guint8 digest[32];
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, len);
    std::string out = "'sha256-" + std::string(b64) + "'";
    g_free(b64);
    return out;
}

} // namespace tobrel::shell
