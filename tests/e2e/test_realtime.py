"""Realtime in real windows on the stand-in. Alice's devices A and B have one board open and Bob
(an edit share) the same board: an edit pushed by A reaches B through one targeted pull, with no
periodic pull; the footer's pill through sockets the stand-in drops; a minimised window leaves its
channels and joins them again; presence, cursor and selection from real pointer input; a removed
share stops Bob's notices; Carol, without access, cannot join. The windows start once for the
file; the cases run in order on them."""
import hashlib
import json
import os
import sys
import time
import unittest

import collab
import harness
import standin

SHOTS = os.environ.get("TOBREL_E2E_SHOTS")
EL = collab.EL


def note(id_, x, y, content):
    return {"id": id_, "type": "note", "x": x, "y": y, "width": 200, "height": 150, "rotation": 0, "zIndex": 1,
            "title": "", "content": content}


def figure(text):
    """A measured figure for the notes (the cases assert arrival, not speed)."""
    sys.stderr.write(f"[realtime figure] {text}\n")


USER_COLORS = ["#ef4444", "#f97316", "#eab308", "#22c55e", "#06b6d4", "#3b82f6", "#a855f7", "#ec4899"]


def user_color(user_id):
    """The page's colour of a user, as the computed style gives it: FNV-1a of the id (ids are
    ASCII, so each character is one of the page's string units)."""
    h = 2166136261
    for ch in user_id:
        h = ((h ^ ord(ch)) * 16777619) & 0xFFFFFFFF
    c = USER_COLORS[h % len(USER_COLORS)]
    return f"rgb({int(c[1:3], 16)}, {int(c[3:5], 16)}, {int(c[5:7], 16)})"


class Device(collab.Window):
    """A window signed in through its sign-in dialog, with its open board and footer pill."""

    def js(self, body, *args):
        return self.s.run_async(body, *args)

    def editing(self, name, *args):
        return self.s.run_async("return await window.__TOBREL_TEST__.editing[arguments[0]](...arguments[1]);", name, list(args))

    def listed(self, cloud_id):
        for b in self.s.invoke("list_boards")["ok"]:
            if (b.get("cloudId") or b["id"]) == cloud_id:
                return b
        return None

    def open_board(self, board_id):
        self.reload_list()
        assert self.editing("boards", "loadBoardData", board_id)

    def add(self, *elements):
        self.js("for (const e of arguments[0]) await window.__TOBREL_TEST__.act('board', 'addElement', e);", list(elements))

    def has(self, id_):
        return self.s.execute("return window.__TOBREL_TEST__.editing.elements().some(e => e.id === arguments[0])", id_)

    def wait_has(self, id_, timeout=60):
        self.s.wait_for(f"return window.__TOBREL_TEST__.editing.elements().some(e => e.id === {json.dumps(id_)})", timeout)

    def pill(self):
        return self.s.execute("const p = document.querySelector('[data-testid=realtime-pill]');"
                              "return p && {status: p.dataset.status, label: p.textContent};")

    def wait_pill(self, status, timeout=90):
        self.s.wait_for("const p = document.querySelector('[data-testid=realtime-pill]');"
                        f"return !!p && p.dataset.status === {status!r};", timeout)
        return self.pill()

    def fp(self):
        """The fingerprint the stand-in's logs give this window's current access token."""
        return hashlib.sha256(self.s.invoke("get_access_token")["ok"].encode()).hexdigest()[:12]

    def avatars(self):
        return self.s.execute("return Array.from(document.querySelectorAll('[data-testid=presence-avatar]'))"
                              ".map(a => ({user: a.dataset.userId, name: a.getAttribute('aria-label'), color: a.style.backgroundColor}))")

    def record_notices(self):
        """Keeps the page time and topic of every row notice that reaches this window's socket."""
        self.s.execute("""
            window.__notices = [];
            window.__TOBREL_BRIDGE__.listen('websocket-message', (p) => {
              const m = p && p.message;
              if (!m || m.type !== 'Text' || !m.data.includes('postgres_changes')) return;
              try { const f = JSON.parse(m.data); if (f.event === 'postgres_changes') window.__notices.push([Date.now(), f.topic]); } catch (e) {}
            });""")

    def hand_overs(self):
        """How many times the debounced subscriptions can have handed notices on: one per topic for
        every run of notices less than 250 ms apart (counted from 200 ms, so a close call adds one)."""
        runs, last = 0, {}
        for at, topic in sorted(self.s.execute("return window.__notices")):
            if topic not in last or at - last[topic] >= 200:
                runs += 1
            last[topic] = at
        return runs, len(self.s.execute("return window.__notices"))

    def viewport(self):
        return self.s.execute("return window.__TOBREL_TEST__.editing.viewport()")

    def canvas(self):
        return self.s.find_by_test_id("board-canvas")

    def board_point_of(self, css, user_id):
        """The board point of the top-left corner of a remote overlay (cursor or selection box)."""
        return self.s.execute(
            "const el = Array.from(document.querySelectorAll(arguments[0])).find(e => e.dataset.userId === arguments[1]);"
            "if (!el) return null;"
            "const c = document.querySelector('[data-testid=board-canvas]').getBoundingClientRect();"
            "const r = el.getBoundingClientRect(); const v = window.__TOBREL_TEST__.editing.viewport();"
            "return {x: (r.left - c.left - c.width / 2) / v.zoom + v.panX, y: (r.top - c.top - c.height / 2) / v.zoom + v.panY,"
            " width: r.width / v.zoom, height: r.height / v.zoom};", css, user_id)


class RawSocket:
    """A client of the channel service that is not the application: wire version 1.0.0 over a
    plain socket, as another program with a user's token could speak it."""

    def __init__(self, api_url, anon_key):
        import base64
        import socket
        from urllib.parse import urlparse
        u = urlparse(api_url)
        self.sock = socket.create_connection((u.hostname, u.port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /realtime/v1/websocket?apikey={anon_key}&vsn=1.0.0 HTTP/1.1\r\nHost: {u.hostname}:{u.port}\r\n"
                           f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        assert head.startswith(b"HTTP/1.1 101"), head
        self.ref = 0

    def push(self, topic, event, payload, join_ref="1"):
        self.ref += 1
        data = json.dumps({"join_ref": join_ref, "ref": str(self.ref), "topic": topic, "event": event, "payload": payload}).encode()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + n.to_bytes(2, "big"))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))
        return str(self.ref)

    def _exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise EOFError("socket closed")
            out += chunk
        return out

    def read(self):
        b0, b1 = self._exact(2)
        n = b1 & 0x7F
        if n == 126:
            n = int.from_bytes(self._exact(2), "big")
        elif n == 127:
            n = int.from_bytes(self._exact(8), "big")
        data = self._exact(n)
        return json.loads(data) if b0 & 0x0F == 1 else None

    def reply(self, ref, timeout=10):
        deadline = time.time() + timeout
        while time.time() < deadline:
            f = self.read()
            if f and f.get("event") == "phx_reply" and f.get("ref") == ref:
                return f["payload"]
        raise AssertionError(f"no reply to {ref}")

    def close(self):
        self.sock.close()


def record_frames(device):
    """Keeps [page time, topic, event, payload] of every text frame that reaches the window's socket."""
    device.s.execute("""
        window.__frames = [];
        window.__TOBREL_BRIDGE__.listen('websocket-message', (p) => {
          const m = p && p.message;
          if (!m || m.type !== 'Text') return;
          try { const f = JSON.parse(m.data); window.__frames.push([Date.now(), f.topic, f.event, f.payload]); } catch (e) {}
        });""")


def by(requests, fp):
    return [r for r in requests if f"fp={fp}" in dict((k.lower(), v) for k, v in r["headers"]).get("authorization", "")]


def targeted_pulls(requests, cloud_id):
    return [r for r in requests if r["method"] == "GET" and r["path"].startswith(f"/rest/v1/elements?board_id=eq.{cloud_id}")]


def full_pulls(requests):
    """Listings of every board of the account: the periodic (or a full) pull."""
    return [r for r in requests if r["method"] == "GET" and r["path"].startswith("/rest/v1/boards?select=id,name,sync_version")
            and "order=" in r["path"] and "id=eq." not in r["path"]]


def pushes(requests):
    return [r for r in requests if r["method"] == "POST" and r["path"].startswith("/rest/v1/rpc/save_board")]


def iso(t):
    from datetime import datetime
    return datetime.fromisoformat(t.replace("Z", "+00:00")).timestamp()


class Realtime(standin.CloudTestCase):
    users = {"alice@standin.test": "Alice", "bob@standin.test": "Bob", "carol@standin.test": "Carol"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            alice = cls.user["alice@standin.test"]
            cls.a = Device(cls, alice)
            board = cls.a.create_synced("Live board")
            cls.cloud = board.get("cloudId") or board["id"]
            r = cls.a.s.invoke("create_board_share", {"request": {"boardId": cls.cloud, "email": "bob@standin.test", "accessLevel": "edit"}})
            assert "ok" in r, r
            cls.a.open_board(board["id"])
            cls.b = Device(cls, alice)
            deadline = time.time() + 90
            while not cls.b.listed(cls.cloud) and time.time() < deadline:
                time.sleep(0.5)
            cls.b.open_board(cls.b.listed(cls.cloud)["id"])
            cls.bob = Device(cls, cls.user["bob@standin.test"])
            cls.bob.s.wait_for("return !!document.querySelector('[data-testid=shared-with-me] button')", 60)
            opened = ("const b = window.__TOBREL_TEST__.editing.board().currentBoard;"
                      f"return !!b && (b.id === {json.dumps(cls.cloud)} || b.cloudId === {json.dumps(cls.cloud)});")
            for attempt in range(3):  # the list may re-render under the first press
                cls.bob.click_starting("[data-testid=shared-with-me] button", "Live board")
                try:
                    cls.bob.s.wait_for(opened, 20)
                    break
                except AssertionError:
                    if attempt == 2:
                        raise
        except Exception:
            cls.tearDownClass()
            raise

    def shot(self, name):
        if SHOTS:
            harness.SHOTS = SHOTS
            harness.shot(self.display, name)

    def frames(self):
        return self.tenant.owner.control("GET", f"/__standin/tenants/{self.tenant.id}/realtime/frames")

    def realtime(self, action, body=None):
        return self.tenant.owner.control("POST", f"/__standin/tenants/{self.tenant.id}/realtime/{action}", body or {})

    def mark(self):
        log = self.tenant.requests()
        return log[-1]["seq"] if log else 0

    def test_1_an_edit_pushed_by_one_device_reaches_the_other_with_one_pull(self):
        a, b, bob = self.a, self.b, self.bob
        for d in (a, b, bob):
            self.assertEqual(d.wait_pill("connected")["label"], "Live")
        for d in (b, bob):
            d.record_notices()
        since = self.mark()
        # A burst: three notes in one save, pushed by the automatic sync.
        a.add(note("n1", 100, 100, "one"), note("n2", 400, 100, "two"), note("n3", 700, 100, "three"))
        b.wait_has("n3", 90)
        bob.wait_has("n3", 60)
        self.assertTrue(b.has("n1") and b.has("n2"))
        time.sleep(3)  # anything the notices of the burst would still cause
        log = self.tenant.requests(since)
        pushed = pushes(by(log, a.fp()))
        self.assertEqual(len(pushed), 1, [r["path"] for r in log])
        after = [r for r in log if r["seq"] > pushed[0]["seq"]]
        b_log = by(after, b.fp())
        # The push's one commit gives three element notices, which reach the board's elements
        # subscription, and the board row's version, which reaches B's subscription to the
        # account's boards (not Bob's: the board is not his). Each subscription hands its notices
        # on 250 ms after the last one, and a board's hand-overs within 40 ms become one pull: so
        # at most one pull per hand-over (one per subscription when its notices come close
        # together, as they do unless the machine is very busy), and one in all when they meet.
        pulls = targeted_pulls(b_log, self.cloud)
        for who, d in (("B", b), ("Bob", bob)):
            p = targeted_pulls(by(after, d.fp()), self.cloud)
            most, notices = d.hand_overs()
            figure(f"{who}: {notices} notices, at most {most} hand-overs, {len(p)} pull(s)")
            self.assertTrue(1 <= len(p) <= most, (who, notices, most, [(r["start"], r["path"]) for r in p]))
        self.assertEqual(full_pulls(b_log), [])
        pull = pulls[0]
        figure(f"B pulled {len(pulls)} time(s) at {[r['start'][11:23] for r in pulls]} for the push answered at {pushed[0]['end'][11:23]}")
        figure(f"push answered → B's pull asked: {1000 * (iso(pull['start']) - iso(pushed[0]['end'])):.0f} ms; "
               f"pull answered {1000 * (iso(pull['end']) - iso(pushed[0]['end'])):.0f} ms after the push")

    def test_2_the_pill_says_reconnecting_while_sockets_drop_and_live_again(self):
        a, b = self.a, self.b
        self.assertEqual(b.wait_pill("connected")["label"], "Live")
        since = self.mark()
        self.realtime("settings", {"refuseJoins": True})
        self.realtime("drop")
        try:
            for d in (a, b):
                self.assertEqual(d.wait_pill("error", 60)["label"], "Reconnecting")
            self.shot("realtime-pill-reconnecting")
            # The periodic pull runs again while realtime is not live.
            fp = b.fp()
            deadline = time.time() + 90
            while not full_pulls(by(self.tenant.requests(since), fp)) and time.time() < deadline:
                time.sleep(1)
            self.assertTrue(full_pulls(by(self.tenant.requests(since), fp)), "no periodic pull while reconnecting")
        finally:
            self.realtime("settings", {"refuseJoins": False})
        for d in (a, b):
            self.assertEqual(d.wait_pill("connected", 90)["label"], "Live")
        self.shot("realtime-pill-live")

    def test_3_a_minimised_window_leaves_its_channels_and_joins_again(self):
        b = self.b
        b.wait_pill("connected")
        alice = self.user["alice@standin.test"]["id"]
        rows = {f"realtime:tobrel:desktop:boards:user:{alice}", f"realtime:tobrel:desktop:elements:user:{alice}:board:{self.cloud}"}
        start = len(self.frames())
        harness.set_minimised(self.display, b.s, True)
        b.s.wait_for("return document.visibilityState === 'hidden'", 90)
        deadline = time.time() + 90
        while time.time() < deadline and not rows <= {f["topic"] for f in self.frames()[start:] if f["kind"] == "leave"}:
            time.sleep(0.3)
        self.assertEqual(rows - {f["topic"] for f in self.frames()[start:] if f["kind"] == "leave"}, set())
        start = len(self.frames())
        harness.set_minimised(self.display, b.s, False)
        b.s.wait_for("return document.visibilityState === 'visible'", 90)
        fp = b.fp()
        joined = lambda: {f["topic"] for f in self.frames()[start:] if f["kind"] == "join" and f"fp={fp}" in (f.get("token") or "")}
        deadline = time.time() + 90
        while time.time() < deadline and not rows <= joined():
            time.sleep(0.3)
        self.assertEqual(rows - joined(), set())
        self.assertEqual(b.wait_pill("connected")["label"], "Live")

    def test_4_presence_cursor_and_selection_from_real_pointer_input(self):
        a, b, bob = self.a, self.b, self.bob
        alice_id, bob_id = self.user["alice@standin.test"]["id"], self.user["bob@standin.test"]["id"]
        avatars_of = lambda d, uid: [v for v in d.avatars() if v["user"] == uid]
        for d, other in ((a, bob_id), (b, bob_id), (bob, alice_id)):
            d.s.wait_for(f"return Array.from(document.querySelectorAll('[data-testid=presence-avatar]')).some(a => a.dataset.userId === {json.dumps(other)})", 60)
        # One colour per user in every window.
        self.assertEqual(avatars_of(a, bob_id), avatars_of(b, bob_id))
        # The profile's own name, never the one a window announces (the e-mail's local part).
        self.assertEqual(avatars_of(a, bob_id)[0]["name"], "Bob")
        self.assertEqual(avatars_of(bob, alice_id)[0]["name"], "Alice")
        # Each one the colour its id gives (two ids may well give one colour: there are eight).
        self.assertEqual(avatars_of(bob, alice_id)[0]["color"], user_color(alice_id))
        self.assertEqual(avatars_of(a, bob_id)[0]["color"], user_color(bob_id))

        # Bob, from a program of his own with his token, claims on the board to be Carol (who has
        # no access): the service takes the presence key he asks for, as the hosted one does, so a
        # presence entry under her key and id and a cursor in her name reach Alice's window, which
        # shows neither; a second socket under his own key announces him as "Alice", and Alice's
        # window still shows him as Bob.
        carol_id = self.user["carol@standin.test"]["id"]
        record_frames(a)
        raw = RawSocket(self.tenant.url, self.tenant.anon_key)
        raw2 = RawSocket(self.tenant.url, self.tenant.anon_key)
        try:
            token = self.tenant.mint_token(bob_id)["accessToken"]
            presence, cast = f"realtime:tobrel:presence:board:{self.cloud}", f"realtime:tobrel:broadcast:board:{self.cloud}"
            join = lambda sock, topic, key: sock.reply(sock.push(topic, "phx_join", {"config": {"broadcast": {"self": False, "ack": False}, "presence": {"key": key, "enabled": True},
                                                                                         "postgres_changes": [], "private": True}, "access_token": token}, join_ref=topic))
            self.assertEqual(join(raw, presence, carol_id)["status"], "ok")
            raw.push(presence, "presence", {"type": "presence", "event": "track", "payload": {"userId": carol_id, "displayName": "Carol forged", "joinedAt": 1}}, join_ref=presence)
            self.assertEqual(join(raw2, presence, bob_id)["status"], "ok")
            raw2.push(presence, "presence", {"type": "presence", "event": "track", "payload": {"userId": bob_id, "displayName": "Alice", "joinedAt": 1}}, join_ref=presence)
            self.assertEqual(join(raw, cast, "")["status"], "ok")
            v = a.viewport()
            for i in range(5):
                raw.push(cast, "broadcast", {"type": "broadcast", "event": "cursor", "payload": {"userId": carol_id, "x": v["panX"] + i, "y": v["panY"], "sentAt": int(time.time() * 1000)}}, join_ref=cast)
                raw.push(cast, "broadcast", {"type": "broadcast", "event": "selection", "payload": {"userId": carol_id, "x": v["panX"], "y": v["panY"], "width": 100, "height": 80, "sentAt": int(time.time() * 1000)}}, join_ref=cast)
                time.sleep(0.3)
            arrived = lambda: a.s.execute("return window.__frames.map(f => [f[1], f[2], JSON.stringify(f[3])])")
            deadline = time.time() + 20
            while time.time() < deadline and not (any(t == presence and e == "presence_diff" and "Carol forged" in p for t, e, p in arrived())
                                                  and any(t == cast and e == "broadcast" and carol_id in p for t, e, p in arrived())):
                time.sleep(0.2)
            self.assertTrue(any(t == presence and e == "presence_diff" and "Carol forged" in p for t, e, p in arrived()), "the forged entry never reached A")
            self.assertTrue(any(t == cast and e == "broadcast" and carol_id in p for t, e, p in arrived()), "the forged cursor never reached A")
            time.sleep(1)
            self.shot("presence-forged-not-shown")
            self.assertEqual([(x["user"], x["name"]) for x in a.avatars()], [(bob_id, "Bob")])
            self.assertEqual(a.s.execute("return Array.from(document.querySelectorAll('[data-testid=remote-cursor], [data-testid=remote-selection]')).map(e => e.dataset.userId)"), [])
        finally:
            raw.close()
            raw2.close()
        # B closes, so Alice is on the board only through A.
        b.s.close()
        # A on the left, Bob over its right part (both wide enough for the header's avatars); the
        # two look at different board points.
        a.s.call("POST", f"/session/{a.s.id}/window/rect", {"x": 0, "y": 80, "width": 768, "height": 640})
        bob.s.call("POST", f"/session/{bob.s.id}/window/rect", {"x": 512, "y": 80, "width": 768, "height": 640})
        a.js("await window.__TOBREL_TEST__.act('board', 'setPan', 200, 175);")
        bob.js("await window.__TOBREL_TEST__.act('board', 'setPan', 350, 250);")
        bob.s.execute("""
            const alice = arguments[0];
            window.__seen = [];
            new MutationObserver(() => {
              const el = Array.from(document.querySelectorAll('[data-testid=remote-cursor]')).find(e => e.dataset.userId === alice);
              if (el) window.__seen.push([Date.now(), el.style.transform]);
            }).observe(document.body, {subtree: true, childList: true, attributes: true, attributeFilter: ['style']});""", alice_id)
        a.s.execute("document.querySelector('[data-testid=board-canvas]').addEventListener('pointermove', () => { window.__moved = Date.now(); }, true);")
        canvas = a.canvas()
        latencies = []
        for dx, dy in ((-120, -60), (90, 40), (150, -90), (-40, 110), (60, 0)):
            bob.s.execute("window.__seen = [];")
            a.s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "origin": {EL: canvas}, "x": dx, "y": dy, "duration": 0}]})
            v = a.viewport()
            want = (v["panX"] + dx / v["zoom"], v["panY"] + dy / v["zoom"])
            deadline = time.time() + 20
            got = None
            while time.time() < deadline:
                got = bob.board_point_of("[data-testid=remote-cursor]", alice_id)
                if got and abs(got["x"] - want[0]) < 2 and abs(got["y"] - want[1]) < 2:
                    break
                time.sleep(0.05)
            self.assertTrue(got and abs(got["x"] - want[0]) < 2 and abs(got["y"] - want[1]) < 2, (got, want))
            seen = bob.s.execute("return window.__seen")
            moved = a.s.execute("return window.__moved")
            if seen and moved:
                latencies.append(seen[-1][0] - moved)
        figure(f"cursor from A's pointer move to Bob's drawn cursor: {sorted(latencies)} ms (median {sorted(latencies)[len(latencies) // 2]} ms)")
        # A pointer sweeping for about 3 s moves far more often than the connection's 10 broadcasts a
        # second: the service drops none of A's (it would past its budget), and Bob's cursor ends
        # where the sweep ends.
        a.s.execute("window.__moves = 0; document.querySelector('[data-testid=board-canvas]').addEventListener('pointermove', () => window.__moves++, true);")
        sweep = []
        for i in range(120):
            sweep += [{"type": "pointerMove", "origin": {EL: canvas}, "x": -150 + (i * 5) % 300, "y": -80 + (i * 3) % 160, "duration": 0},
                      {"type": "pause", "duration": 25}]
        sweep.append({"type": "pointerMove", "origin": {EL: canvas}, "x": -30, "y": 40, "duration": 0})
        a.s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": sweep})
        v = a.viewport()
        want = (v["panX"] - 30 / v["zoom"], v["panY"] + 40 / v["zoom"])
        deadline = time.time() + 20
        while time.time() < deadline:
            got = bob.board_point_of("[data-testid=remote-cursor]", alice_id)
            if got and abs(got["x"] - want[0]) < 2 and abs(got["y"] - want[1]) < 2:
                break
            time.sleep(0.05)
        self.assertTrue(got and abs(got["x"] - want[0]) < 2 and abs(got["y"] - want[1]) < 2, (got, want))
        moves = a.s.execute("return window.__moves")
        alice_throttled = [f for f in self.frames() if f["kind"] == "throttled" and f["user"] == alice_id]
        figure(f"pointer sweep: {moves} moves in 3 s; broadcasts the service dropped: {len(alice_throttled)}")
        self.assertGreater(moves, 30)
        self.assertEqual(alice_throttled, [])
        # The overlay places cursors by the view's canvas size, not the canvas's laid-out one.
        sizes = bob.s.execute("const c = document.querySelector('[data-testid=board-canvas]').getBoundingClientRect();"
                              "const v = window.__TOBREL_TEST__.editing.viewport(); return [c.width, c.height, v.canvasWidth, v.canvasHeight];")
        self.assertLess(abs(sizes[0] - sizes[2]) + abs(sizes[1] - sizes[3]), 0.5, sizes)
        cursor_color = bob.s.execute("return Array.from(document.querySelectorAll('[data-testid=remote-cursor]')).find(e => e.dataset.userId === arguments[0]).querySelector('path').getAttribute('fill')", alice_id)
        self.assertTrue(cursor_color)
        # A press on the note selects it; Bob sees Alice's selection box around the same board box.
        rect = a.s.rect(canvas)
        v = a.viewport()
        a.s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": "viewport", "x": int(rect["x"] + rect["width"] / 2 + (200 - v["panX"]) * v["zoom"]),
             "y": int(rect["y"] + rect["height"] / 2 + (175 - v["panY"]) * v["zoom"]), "duration": 0},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]})
        self.assertEqual(a.editing("selection"), ["n1"])
        deadline = time.time() + 20
        box = None
        while time.time() < deadline:
            box = bob.board_point_of("[data-testid=remote-selection]", alice_id)
            if box:
                break
            time.sleep(0.05)
        self.assertTrue(box, "no selection box of Alice in Bob's window")
        for got, want in zip((box["x"], box["y"], box["width"], box["height"]), (100, 100, 200, 150)):
            self.assertLess(abs(got - want), 3, (box, "n1 at 100,100 200x150"))
        self.shot("presence-avatars-cursor-selection")

        # A cursor that stops is gone after 30 s (timed from Alice's last pointer move); her avatar
        # stays while her window is open and goes with it.
        last = a.s.execute("return window.__moved") / 1000
        bob.s.wait_for(f"return !Array.from(document.querySelectorAll('[data-testid=remote-cursor]')).some(e => e.dataset.userId === {json.dumps(alice_id)})", 60)
        figure(f"silent cursor removed {time.time() - last:.1f} s after its last move")
        self.assertGreaterEqual(time.time() - last, 29)
        self.assertTrue(avatars_of(bob, alice_id), "Alice's avatar went before her window closed")
        closed = time.time()
        a.s.close()
        # Her socket closes with the process, and the service's leave reaches Bob at once.
        bob.s.wait_for(f"return !Array.from(document.querySelectorAll('[data-testid=presence-avatar]')).some(a => a.dataset.userId === {json.dumps(alice_id)})", 30)
        figure(f"Alice's avatar gone from Bob's window {time.time() - closed:.1f} s after her window was closed")

        # Carol has no access: her window's join is refused and nobody sees her.
        carol_id = self.user["carol@standin.test"]["id"]
        carol = Device(self, self.user["carol@standin.test"])
        carol.js("await window.__TOBREL_TEST__.act('board', 'loadBoard', arguments[0]);",
                 {"board": {"id": self.cloud, "name": "Live board", "createdAt": "2026-01-01T00:00:00Z",
                            "updatedAt": "2026-01-01T00:00:00Z", "cloudId": self.cloud, "synced": True}, "elements": []})
        carol.s.wait_for("return !!document.querySelector('[data-testid=presence-degraded]')", 60)
        topic = f"realtime:tobrel:presence:board:{self.cloud}"
        frames = [f for f in self.frames() if f["topic"] == topic and f["user"] == carol_id]
        self.assertTrue(frames)
        self.assertEqual({f["kind"] for f in frames}, {"refused"}, frames)
        time.sleep(2)
        self.assertEqual(avatars_of(bob, carol_id), [])
        carol.s.close()

    def test_5_a_removed_share_stops_bobs_notices_at_once(self):
        bob = self.bob
        b = Device(self, self.user["alice@standin.test"])
        deadline = time.time() + 90
        while not b.listed(self.cloud) and time.time() < deadline:
            time.sleep(0.5)
        b.open_board(b.listed(self.cloud)["id"])
        b.wait_pill("connected")
        since = self.mark()
        b.add(note("n4", 100, 400, "four"))
        bob.wait_has("n4", 90)
        shares = b.s.invoke("list_board_shares", {"boardId": self.cloud})["ok"]
        share = [x for x in shares if x["sharedWithEmail"] == "bob@standin.test"][0]
        record_frames(bob)
        self.assertIn("ok", b.s.invoke("delete_board_share", {"shareId": share["id"]}))
        removed = time.time()
        # The service closes Bob's private topics of the board at once.
        bob_id = self.user["bob@standin.test"]["id"]
        private = {f"realtime:tobrel:presence:board:{self.cloud}", f"realtime:tobrel:broadcast:board:{self.cloud}"}
        deadline = time.time() + 20
        closed = lambda: {f["topic"] for f in self.frames() if f["kind"] == "closed" and f["user"] == bob_id and f.get("reason") == "access revoked"}
        while time.time() < deadline and not private <= closed():
            time.sleep(0.2)
        self.assertEqual(private - closed(), set())
        figure(f"Bob's board topics closed {time.time() - removed:.1f} s after the share was removed")
        closed_at = bob.s.execute("return Date.now()")
        since = self.mark()
        # Alice moves her pointer and selects on the board, and adds a note.
        canvas = b.canvas()
        for dx in (-100, 0, 100, 50):
            b.s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "origin": {EL: canvas}, "x": dx, "y": 20, "duration": 0}]})
            time.sleep(0.2)
        b.add(note("n5", 400, 400, "five"))
        fp_b = b.fp()
        deadline = time.time() + 90
        while not pushes(by(self.tenant.requests(since), fp_b)) and time.time() < deadline:
            time.sleep(0.5)
        pushed = pushes(by(self.tenant.requests(since), fp_b))
        self.assertEqual(len(pushed), 1)
        time.sleep(8)
        after = [r for r in self.tenant.requests(since) if r["seq"] > pushed[0]["seq"]]
        self.assertEqual(targeted_pulls(by(after, bob.fp()), self.cloud), [])
        self.assertFalse(bob.has("n5"))
        # Nothing of the board reached Bob's socket after its topics were closed: no broadcast,
        # presence or row notice.
        late = bob.s.execute("return window.__frames.filter(f => f[0] > arguments[0] && f[1] && f[1].includes(arguments[1]) && f[2] !== 'phx_reply').map(f => [f[1], f[2]])",
                             closed_at + 500, self.cloud)
        self.assertEqual(late, [])

    def test_6_eight_boards_opened_in_quick_succession_stay_within_the_presence_limit(self):
        """The service shuts a channel at the sixth presence message in 30 s on a connection. Bob
        opens eight of his boards one after another, 1.2 s apart: his presence channel is never shut,
        he is present on the last board and on none he only passed through."""
        bob = self.bob
        bob_id = self.user["bob@standin.test"]["id"]
        ids = [f"walk{i}-{int(time.time())}" for i in range(8)]
        for i, id_ in enumerate(ids):
            self.tenant.sql("insert into boards (id, user_id, name) values ($1, $2, $3)", [id_, bob_id, f"Walk {i}"])
        start = len(self.frames())
        watchers = {}
        try:
            token = self.tenant.mint_token(bob_id)["accessToken"]
            for id_ in (ids[0], ids[-1]):
                w = RawSocket(self.tenant.url, self.tenant.anon_key)
                topic = f"realtime:tobrel:presence:board:{id_}"
                ref = w.push(topic, "phx_join", {"config": {"broadcast": {"self": False, "ack": False}, "presence": {"key": bob_id, "enabled": True},
                                                            "postgres_changes": [], "private": True}, "access_token": token}, join_ref=topic)
                self.assertEqual(w.reply(ref)["status"], "ok")
                watchers[id_] = w
            began = time.time()
            for i, id_ in enumerate(ids):
                bob.js("await window.__TOBREL_TEST__.act('board', 'loadBoard', arguments[0]);",
                       {"board": {"id": id_, "name": f"Walk {i}", "createdAt": "2026-01-01T00:00:00Z", "updatedAt": "2026-01-01T00:00:00Z",
                                  "cloudId": id_, "synced": True, "syncVersion": 1}, "elements": []})
                if i < len(ids) - 1:
                    time.sleep(1.2)
            figure(f"eight boards opened in {time.time() - began:.1f} s")
            # The eight opens fall well within one of the service's 30 s windows (a busy machine
            # makes each open slower than the 1.2 s between them).
            self.assertLess(time.time() - began, 20)

            def joins(w, timeout):
                """The presence entries that join on the watched board within the time."""
                w.sock.settimeout(0.5)
                seen, deadline = [], time.time() + timeout
                while time.time() < deadline:
                    try:
                        f = w.read()
                    except (TimeoutError, OSError):
                        continue
                    if f and f.get("event") in ("presence_diff", "presence_state"):
                        state = f["payload"].get("joins", {}) if f["event"] == "presence_diff" else f["payload"]
                        seen += [(k, m.get("displayName")) for k, v in state.items() for m in v.get("metas", [])]
                    if seen:
                        break
                return seen

            self.assertEqual(joins(watchers[ids[-1]], 20), [(bob_id, "bob")])
            self.assertEqual(joins(watchers[ids[0]], 2), [])
        finally:
            for w in watchers.values():
                w.close()
        frames = self.frames()[start:]
        self.assertEqual([f for f in frames if f["kind"] == "closed" and f["user"] == bob_id], [])
        walked = [f["topic"] for f in frames if f["kind"] == "join" and f["user"] == bob_id and f["topic"].startswith("realtime:tobrel:presence:board:walk")]
        self.assertGreaterEqual(len(walked), 8)


if __name__ == "__main__":
    unittest.main()
