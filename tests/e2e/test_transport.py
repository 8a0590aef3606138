import base64
import hashlib
import os
import tempfile
import time
import unittest

import harness


def web_process(root):
    """The web process of the run whose home is `root`."""
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"HOME={root}".encode() in f.read().split(b"\0"):
                    return int(pid)
        except (OSError, ValueError):
            continue
    return None


def read_chars(pid):
    """What process `pid` has read through read calls so far (not what reached it as messages)."""
    with open(f"/proc/{pid}/io") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("rchar:"))


def large_replies_arrive_whole(test, s):
    # From 1 MiB the page's process reads a reply from a descriptor; without the shell's module
    # there, past 4 MiB it goes in parts, whose ends fall inside multi-byte characters.
    out = s.run_async("""
        const b = window.__TOBREL_BRIDGE__, size = arguments[0];
        const r = await b.invoke('make_bytes', {size});
        const v = new Uint8Array(r);
        let bytesOk = r instanceof ArrayBuffer && v.length === size;
        for (let i = 0; bytesOk && i < v.length; i++) if (v[i] !== ((i * 7 + 3) & 255)) bytesOk = false;
        const text = 'a\u00e4\u20ac\ud83d\ude00'.repeat(1000000);
        const echoed = await b.invoke('echo', {text, n: 1});
        const again = await b.invoke('make_bytes', {size: 5});
        return {bytesOk, length: v.length, textOk: echoed.text === text, textBytes: new TextEncoder().encode(text).length,
                n: echoed.n, small: new Uint8Array(again).length};
    """, 9 * 1024 * 1024 + 5)
    test.assertEqual(out["length"], 9 * 1024 * 1024 + 5)
    test.assertTrue(out["bytesOk"])
    test.assertGreater(out["textBytes"], 2 * 4 * 1024 * 1024)
    test.assertTrue(out["textOk"])
    test.assertEqual((out["n"], out["small"]), (1, 5))


class TransportTest(unittest.TestCase):
    """The bridge's transport with the shell's own scheme, bridge and runtime, and a dispatcher of
    test commands (host.cpp)."""

    prefix = None  # a command prefix for the driver (and so the application), e.g. taskset

    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display()
        cls.s = harness.Session(cls.display, harness.HOST_EXE, prefix=cls.prefix)

    @classmethod
    def tearDownClass(cls):
        cls.s.close()
        cls.display.close()

    def test_raw_body_of_8_mib_arrives_intact_with_its_headers(self):
        size = 8 * 1024 * 1024
        path = base64.b64encode("/tmp/ä b.png".encode()).decode()
        out = self.s.run_async("""
            const bytes = new Uint8Array(arguments[0]);
            for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 31 + (i >> 13)) & 255;
            const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
            const hex = Array.from(digest, b => b.toString(16).padStart(2, '0')).join('');
            const reply = await window.__TOBREL_BRIDGE__.invoke('echo_bytes', bytes,
                {headers: {'x-image-id': 'img-1', 'X-Export-Path': arguments[1]}});
            return {hex, reply};
        """, size, path)
        self.assertEqual(out["reply"]["sha256"], out["hex"])
        self.assertEqual(out["reply"]["size"], size)
        self.assertFalse(out["reply"]["isJson"])
        self.assertEqual(out["reply"]["headers"], {"x-image-id": "img-1", "x-export-path": path})

    def test_byte_reply_arrives_as_an_array_buffer(self):
        size = 1 << 20
        out = self.s.run_async("""
            const r = await window.__TOBREL_BRIDGE__.invoke('make_bytes', {size: arguments[0]});
            const v = new Uint8Array(r);
            let ok = true;
            for (let i = 0; i < v.length; i++) if (v[i] !== ((i * 7 + 3) & 255)) { ok = false; break; }
            return {isBuffer: r instanceof ArrayBuffer, length: r.byteLength, ok};
        """, size)
        self.assertEqual(out, {"isBuffer": True, "length": size, "ok": True})

    def test_replies_larger_than_a_part_arrive_whole(self):
        large_replies_arrive_whole(self, self.s)

    def test_large_replies_are_read_by_the_page_process_from_a_descriptor_into_a_writable_buffer(self):
        # From 1 MiB the page's process reads a reply from a descriptor the shell hands it (its own
        # reads count in /proc/<pid>/io); below, and in parts, the bytes come as messages.
        pid = web_process(self.s.env.root)
        self.assertIsNotNone(pid)
        sizes = [(1 << 20) - 1, 1 << 20, 9 * 1024 * 1024 + 5]
        before = read_chars(pid)
        out = self.s.run_async("""
            const b = window.__TOBREL_BRIDGE__, sizes = arguments[0], out = [];
            for (const size of sizes) {
              const r = await b.invoke('make_bytes', {size});
              const v = new Uint8Array(r);
              let ok = r instanceof ArrayBuffer && v.length === size;
              for (let i = 0; ok && i < v.length; i++) if (v[i] !== ((i * 7 + 3) & 255)) ok = false;
              v[0] = 99; v[size - 1] = 98;
              out.push({size, ok, written: v[0] === 99 && v[size - 1] === 98});
            }
            const json = await b.invoke('echo', {text: 'x'.repeat(1 << 21), n: 2});
            out.push({json: json.text.length === (1 << 21) && json.n === 2});
            return out;
        """, sizes)
        read = read_chars(pid) - before
        self.assertEqual(out, [{"size": size, "ok": True, "written": True} for size in sizes] + [{"json": True}])
        self.assertGreaterEqual(read, sizes[1] + sizes[2] + (1 << 21))

    def test_a_quick_command_is_not_held_back_by_slow_ones(self):
        out = self.s.run_async("""
            const b = window.__TOBREL_BRIDGE__, order = [];
            const slow = [];
            for (let i = 0; i < 6; i++) slow.push(b.invoke('sleep_ms', {ms: 1500}).then(v => order.push(v)));
            const t0 = performance.now();
            await b.invoke('now').then(v => order.push(v));
            const quick = performance.now() - t0;
            await Promise.all(slow);
            return {order, quick};
        """)
        self.assertEqual(out["order"][0], "fast")
        self.assertEqual(out["order"].count("slow"), 6)
        self.assertLess(out["quick"], 1000)

    def test_a_thousand_concurrent_invokes_are_each_answered_once(self):
        out = self.s.run_async("""
            const b = window.__TOBREL_BRIDGE__;
            let settled = 0;
            const all = [];
            for (let i = 0; i < 1000; i++)
                all.push(b.invoke('echo', {i, s: 'x'.repeat(i % 50)}).then(v => { settled++; return v.i === i; },
                                                                      e => { settled++; return false; }));
            const results = await Promise.all(all);
            await new Promise(r => setTimeout(r, 100));
            return {settled, good: results.filter(x => x).length};
        """)
        self.assertEqual(out, {"settled": 1000, "good": 1000})

    def test_events_reach_listeners_until_they_unlisten(self):
        payload = {"text": "line\u2028sep</script>\"'\\", "n": [1, 2.5, None]}
        out = self.s.run_async("""
            const b = window.__TOBREL_BRIDGE__, got = [];
            const unlisten = await b.listen('test-event', p => got.push(p));
            await b.invoke('emit', {event: 'test-event', payload: arguments[0]});
            await b.invoke('emit', {event: 'other-event', payload: 1});
            await new Promise(r => setTimeout(r, 100));
            unlisten();
            await b.invoke('emit', {event: 'test-event', payload: 2});
            await new Promise(r => setTimeout(r, 100));
            return got;
        """, payload)
        self.assertEqual(out, [payload])

    def test_events_sent_while_the_page_is_busy_arrive_in_order_and_before_the_reply_after_them(self):
        # The command emits them all on the UI thread before it replies; the first keeps the page
        # busy, so the others wait in the shell and go together.
        out = self.s.run_async("""
            const b = window.__TOBREL_BRIDGE__, got = [];
            await b.listen('burst', p => {
              if (got.length === 0) { const t = performance.now(); while (performance.now() - t < 100) {} }
              got.push(p);
            });
            const raw = [];
            for (let i = 0; i < 600; i++) raw.push(i === 300 ? '{"not json' : i === 301 ? [34, 255, 34] : JSON.stringify({i}));
            await b.invoke('emit', {event: 'burst', raw});
            const atReply = got.length;
            await new Promise(r => setTimeout(r, 300));
            return {atReply, got: got.map(p => p.i)};
        """)
        expected = [i for i in range(600) if i not in (300, 301)]
        self.assertEqual(out["got"], expected)
        self.assertEqual(out["atReply"], len(expected))

    def test_a_body_that_throws_still_answers_one_failure(self):
        self.assertEqual(self.s.invoke("throw"), {"err": "command throw ended without an answer"})

    def test_a_reply_after_the_page_reloaded_is_harmless(self):
        s = self.s
        s.execute("window.__TOBREL_BRIDGE__.invoke('sleep_ms', {ms: 400}); location.reload(); return null")
        s.wait_for("return document.readyState === 'complete' && !!window.__TOBREL_BRIDGE__")
        time.sleep(0.6)  # the old page's reply has been sent by now
        self.assertEqual(s.invoke("now"), {"ok": "fast"})

    def test_page_cannot_deliver_events_without_the_key(self):
        out = self.s.run_async("""
            const got = [];
            await window.__TOBREL_BRIDGE__.listen('test-event', p => got.push(p));
            window.__TOBREL_DELIVER__('guess', 'test-event', '1');
            return got.length;
        """)
        self.assertEqual(out, 0)


class TransportOnTwoCoresTest(TransportTest):
    """The same with the driver and the application limited to two processors, so the runtime's
    pools are sized for a 2-core machine."""
    prefix = ["taskset", "-c", "0,1"]


if __name__ == "__main__":
    unittest.main()


class PartsWithoutPageModuleTest(unittest.TestCase):
    """A web process without the shell's module (none in the directory named) gets large replies
    in parts, as response bodies."""

    def test_replies_larger_than_a_part_arrive_whole_in_parts(self):
        with tempfile.TemporaryDirectory() as empty:
            display = harness.Display()
            try:
                s = harness.Session(display, harness.HOST_EXE, extra_env={"TOBREL_WEB_PROCESS_DIR": empty})
                try:
                    pid = web_process(s.env.root)
                    before = read_chars(pid)
                    large_replies_arrive_whole(self, s)
                    self.assertLess(read_chars(pid) - before, 9 * 1024 * 1024)
                finally:
                    s.close()
            finally:
                display.close()
