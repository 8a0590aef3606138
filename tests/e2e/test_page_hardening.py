import base64
import hashlib
import json
import os
import re
import unittest

import harness

# Replaces the built-ins a bridge could use at call time and records everything they see, then
# makes calls through the bridge. Returns what was recorded and the calls' results.
HOSTILE_PAGE = r"""
const seen = [];
const note = v => { try { seen.push(typeof v === 'string' ? v : JSON_stringify(v)); } catch (e) { seen.push('?'); } };
const JSON_stringify = JSON.stringify, JSON_parse = JSON.parse;
const H = Headers.prototype, origSet = H.set, origAppend = H.append;
H.set = function (k, v) { note(k); note(v); return origSet.call(this, k, v); };
H.append = function (k, v) { note(k); note(v); return origAppend.call(this, k, v); };
const OrigMap = Map, OrigPromise = Promise, OrigString = String;
window.Map = function () { note('Map'); return new OrigMap(); };
window.Promise = function (ex) { note('Promise'); return new OrigPromise(ex); };
window.Promise.resolve = v => { note(v); return OrigPromise.resolve(v); };
window.Promise.reject = v => { note(v); return OrigPromise.reject(v); };
for (const k of ['all', 'race', 'allSettled', 'any']) window.Promise[k] = OrigPromise[k].bind(OrigPromise);
window.Promise.prototype = OrigPromise.prototype;
window.String = function (v) { note(v); return OrigString(v); };
window.JSON = {parse: t => { note(t); return JSON_parse(t); }, stringify: v => { const t = JSON_stringify(v); note(t); return t; }};
const origThen = OrigPromise.prototype.then;
OrigPromise.prototype.then = function (a, b) { note('then'); return origThen.call(this, a, b); };
const origApply = Reflect.apply;
Reflect.apply = function (f, t, a) { note(a); return origApply(f, t, a); };
const origCall = Function.prototype.call;
// Getters on Object.prototype for what fetch and the bridge might read of their own objects.
for (const name of ['headers', 'signal', 'window', 'duplex', 'priority', 'referrer', 'referrerPolicy', 'mode',
                    'credentials', 'cache', 'redirect', 'integrity', 'keepalive', 'method', 'body',
                    'X-Tobrel-Key', 'resolve', 'reject', 'ok', 'err', 'then']) {
  Object.defineProperty(Object.prototype, name, {configurable: true, get() {
    try { note(Object.keys(this)); for (const k of Object.keys(this)) note(this[k]);
          if (this.headers) note(this.headers); } catch (e) {}
    return undefined; }});
}
const b = window.__TOBREL_BRIDGE__;
const results = [];
try {
  results.push(await b.invoke('get_window_pin_support'));
  results.push(await b.invoke('plugin:app|version'));
  results.push(await b.invoke('list_boards', {}));
  try { await b.invoke('get_board', {}); results.push('resolved'); } catch (e) { results.push(e); }
  const got = [];
  await b.listen('forged-event', p => got.push(p));
  // Every string the page saw is tried as the key of a forged native event.
  for (const s of seen) if (typeof s === 'string') window.__TOBREL_DELIVER__(s, 'forged-event', '1');
  results.push(got.length);
} finally {
  for (const name of ['headers', 'signal', 'window', 'duplex', 'priority', 'referrer', 'referrerPolicy', 'mode',
                      'credentials', 'cache', 'redirect', 'integrity', 'keepalive', 'method', 'body',
                      'X-Tobrel-Key', 'resolve', 'reject', 'ok', 'err', 'then'])
    delete Object.prototype[name];
  H.set = origSet; H.append = origAppend; window.Map = OrigMap; window.Promise = OrigPromise;
  window.String = OrigString; window.JSON = {parse: JSON_parse, stringify: JSON_stringify};
  OrigPromise.prototype.then = origThen; Reflect.apply = origApply;
}
return {seen: seen.filter(s => typeof s === 'string'), results};
"""


class HostilePageTest(harness.SessionTestCase):
    """Page script acting against the bridge in the real application's window."""

    def test_replaced_built_ins_learn_no_key_and_calls_still_work(self):
        out = self.s.run_async(HOSTILE_PAGE)
        self.assertEqual(out["results"], [
            {"supported": True, "reason": None}, "0.8.11", [],
            "invalid args `boardId` for command `get_board`: command get_board missing required key boardId", 0])
        joined = "\n".join(out["seen"])
        self.assertNotIn("X-Tobrel-Key", joined)
        self.assertIsNone(re.search(r"\b[0-9a-f]{32}\b", joined), joined[:2000])


class LargeBodiesTest(harness.SessionTestCase):
    """Oversized bodies and deep plugin arguments against the shell (test host with the
    application's plugins); the host reports the UI thread's longest gap between 2 ms timer runs."""

    binary = harness.HOST_EXE

    def gap_of(self, body):
        """Runs `body` (async page script) between two gap readings; its result and the gap."""
        return self.s.run_async("""
            const b = window.__TOBREL_BRIDGE__;
            await b.invoke('ui_gap');
            const result = await (async () => {""" + body + """})();
            await new Promise(r => setTimeout(r, 50));
            return {result, gap: await b.invoke('ui_gap')};""")

    def scheme_gap(self, make):
        """The gap while the same bytes go to the application's own scheme, which reads no body."""
        return self.gap_of(make + """
            await fetch('tobrel://localhost/index.html', {method: 'POST', body});
            return null;""")["gap"]

    def test_a_256_mib_body_is_refused_before_it_is_read_whole(self):
        make = "const body = new Uint8Array(256 << 20);"
        out = self.gap_of(make + """
            try { await window.__TOBREL_BRIDGE__.invoke('echo_bytes', body); return 'read'; }
            catch (e) { return e; }""")
        self.assertEqual(out["result"], "The request body of command echo_bytes is larger than its limit of "
                                        f"{72 << 20} bytes")
        reference = self.scheme_gap(make)
        self.assertLess(out["gap"], 3 * reference + 100, (out["gap"], reference))
        # A body within the limit still arrives whole.
        self.assertEqual(self.s.run_async("""
            const r = await window.__TOBREL_BRIDGE__.invoke('echo_bytes', new Uint8Array(40 << 20));
            return r.size;"""), 40 << 20)

    def test_a_five_million_deep_plugin_argument_is_refused(self):
        # The page's JSON.stringify cannot nest that deep, so the text goes as it is.
        make = """
            const body = new TextEncoder().encode('{"level":3,"message":"x","keyValues":' +
                '['.repeat(5000000) + ']'.repeat(5000000) + '}');"""
        out = self.gap_of(make + """
            try { await window.__TOBREL_BRIDGE__.invoke('plugin:log|log', body); return 'logged'; }
            catch (e) { return e; }""")
        self.assertEqual(out["result"], "The request body of command plugin:log|log is larger than its limit of "
                                        f"{64 << 10} bytes")
        reference = self.scheme_gap(make)
        self.assertLess(out["gap"], 3 * reference + 100, (out["gap"], reference))
        # Within the size limit, the nesting limit of the JSON engine holds.
        r = self.s.run_async("""
            let v = [];
            for (let i = 0; i < 200; i++) v = [v];
            try { await window.__TOBREL_BRIDGE__.invoke('plugin:log|log', {level: 3, message: 'x', keyValues: v});
                  return 'logged'; }
            catch (e) { return e; }""")
        self.assertTrue(r.startswith("invalid args for command plugin:log|log: recursion limit exceeded"), r)


class PolicyHashTest(unittest.TestCase):
    """The policy's script hashes are those of the scripts the shell injects (shell test host)."""

    def test_policy_lists_the_hash_of_each_injected_script(self):
        display = harness.Display()
        scripts_out = os.path.join(harness.tempfile.gettempdir(), f"tobrel-e2e-scripts-{os.getpid()}.json")
        s = harness.Session(display, harness.HOST_EXE, {"TOBREL_E2E_SCRIPTS_OUT": scripts_out})
        try:
            with open(scripts_out) as f:
                scripts = json.load(f)
            policy = s.run_async("""
                const r = await fetch('tobrel://localhost/index.html');
                return r.headers.get('Content-Security-Policy');""")
            script_src = [d for d in policy.split("; ") if d.startswith("script-src ")][0].split(" ")[1:]
            hashes = [x for x in script_src if x.startswith("'sha256-")]
            expected = ["'sha256-" + base64.b64encode(hashlib.sha256(t.encode()).digest()).decode() + "'"
                        for t in scripts]
            self.assertEqual(hashes, expected)
            self.assertEqual(len(scripts), 1)
            self.assertIn("__TOBREL_BRIDGE__", scripts[0])
            # The page runs the bridge that was listed.
            self.assertTrue(s.execute("return typeof window.__TOBREL_BRIDGE__.invoke === 'function'"))
        finally:
            s.close()
            display.close()
            if os.path.exists(scripts_out):
                os.unlink(scripts_out)


if __name__ == "__main__":
    unittest.main()
