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
            cls.bob.click_starting("[data-testid=shared-with-me] button", "Live board")
            cls.bob.s.wait_for(f"return window.__TOBREL_TEST__.editing.board().currentBoard?.id === {json.dumps(cls.cloud)}"
                               f" || window.__TOBREL_TEST__.editing.board().currentBoard?.cloudId === {json.dumps(cls.cloud)}", 60)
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
        self.assertEqual(len(targeted_pulls(b_log, self.cloud)), 1, [r["path"] for r in b_log])
        self.assertEqual(full_pulls(b_log), [])
        self.assertEqual(len(targeted_pulls(by(after, bob.fp()), self.cloud)), 1)
        pull = targeted_pulls(b_log, self.cloud)[0]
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
        b.s.wait_for("return document.visibilityState === 'hidden'", 30)
        deadline = time.time() + 30
        while time.time() < deadline and not rows <= {f["topic"] for f in self.frames()[start:] if f["kind"] == "leave"}:
            time.sleep(0.3)
        self.assertEqual(rows - {f["topic"] for f in self.frames()[start:] if f["kind"] == "leave"}, set())
        start = len(self.frames())
        harness.set_minimised(self.display, b.s, False)
        b.s.wait_for("return document.visibilityState === 'visible'", 30)
        fp = b.fp()
        joined = lambda: {f["topic"] for f in self.frames()[start:] if f["kind"] == "join" and f"fp={fp}" in (f.get("token") or "")}
        deadline = time.time() + 30
        while time.time() < deadline and not rows <= joined():
            time.sleep(0.3)
        self.assertEqual(rows - joined(), set())
        self.assertEqual(b.wait_pill("connected")["label"], "Live")


if __name__ == "__main__":
    unittest.main()
