/*
 * Builds the script that gives a page a promise-based command channel, and the hash by which a
 * content policy can admit a script. In the page, invoke files one call record under two ids
 * before it sends, and settle removes both together, so a call settles at most once. For a reply
 * matched by token, whichever of the taker and the buffer comes first waits for the other. Events
 * enter through deliver, which checks the key before it touches the listeners. On the native side
 * js_string_literal quotes the key, bridge_script appends the call that runs the template, and
 * script_hash_source hashes the finished text.
 */
#include "shell/bridge_script.h"

#include <glib.h>

#include <cstdio>

namespace tobrel::shell {
namespace {

// window.__TOBREL_BRIDGE__.invoke(name, args | bytes, {headers}) -> Promise
// window.__TOBREL_BRIDGE__.listen(event, handler) -> Promise<unlisten>
// A request carries the name in the path, the key and two one-shot callback ids in headers; the
// reply names the callback it settles. A request the shell drops settles nothing.
// The page may replace any built-in after this script ran, so every built-in used later is taken
// now and called through the captured Reflect.apply; the key only ever goes into objects without
// a prototype that no page function receives (fetch reads inherited members of its init object).
// window.__TOBREL_BRIDGE__.pageZoom() -> the zoom WebKit gives the page for the display's text
// scaling (device pixels per CSS pixel beyond devicePixelRatio); the "page-zoom" event updates it.
constexpr std::string_view TEMPLATE = R"JS((function (KEY, ZOOM) {
  "use strict";
  if (window.__TOBREL_BRIDGE__ || location.protocol !== "tobrel:") return;
  const apply = Reflect.apply, create = Object.create, keys = Object.keys, freeze = Object.freeze;
  const define = Object.defineProperty, describe = Object.getOwnPropertyDescriptor;
  const PromiseC = Promise, then = Promise.prototype.then;
  const resolved = Promise.resolve, rejected = Promise.reject;
  const fetchRef = window.fetch.bind(window), encode = encodeURIComponent;
  const JSONparse = JSON.parse, JSONstringify = JSON.stringify;
  const lower = String.prototype.toLowerCase, startsWith = String.prototype.startsWith;
  const isView = ArrayBuffer.isView, bufferLength = describe(ArrayBuffer.prototype, "byteLength").get;
  const responseHeaders = describe(Response.prototype, "headers").get;
  const headerGet = Headers.prototype.get, readText = Response.prototype.text;
  const readBytes = Response.prototype.arrayBuffer;
  const Bytes = Uint8Array, setBytes = Uint8Array.prototype.set;
  const bytesBuffer = describe(Object.getPrototypeOf(Uint8Array.prototype), "buffer").get;
  const responseOk = describe(Response.prototype, "ok").get;
  const decoder = new TextDecoder(), decode = TextDecoder.prototype.decode;
  const logError = console.error;
  const pending = create(null);   // callback id -> call
  const listeners = create(null); // event -> (entry id -> handler)
  const arrived = create(null), awaiting = create(null); // shared replies: token -> buffer, -> taker
  let nextId = 1, zoom = ZOOM;
  function text(e) { try { return "" + (e && e.message || e); } catch (_) { return "error"; } }
  function isBytes(p) {
    if (isView(p)) return true;
    try { apply(bufferLength, p, []); return true; } catch (_) { return false; }
  }
  function invoke(cmd, payload, options) {
    return new PromiseC(function (resolve, reject) {
      if (typeof cmd !== "string") { reject("command name must be a string"); return; }
      const bytes = isBytes(payload);
      const headers = create(null);
      let body;
      const ok = nextId++, err = nextId++;
      try {
        const given = options && options.headers;
        if (given) {
          const names = keys(given);
          for (let i = 0; i < names.length; i++) {
            const n = "" + names[i], l = apply(lower, n, []);
            if (l === "content-type" || apply(startsWith, l, ["x-tobrel-"])) continue;
            headers[n] = "" + given[n];
          }
        }
        body = bytes ? payload : JSONstringify(payload === undefined ? {} : payload);
      } catch (e) { reject(text(e)); return; }
      headers["Content-Type"] = bytes ? "application/octet-stream" : "application/json";
      headers["X-Tobrel-Key"] = KEY;
      headers["X-Tobrel-Callback"] = "" + ok;
      headers["X-Tobrel-Error"] = "" + err;
      const init = create(null);
      init.method = "POST";
      init.body = body;
      init.headers = headers;
      const call = create(null);
      call.resolve = resolve; call.reject = reject; call.ok = ok; call.err = err;
      pending[ok] = call; pending[err] = call;
      let sent;
      try { sent = fetchRef("ipc://localhost/" + encode(cmd), init); }
      catch (e) { delete pending[ok]; delete pending[err]; reject(text(e)); return; }
      apply(then, sent, [function (r) {
        const h = apply(responseHeaders, r, []);
        const id = +apply(headerGet, h, ["X-Tobrel-Callback"]);
        const type = "" + (apply(headerGet, h, ["Content-Type"]) || "");
        const bytes = apply(startsWith, type, ["application/octet-stream"]);
        const parts = +(apply(headerGet, h, ["X-Tobrel-Parts"]) || 0);
        const token = apply(headerGet, h, ["X-Tobrel-Shared"]);
        const read = token ? readShared("" + token, bytes)
          : parts > 1 ? readParts(r, h, parts, bytes)
          : bytes ? apply(readBytes, r, [])
          : apply(then, apply(readText, r, []), [function (t) { return JSONparse(t); }]);
        apply(then, read, [function (value) { settle(call, id, value); },
                           function (e) { settle(call, err, "unreadable reply: " + text(e)); }]);
      }, function () { delete pending[ok]; delete pending[err]; }]);
    });
  }
  // A large reply comes in parts: the answer holds the first, the rest are asked for by their
  // token a few at a time and laid into one buffer of the whole length.
  function readParts(first, h, parts, bytes) {
    const token = "" + apply(headerGet, h, ["X-Tobrel-Part-Token"]);
    const size = +apply(headerGet, h, ["X-Tobrel-Part-Size"]);
    const out = new Bytes(+apply(headerGet, h, ["X-Tobrel-Length"]));
    return new PromiseC(function (resolve, reject) {
      let next = 1, left = parts, failed = false;
      function place(index, buffer) {
        if (failed) return;
        apply(setBytes, out, [new Bytes(buffer), index * size]);
        if (--left > 0) { ask(); return; }
        if (bytes) { resolve(apply(bytesBuffer, out, [])); return; }
        try { resolve(JSONparse(apply(decode, decoder, [out]))); } catch (e) { reject(e); }
      }
      function fail(e) { if (!failed) { failed = true; reject(e); } }
      function ask() {
        if (next >= parts || failed) return;
        const index = next++;
        const headers = create(null);
        headers["X-Tobrel-Key"] = KEY;
        headers["X-Tobrel-Part-Token"] = token;
        headers["X-Tobrel-Part"] = "" + index;
        const init = create(null);
        init.method = "POST";
        init.headers = headers;
        let sent;
        // The shell's reserved name for a reply's parts.
        try { sent = fetchRef("ipc://localhost/__reply_part", init); } catch (e) { fail(e); return; }
        apply(then, sent, [function (r) {
          if (!apply(responseOk, r, [])) { fail("reply part " + index + " missing"); return; }
          apply(then, apply(readBytes, r, []), [function (b) { place(index, b); }, fail]);
        }, fail]);
      }
      for (let i = 0; i < 3; i++) ask();
      apply(then, apply(readBytes, first, []), [function (b) { place(0, b); }, fail]);
    });
  }
  // A large reply arrives as a buffer over a memory file the shell handed to this page's
  // process, under the token its answer names; the two may come in either order.
  function readShared(token, bytes) {
    return new PromiseC(function (resolve, reject) {
      function take(buffer) {
        if (buffer === null) { reject("reply not mapped"); return; }
        if (bytes) { resolve(buffer); return; }
        try { resolve(JSONparse(apply(decode, decoder, [new Bytes(buffer)]))); } catch (e) { reject(e); }
      }
      if (token in arrived) { const b = arrived[token]; delete arrived[token]; take(b); }
      else awaiting[token] = take;
    });
  }
  function deliverShared(token, buffer) {
    if (typeof token !== "string") return;
    let ok = buffer === null;
    if (!ok) { try { apply(bufferLength, buffer, []); ok = true; } catch (_) {} }
    if (!ok) return;
    const take = awaiting[token];
    if (take) { delete awaiting[token]; take(buffer); } else arrived[token] = buffer;
  }
  function settle(call, id, value) {
    if (pending[id] !== call) return;
    delete pending[call.ok]; delete pending[call.err];
    if (id === call.ok) call.resolve(value); else call.reject(value);
  }
  function listen(event, handler) {
    if (typeof event !== "string" || typeof handler !== "function")
      return apply(rejected, PromiseC, ["listen needs an event name and a handler"]);
    let set = listeners[event];
    if (!set) { set = create(null); listeners[event] = set; }
    const id = nextId++;
    set[id] = handler;
    return apply(resolved, PromiseC, [function unlisten() { delete set[id]; }]);
  }
  function deliver(key, event, payloadText) {
    if (key !== KEY || typeof event !== "string") return;
    if (event === "page-zoom") {
      try { const z = JSONparse(payloadText).zoom; if (typeof z === "number" && z > 0 && z < 100) zoom = z; } catch (_) {}
    }
    const set = listeners[event];
    if (!set) return;
    const ids = keys(set);
    if (ids.length === 0) return;
    const payload = JSONparse(payloadText);
    for (let i = 0; i < ids.length; i++) {
      const handler = set[ids[i]];
      if (!handler) continue;
      try { handler(payload); } catch (e) { try { apply(logError, console, [e]); } catch (_) {} }
    }
  }
  function fixed(value) {
    const d = create(null);
    d.value = value; d.writable = false; d.configurable = false; d.enumerable = false;
    return d;
  }
  const api = create(null);
  api.invoke = invoke; api.listen = listen;
  api.pageZoom = function pageZoom() { return zoom; };
  define(window, "__TOBREL_BRIDGE__", fixed(freeze(api)));
  define(window, "__TOBREL_DELIVER__", fixed(deliver));
  define(window, "__TOBREL_SHARED__", fixed(deliverShared));
}))JS";

} // namespace

// Goes over the bytes once and escapes those that could end the literal, start an escape or break
// the line. The outer quotes are part of the result, so empty text gives `""`. Bytes from 0x80 up
// are copied without a check, so the text must already be UTF-8 for the script around it to stay
// so.
std::string js_string_literal(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where plain char is signed, a byte such as 0xE2 would be negative: it would pass the `c
        // < 0x20` test, and the shift would index before the start of `hex`.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        // A lone backslash would join with the character after it; at the end of the text it would
        // swallow the closing quote.
        case '\\':
            out += "\\\\";
            break;
        // A raw line feed or carriage return may not stand in a JavaScript string literal. Without
        // these two cases the default branch would still catch them, as `\x0a` and `\x0d`.
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        // With no raw `<` in the literal, text such as `</script>` or `<!--` cannot affect an HTML
        // parser when the literal stands in an inline script element.
        case '<':
            out += "\\x3c";
            break;
        default:
            // `\x` reads exactly two hex digits, so a digit that follows in the text is not drawn
            // into the escape.
            if (c < 0x20 || c == 0x7f) {
                static const char* hex = "0123456789abcdef";
                out += "\\x";
                // High half first: 0x1f gives 1 and 15, so `\x1f`; 0x05 keeps its leading zero as
                // `\x05`.
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                        static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                // E2 80 A8 and E2 80 A9 are the UTF-8 forms of the two separators, which
                // JavaScript before ES2019 takes for line ends inside a string literal.
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                // The loop's own ++i adds the third step; skipping less would copy a continuation
                // byte after the escape and leave invalid UTF-8.
                i += 2;
            } else {
                // Also takes an E2 that begins some other character: the euro sign, E2 82 AC,
                // passes through in three turns of the loop.
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out + "\"";
}

// The key is written into the text, so a different key gives a different script, which needs its
// own hash. Running the result again in the same window does nothing, as the template returns when
// the bridge is already there.
std::string bridge_script(std::string_view key, double page_zoom) {
    // Written as a negated range so that NaN, for which both comparisons are false, also falls
    // back to 1, as do 0, 100 and infinity. The template's deliver uses the same open range for
    // later zoom values.
    if (!(page_zoom > 0 && page_zoom < 100))
        page_zoom = 1;
    char zoom[32];
    std::snprintf(zoom, sizeof zoom, "%.6g", page_zoom);
    // TEMPLATE is a function expression in parentheses, so the argument list makes it run at once:
    // with key `ab` and zoom 2 the text ends in `("ab", 2);`.
    return std::string(TEMPLATE) + "(" + js_string_literal(key) + ", " + zoom + ");";
}

// The hash covers the exact bytes, so the script must be run just as it is passed here; even an
// added newline would give another value.
std::string script_hash_source(std::string_view script) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    // The explicit length lets the view lack a terminating NUL or hold one inside; -1 would make
    // GLib look for the terminator.
    g_checksum_update(sum, reinterpret_cast<const guchar*>(script.data()),
                      static_cast<gssize>(script.size()));
    guint8 digest[32];
    // Goes in as the room in `digest` and comes back as the number of bytes written, 32 for
    // SHA-256.
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    // GLib allocates this text and the caller owns it, so it is copied into `out` before g_free.
    // The 32 bytes encode to 44 characters, which makes the whole source 8 + 44 + 1 = 53
    // characters long.
    gchar* b64 = g_base64_encode(digest, len);
    std::string out = "'sha256-" + std::string(b64) + "'";
    g_free(b64);
    return out;
}

} // namespace tobrel::shell
