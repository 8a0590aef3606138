"""Live cursors in real windows on the stand-in. Alice's window has a synced board of 300 notes
open, shared with 20 more users of the tenant; each of them (one socket each, through the pinned
realtime client: cursor_peers.cjs) is present on the board's presence channel and sends its cursor
30 times a second. In alternating rounds of one run: frame-to-frame times of Alice's canvas
(panned a little every frame, so every frame redraws) with the 20 cursors moving, against the same
frames with none (the users untracked, so the window draws no cursor). Then Bob's window joins:
Alice's real pointer moves (XTest) to Bob's window drawing her cursor there, alternating with the
same cursor message sent from one socket to another through the service without a window.
Prints figures; checks only that what it measures happened (20 cursors drawn, every sample seen)."""
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import collab  # noqa: E402
import harness  # noqa: E402
import standin  # noqa: E402

PEERS = 20
RATE = 30
ROUNDS = int(os.environ.get("TOBREL_BENCH_ROUNDS", "6"))
ROUND_MS = 4000
SAMPLES = 40

ALICE, BOB = "alice@standin.test", "bob@standin.test"
PEER_EMAILS = [f"peer{i:02d}@standin.test" for i in range(1, PEERS + 1)]


class Stand(standin.CloudTestCase):
    users = {ALICE: "Alice", BOB: "Bob", **{e: f"Peer {i + 1}" for i, e in enumerate(PEER_EMAILS)}}


# The open board's frames, as the sync-progress bench times them: requestAnimationFrame intervals
# while the view pans a little every frame; the canvas's own draw times of the same frames.
FRAMES = """
const [ms] = arguments;
const t = window.__TOBREL_TEST__;
const frame = () => new Promise((r) => requestAnimationFrame(r));
const base = t.editing.viewport();
const intervals = [];
t.canvas.drawTimes(true);
let last = await frame();
const end = last + ms;
for (let f = 0; ; f++) {
  t.act('board', 'setPan', base.panX + (f % 20) - 10, base.panY);
  const now = await frame();
  intervals.push(now - last);
  last = now;
  if (now >= end) break;
}
await t.act('board', 'setPan', base.panX, base.panY);
return {intervals, draws: t.canvas.drawTimes(true), cursors: document.querySelectorAll('[data-testid=remote-cursor]').length};
"""

# What reaches the page and what it draws over one second: cursor messages arriving on its socket,
# and the drawn cursors' position changes.
COUNT = """
const [ms] = arguments;
let messages = 0, moves = 0;
const off = window.__TOBREL_BRIDGE__.listen('websocket-message', (p) => {
  const m = p && p.message;
  if (m && m.type === 'Text' && m.data.includes('"event":"cursor"')) messages++;
});
const seen = new Set();
// One callback takes one frame's changes: a cursor counts once per frame it moved in.
const obs = new MutationObserver((list) => {
  const moved = new Set();
  for (const r of list) {
    const el = r.target;
    if (el.dataset && el.dataset.testid === 'remote-cursor') moved.add(el);
  }
  moves += moved.size;
  for (const el of moved) seen.add(el.dataset.userId);
});
obs.observe(document.body, {subtree: true, attributes: true, attributeFilter: ['style']});
await new Promise((r) => setTimeout(r, ms));
obs.disconnect();
if (typeof off === 'function') off(); else if (off && typeof off.then === 'function') (await off)();
return {messages, moves, moved: seen.size, drawn: document.querySelectorAll('[data-testid=remote-cursor]').length};
"""


def q(xs, p):
    s = sorted(xs)
    return s[min(len(s) - 1, int(p * len(s)))] if s else float("nan")


def fmt(xs):
    return f"median {q(xs, 0.5):.1f} / p95 {q(xs, 0.95):.1f} ms ({len(xs)} frames)"


class Peers:
    def __init__(self, setup):
        self.p = subprocess.Popen(["node", os.path.join(HERE, "cursor_peers.cjs")], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.ask(json.dumps(setup))

    def ask(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        out = json.loads(self.p.stdout.readline() or '{"error": "the peers ended"}')
        if "error" in out:
            raise RuntimeError("peers: " + out["error"])
        return out

    def close(self):
        try:
            self.p.stdin.write("quit\n")
            self.p.stdin.flush()
            self.p.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.p.kill()
            self.p.wait()


def cursors(w):
    return w.s.execute("return document.querySelectorAll('[data-testid=remote-cursor]').length")


def wait_pill(w):
    w.s.wait_for("const p = document.querySelector('[data-testid=realtime-pill]'); return !!p && p.dataset.status === 'connected';", 120)


def open_cloud_board(w, cloud):
    w.reload_list()
    listed = [b for b in w.s.invoke("list_boards")["ok"] if (b.get("cloudId") or b["id"]) == cloud]
    assert listed, "the shared board is not in the list"
    assert w.s.run_async("return await window.__TOBREL_TEST__.editing.boards('loadBoardData', arguments[0]);", listed[0]["id"])


def make_board(a):
    """A board of 300 notes, saved, pushed to the cloud and open in Alice's window; its cloud id."""
    board = a.s.run_async("""
        const board = await window.__TOBREL_TEST__.editing.boards('createNewBoard', 'Cursor bench');
        const elements = Array.from({length: 300}, (_, i) => ({id: 'n' + i, type: 'note', x: (i % 20) * 210 - 2000,
          y: Math.floor(i / 20) * 160 - 1200, width: 200, height: 150, rotation: 0, zIndex: i, title: 'Note', content: 'Note ' + i}));
        if (await window.__TOBREL_BRIDGE__.invoke('save_board', {boardData: {board, elements, viewport: {zoom: 1, panX: 0, panY: 0}}}) !== true)
          throw new Error('not written');
        return board;""")
    a.push(board["id"])
    a.reload_list()
    listed = [b for b in a.s.invoke("list_boards")["ok"] if b["id"] == board["id"]][0]
    cloud = listed.get("cloudId") or listed["id"]
    assert a.s.run_async("return await window.__TOBREL_TEST__.editing.boards('loadBoardData', arguments[0]);", board["id"])
    return cloud


def frame_rounds(a, peers):
    """Frames and draw times per kind of round: no cursor messages; the 20 users' messages with
    the users not present (the page takes every message and draws no cursor); the 20 drawn."""
    kinds = {"none": ("off", 0), "unseen": ("unseen", 0), "drawn": ("on", PEERS)}
    out = {k: {"intervals": [], "draws": [], "cursors": []} for k in kinds}
    for _ in range(ROUNDS):
        for kind, (command, count) in kinds.items():
            peers.ask(command)
            a.s.wait_for(f"return document.querySelectorAll('[data-testid=remote-cursor]').length === {count}", 60)
            time.sleep(0.3)
            r = a.s.run_async(FRAMES, ROUND_MS)
            out[kind]["intervals"] += r["intervals"]
            out[kind]["draws"] += r["draws"]
            out[kind]["cursors"].append(r["cursors"])
    return out


def latency(a, bob, peers, display, alice_id):
    """Alice's XTest pointer moves → Bob's window drawing her cursor, alternating with the same
    message from one socket to another through the service."""
    # Alice on the left, Bob over the right part; the pointer stays on Alice's part.
    a.s.call("POST", f"/session/{a.s.id}/window/rect", {"x": 0, "y": 80, "width": 768, "height": 640})
    bob.s.call("POST", f"/session/{bob.s.id}/window/rect", {"x": 512, "y": 80, "width": 768, "height": 640})
    a.s.execute("""
        window.__moves = [];
        document.querySelector('[data-testid=board-canvas]').addEventListener('pointermove',
          (e) => window.__moves.push([performance.timeOrigin + performance.now(), e.clientX, e.clientY]), true);""")
    bob.s.execute("""
        const alice = arguments[0];
        window.__drawn = [];
        let was = '';
        new MutationObserver(() => {
          const el = Array.from(document.querySelectorAll('[data-testid=remote-cursor]')).find((e) => e.dataset.userId === alice);
          if (!el || el.style.transform === was) return;
          was = el.style.transform;
          // The overlay takes cursors in a frame's callbacks, and that frame paints them.
          window.__drawn.push([performance.timeOrigin + performance.now(), el.style.transform]);
        }).observe(document.body, {subtree: true, childList: true, attributes: true, attributeFilter: ['style']});""", alice_id)
    rect = a.s.rect(a.s.find_by_test_id("board-canvas"))
    # Where the page's viewport lies in the window: one move, read back from the event.
    harness.move_pointer(display, a.s, rect["x"] + 100, rect["y"] + 100)
    a.s.wait_for("return window.__moves.length > 0", 20)
    _, cx, cy = a.s.execute("return window.__moves[window.__moves.length - 1]")
    ox, oy = 100 + rect["x"] - cx, 100 + rect["y"] - cy
    time.sleep(0.5)
    page, echo, node, missed = [], [], [], 0
    for i in range(SAMPLES):
        # Left of Bob's window (x 512 on), inside Alice's canvas, below its toolbar and above
        # the zoom controls (the canvas has no pointer events under them).
        x = rect["x"] + 20 + (i * 37) % max(40, int(min(rect["width"], 490 - rect["x"])) - 40)
        y = rect["y"] + 80 + (i * 53) % max(40, int(rect["height"]) - 160)
        a.s.execute("window.__moves = [];")
        bob.s.execute("window.__drawn = [];")
        sent = harness.move_pointer(display, a.s, x + ox, y + oy)
        deadline = time.time() + 10
        want = None
        while time.time() < deadline:
            moves = a.s.execute("return window.__moves")
            drawn = bob.s.execute("return window.__drawn")
            if moves and drawn:
                want = moves[0][0]
                break
            time.sleep(0.02)
        if want is None:
            missed += 1
            continue
        time.sleep(0.1)  # the throttle's trailing send, if any, lands in this sample
        moves = a.s.execute("return window.__moves")
        drawn = bob.s.execute("return window.__drawn")
        page.append(drawn[0][0] - moves[0][0])
        echo.append(moves[0][0] - sent)
        node += peers.ask("ping 1")["ping"]
    return page, echo, node, missed


def main():
    Stand.setUpClass()
    peers = None
    try:
        a = collab.Window(Stand, Stand.user[ALICE])
        cloud = make_board(a)
        for email in [BOB, *PEER_EMAILS]:
            r = a.s.invoke("create_board_share", {"request": {"boardId": cloud, "email": email, "accessLevel": "edit"}})
            assert "ok" in r, r
        wait_pill(a)
        v = a.s.execute("return window.__TOBREL_TEST__.editing.viewport()")
        w, h = v.get("canvasWidth") or 1000, v.get("canvasHeight") or 600
        users = []
        for i, email in enumerate(PEER_EMAILS):
            u = Stand.user[email]
            col, row = i % 5, i // 5
            users.append({"id": u["id"], "token": u["accessToken"], "name": f"Peer {i + 1}",
                          "x": v["panX"] + (col - 2) * w / 6 / v["zoom"], "y": v["panY"] + (row - 1.5) * h / 5 / v["zoom"]})
        peers = Peers({"url": Stand.tenant.url, "anonKey": Stand.tenant.anon_key, "board": cloud, "rate": RATE, "users": users})
        peers.ask("on")
        a.s.wait_for(f"return document.querySelectorAll('[data-testid=remote-cursor]').length === {PEERS}", 60)
        counted = a.s.run_async(COUNT, 2000)
        if os.environ.get("TOBREL_BENCH_SHOTS"):
            harness.SHOTS = os.environ["TOBREL_BENCH_SHOTS"]
            harness.shot(Stand.display, "cursor-bench-20-cursors")
        load0 = os.getloadavg()[0]
        rounds = frame_rounds(a, peers)
        load1 = os.getloadavg()[0]
        none, unseen, drawn = rounds["none"]["intervals"], rounds["unseen"]["intervals"], rounds["drawn"]["intervals"]
        print(f"board of 300 notes redrawn every frame, {ROUNDS} rounds of each kind, {ROUND_MS / 1000:.0f} s each, alternating "
              f"(load average {load0:.1f} → {load1:.1f}):")
        print(f"  {PEERS} remote cursors at {RATE} Hz: frame time {fmt(drawn)}; no cursors: {fmt(none)}; "
              f"p95 against none {q(drawn, 0.95) - q(none, 0.95):+.1f} ms, median {q(drawn, 0.5) - q(none, 0.5):+.1f} ms")
        print(f"  the same messages from users not present (taken, none drawn): {fmt(unseen)}; "
              f"p95 against none {q(unseen, 0.95) - q(none, 0.95):+.1f} ms")
        print("  the canvas's draw times (median / p95): " + ", ".join(
            f"{k} {q(v['draws'], 0.5):.2f} / {q(v['draws'], 0.95):.2f} ms" for k, v in rounds.items()))
        print(f"  cursors drawn at the end of each drawn round: {rounds['drawn']['cursors']}; over 2 s: {counted['messages']} cursor "
              f"messages arrived, {counted['moves']} cursor moves drawn, {counted['moved']} of {counted['drawn']} drawn cursors moved")
        peers.ask("off")

        bob = collab.Window(Stand, Stand.user[BOB])
        bob.s.wait_for("return !!document.querySelector('[data-testid=shared-with-me] button')", 120)
        bob.click_starting("[data-testid=shared-with-me] button", "Cursor bench")
        bob.s.wait_for("const b = window.__TOBREL_TEST__.editing.board().currentBoard;"
                       f"return !!b && (b.id === {json.dumps(cloud)} || b.cloudId === {json.dumps(cloud)});", 60)
        alice_id = Stand.user[ALICE]["id"]
        bob.s.wait_for(f"return Array.from(document.querySelectorAll('[data-testid=presence-avatar]')).some(a => a.dataset.userId === {json.dumps(alice_id)})", 120)
        load0 = os.getloadavg()[0]
        page, echo, node, missed = latency(a, bob, peers, Stand.display, alice_id)
        load1 = os.getloadavg()[0]
        print(f"cursor latency, {len(page)} samples ({missed} not seen), load average {load0:.1f} → {load1:.1f}:")
        print(f"  Alice's pointer move (XTest) → Bob's window draws her cursor: median {statistics.median(page):.1f} ms, "
              f"p95 {q(page, 0.95):.1f} ms")
        print(f"  the same message between two sockets through the service, no window: median {statistics.median(node):.1f} ms, "
              f"p95 {q(node, 0.95):.1f} ms; ratio of medians {statistics.median(page) / max(statistics.median(node), 1e-3):.1f}")
        print(f"  the pointer's local echo (XTest motion sent → Alice's page has the pointermove): median {statistics.median(echo):.1f} ms")
    finally:
        if peers:
            peers.close()
        Stand.tearDownClass()


if __name__ == "__main__":
    main()
