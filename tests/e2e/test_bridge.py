import re
import time
import unittest

import harness


class BridgeTest(harness.SessionTestCase):
    """The real executable's page and command bridge, driven through WebKitWebDriver."""

    def test_page_loads_under_the_policy(self):
        s = self.s
        self.assertEqual(s.execute("return document.title"), "Tobrel")
        self.assertEqual(s.execute("return location.href"), "tobrel://localhost/index.html")
        s.wait_for("return document.querySelector('#root').children.length > 0")  # the bundle ran
        out = s.run_async("""
            const seen = [];
            document.addEventListener('securitypolicyviolation', e => seen.push(e.violatedDirective));
            const el = document.createElement('script');
            el.textContent = 'window.__inlineRan = true';
            document.head.appendChild(el);
            let evalBlocked = false;
            try { eval('1'); } catch (e) { evalBlocked = true; }
            await new Promise(r => setTimeout(r, 200));
            const r = await fetch('/index.html');
            return {ran: window.__inlineRan === true, seen, evalBlocked,
                    csp: r.headers.get('Content-Security-Policy'), type: r.headers.get('Content-Type')};
        """)
        self.assertFalse(out["ran"])
        self.assertTrue(any(d.startswith("script-src") for d in out["seen"]), out["seen"])
        self.assertTrue(out["evalBlocked"])
        self.assertRegex(out["csp"], r"^default-src 'self'; script-src 'self' 'wasm-unsafe-eval'( 'sha256-[A-Za-z0-9+/]{43}=')+; ")
        self.assertTrue(out["csp"].endswith("frame-ancestors 'none'"))
        self.assertTrue(out["type"].startswith("text/html"))

    def test_window_pin_support_outside_wayland(self):
        self.assertEqual(self.s.invoke("get_window_pin_support"), {"ok": {"supported": True, "reason": None}})

    def test_unknown_names_are_not_found_as_sent(self):
        for name in ["get_Board", "get_board ", "get-board", "x" * 40]:
            self.assertEqual(self.s.invoke(name), {"err": f"Command {name} not found"})

    def test_argument_failures_use_the_exact_texts(self):
        cases = [
            ({}, "invalid args `active` for command `set_back_button_active`: "
                 "command set_back_button_active missing required key active"),
            ({"active": "yes"}, "invalid args `active` for command `set_back_button_active`: "
                                "invalid type: string \"yes\", expected a boolean"),
        ]
        for args, text in cases:
            self.assertEqual(self.s.invoke("set_back_button_active", args), {"err": text})
        self.assertEqual(self.s.invoke("set_back_button_active", {"active": False}), {"ok": None})

    def test_deeply_nested_arguments_are_refused_not_followed(self):
        out = self.s.run_async("""
            let deep = [];
            for (let i = 0; i < 5000; i++) deep = [deep];
            try { return {ok: await window.__TOBREL_BRIDGE__.invoke('set_back_button_active', {active: deep})}; }
            catch (e) { return {err: String(e)}; }
        """)
        self.assertIn("err", out)
        self.assertTrue(out["err"].startswith("invalid args `active` for command `set_back_button_active`"), out)

    def test_forged_request_resolves_nothing_and_logs_one_line_without_the_key(self):
        forged = "0123456789abcdef0123456789abcdef"
        out = self.s.run_async("""
            try {
                await fetch('ipc://localhost/get_window_pin_support', {method: 'POST', body: '{}',
                    headers: {'Content-Type': 'application/json', 'X-Tobrel-Key': arguments[0],
                              'X-Tobrel-Callback': '1', 'X-Tobrel-Error': '2'}});
                return 'answered';
            } catch (e) { return 'dropped'; }
        """, forged)
        self.assertEqual(out, "dropped")
        time.sleep(0.3)
        lines = [l for l in self.s.output().splitlines() if "IPC request refused" in l]
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("invalid key", lines[0])
        self.assertIn("get_window_pin_support", lines[0])
        self.assertNotIn(forged, lines[0])
        self.assertIsNone(re.search(r"[0-9a-f]{32}", lines[0]))

    def test_navigation_away_from_the_application_is_refused(self):
        s = self.s
        s.execute("location.href = 'https://127.0.0.1:9/elsewhere'; return null")
        time.sleep(0.5)
        self.assertEqual(s.execute("return location.href"), "tobrel://localhost/index.html")
        self.assertTrue(s.execute("return !!window.__TOBREL_BRIDGE__"))


class AutomationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def test_automation_is_off_unless_asked_for(self):
        for value in [None, "true"]:  # unset, or anything but "1"
            with self.assertRaises(Exception):
                harness.Session(self.display, harness.APP_EXE, automation=value, session_timeout=6, attempts=1)


class WaylandSessionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def test_window_pin_support_under_wayland(self):
        s = harness.Session(self.display, harness.APP_EXE, {"XDG_SESSION_TYPE": " Wayland "})
        try:
            self.assertEqual(s.invoke("get_window_pin_support"), {"ok": {"supported": False, "reason": "wayland"}})
        finally:
            s.close()


if __name__ == "__main__":
    unittest.main()
