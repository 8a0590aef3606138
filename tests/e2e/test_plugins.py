import glob
import os
import time
import unittest

import harness

REFUSED = "not allowed. Command not found or not granted to this window"


class PluginsTest(unittest.TestCase):
    """The page's plugin calls through the real bridge and the permission table."""

    @classmethod
    def setUpClass(cls):
        cls.handlers = harness.UrlHandlers()
        cls.display = harness.Display()
        cls.s = harness.Session(cls.display, harness.APP_EXE, cls.handlers.env)
        cls.data = os.path.join(cls.s.env.vars["XDG_DATA_HOME"], "com.tobrel.desktop")

    @classmethod
    def tearDownClass(cls):
        cls.s.close()
        cls.display.close()
        cls.handlers.close()

    def test_granted_commands_run_and_the_rest_is_refused(self):
        s = self.s
        os.makedirs(self.data, exist_ok=True)
        with open(os.path.join(self.data, "note.txt"), "w") as f:
            f.write("inside")
        with open(os.path.join(s.env.root, "x"), "w") as f:
            f.write("outside")
        with open(os.path.join(s.env.root, ".bashrc"), "w") as f:
            f.write("secret")

        read = s.run_async("""
            const b = await window.__TOBREL_BRIDGE__.invoke('plugin:fs|read_file', {path: arguments[0], options: {}});
            return new TextDecoder().decode(new Uint8Array(b));""", os.path.join(self.data, "note.txt"))
        self.assertEqual(read, "inside")
        for path in [self.data + "/../x", os.path.join(s.env.root, ".bashrc")]:
            r = s.invoke("plugin:fs|read_file", {"path": path})
            self.assertIn("err", r)
            self.assertTrue(r["err"].startswith("forbidden path"), r)

        self.assertEqual(s.invoke("plugin:clipboard-manager|write_text", {"text": "from the page"}), {"ok": None})
        self.assertEqual(s.invoke("plugin:clipboard-manager|read_text"), {"ok": "from the page"})
        self.assertEqual(s.invoke("plugin:window|set_always_on_top", {"label": "main", "value": True}), {"ok": None})
        self.assertEqual(s.invoke("plugin:app|version"), {"ok": "0.8.11"})

        for name, args in [("plugin:clipboard-manager|write_html", {"html": "<b>x</b>"}),
                           ("plugin:window|set_size", {"value": {"width": 1, "height": 1}}),
                           ("plugin:fs|write_file", {"path": self.data + "/y"}),
                           ("plugin:nosuch|thing", {})]:
            r = s.invoke(name, args)
            self.assertIn("err", r, name)
            self.assertIn(REFUSED, r["err"])
        # Granted by the table but not built: refused the same way.
        r = s.invoke("plugin:menu|new", {})
        self.assertIn(REFUSED, r["err"])

        self.assertEqual(s.invoke("plugin:opener|open_url", {"url": "file:///etc/passwd"}),
                         {"err": "Not allowed to open url file:///etc/passwd"})
        # The address is parsed, not prefix-matched: a line break or a bidirectional override never
        # reaches the handler, and revealing answers for the data directory only, existing or not.
        self.assertEqual(s.invoke("plugin:opener|open_url", {"url": "https://example.org/\r\nfile:///etc/passwd"}),
                         {"err": "Not allowed to open url https://example.org/%0D%0Afile:///etc/passwd"})
        self.assertEqual(s.invoke("plugin:opener|open_url", {"url": "https://example.org/\u202etxt.exe"}),
                         {"err": "Not allowed to open url https://example.org/%E2%80%AEtxt.exe"})
        for path in [os.path.join(s.env.root, ".bashrc"), os.path.join(s.env.root, "nothing-here")]:
            self.assertEqual(s.invoke("plugin:opener|reveal_item_in_dir", {"path": path}),
                             {"err": "forbidden path: " + path})
        for url in ["mailto:someone@example.org", "https://example.org/help"]:
            self.assertEqual(s.invoke("plugin:opener|open_url", {"url": url}), {"ok": None}, url)
        got = self.handlers.wait_opened("mailto:", "https://")
        self.assertIn("mailto:someone@example.org", got)
        self.assertIn("https://example.org/help", got)
        self.assertNotIn("/etc/passwd", got)

    def test_log_records_land_in_the_log_file_under_webview(self):
        s = self.s
        self.assertEqual(s.invoke("plugin:log|log", {"level": 5, "message": "[Boards] Failed\nto save"}), {"ok": None})
        self.assertEqual(s.invoke("plugin:log|log", {"level": 4, "message": "[Updater] careful"}), {"ok": None})
        # A location that closes its bracket and a message with a line separator, C1 and
        # bidirectional characters stay one record with honest fields.
        self.assertEqual(s.invoke("plugin:log|log", {"level": 3, "location": "x.ts:1] [FORGED",
                                                     "message": "a\u2028[ERROR][app_lib] b\u0085\u202ec\u2029d"}),
                         {"ok": None})
        deadline = time.time() + 60
        lines = []
        while time.time() < deadline:
            lines = [l for p in glob.glob(os.path.join(self.data, "logs", "*")) for l in open(p, errors="replace")
                     if "[webview" in l]
            if len(lines) >= 3:
                break
            time.sleep(0.05)
        self.assertTrue(any(l.rstrip("\n").endswith("[ERROR][webview] [Boards] Failed to save") for l in lines), lines)
        self.assertTrue(any(l.rstrip("\n").endswith("[WARN][webview] [Updater] careful") for l in lines), lines)
        forged = [l for l in lines if "FORGED" in l]
        self.assertEqual(len(forged), 1, lines)
        self.assertTrue(forged[0].rstrip("\n").endswith("[INFO][webview:x.ts:1\\] [FORGED] a [ERROR][app_lib] b  c d"),
                        forged)
        # The log and the folders above it are the user's only.
        self.assertEqual(os.stat(os.path.join(self.data, "logs", "Tobrel.log")).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(os.path.join(self.data, "logs")).st_mode & 0o777, 0o700)
        self.assertEqual(os.stat(self.data).st_mode & 0o777, 0o700)

    def test_updater_without_configured_host_fails_plainly(self):
        self.assertEqual(self.s.invoke("plugin:updater|check"), {"err": "The updater has no endpoint configured."})


class _WsServer:
    """A websocket server on 127.0.0.1 that echoes one text frame and counts open connections."""

    def __init__(self):
        import socket
        import threading
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.open = 0
        self.headers = {}
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        import threading
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        import base64
        import hashlib
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        lines = data.split(b"\r\n\r\n")[0].decode().split("\r\n")[1:]
        headers = {l.split(":", 1)[0].strip().lower(): l.split(":", 1)[1].strip() for l in lines if ":" in l}
        accept = base64.b64encode(hashlib.sha1((headers["sec-websocket-key"] +
                                                "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        with self.lock:
            self.open += 1
            self.headers = headers
        try:
            while True:
                head = conn.recv(2)
                if len(head) < 2:
                    break
                opcode, length = head[0] & 0x0F, head[1] & 0x7F
                if length == 126:
                    length = int.from_bytes(conn.recv(2), "big")
                mask = conn.recv(4)
                payload = b""
                while len(payload) < length:
                    payload += conn.recv(length - len(payload))
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
                if opcode == 8:
                    break
                if opcode == 1 and len(payload) < 126:
                    conn.sendall(bytes([0x81, len(payload)]) + payload)
        finally:
            with self.lock:
                self.open -= 1
            conn.close()

    def close(self):
        self.sock.close()


class WebSocketPageTest(unittest.TestCase):
    """The page's websocket through the bridge: messages as events, only to the configured backend's
    realtime address, and a reload ends the connection."""

    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display()
        cls.server = _WsServer()
        # The backend address setting names the local server, so the page's policy admits it.
        cls.s = harness.Session(cls.display, harness.APP_EXE,
                                {"TOBREL_SUPABASE_URL": f"http://127.0.0.1:{cls.server.port}"})

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.s.close()
        cls.display.close()

    def test_message_round_trip_then_reload_closes(self):
        s = self.s
        url = f"ws://127.0.0.1:{self.server.port}/realtime/v1/websocket?apikey=k&vsn=1.0.0"
        got = s.run_async("""
            const bridge = window.__TOBREL_BRIDGE__;
            const seen = [];
            await bridge.listen('websocket-message', p => seen.push(p));
            const id = await bridge.invoke('plugin:websocket|connect', {url: arguments[0], headers: {apikey: 'k'}});
            await bridge.invoke('plugin:websocket|send', {id, message: {type: 'Text', data: 'ping'}});
            for (let i = 0; i < 200 && seen.length === 0; i++) await new Promise(r => setTimeout(r, 25));
            let refused = null;
            try { await bridge.invoke('plugin:websocket|connect', {url: arguments[1]}); }
            catch (e) { refused = String(e); }
            return {id, seen, refused};""", url, f"ws://127.0.0.1:{self.server.port}/other")
        self.assertEqual(got["seen"], [{"id": got["id"], "message": {"type": "Text", "data": "ping"}}])
        # Another path of the same server is not the realtime address.
        self.assertEqual(got["refused"], "websocket address not allowed")
        self.assertEqual(self.server.headers.get("apikey"), "k")
        self.assertEqual(self.server.open, 1)
        s.execute("location.reload()")
        deadline = time.time() + 60
        while time.time() < deadline and self.server.open != 0:
            time.sleep(0.05)
        self.assertEqual(self.server.open, 0)
