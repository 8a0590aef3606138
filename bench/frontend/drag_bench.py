"""A drag of 50 selected elements on a 10,000-element board in the real window, with real pointer
input: the end-to-end tests' X helper presses the first button on one of the 50 (XTest), moves in
20 steps of 8 px 40 ms apart and releases; each `pointermove` the page receives is timed from the
X helper's sending of that motion (TOBREL_X11_TIMES, wall clock against the page's
`performance.timeOrigin`) to the first animation-frame callback of the frame after the first
canvas draw that began once the page had the event (that frame has been presented; a draw made
outside the animation-frame callbacks, as the scheduler makes one for a change that comes while a
frame is being prepared, counts as drawn in the next frame); also from the
page's first listener of the event (the event's own `timeStamp` is not on the page's clock in
every session, so it is only reported). The
reference is a plain canvas over the board in the same page taking the same real drag and drawing
50 bitmaps moved by the pointer in the next animation frame, timed the same way. Drags alternate
ours / plain, TOBREL_BENCH_ROUNDS pairs (default 8), each drag going back the way the last went.
Also the canvas's `drawFrame` times at rest and during the drags, and frames drawn per move.
TOBREL_DRAG_MODE=store times the older partial path instead (the store change a drag makes, not
the pointer's path), for comparison with the earlier tables. Prints figures; checks nothing."""
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

OPEN_BIG = """
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', 'Big');
const kinds = ['note', 'todo', 'swatch', 'link', 'column', 'image', 'connector'];
const elements = [];
for (let i = 0; i < 10000; i++) {
  const x = (i % 100) * 260, y = Math.floor(i / 100) * 200, k = kinds[i % 7];
  const e = {id: 'e' + i, type: k, x, y, width: 220, height: 160, rotation: 0, zIndex: i % 50};
  if (k === 'note') Object.assign(e, {title: 'Note', content: '**bold** text ' + i});
  if (k === 'todo') Object.assign(e, {title: 'List', items: [{id: 'a', text: 'first', completed: false}]});
  if (k === 'swatch') e.color = '#3366aa';
  if (k === 'link') Object.assign(e, {linkType: 'url', label: 'Site', url: 'https://example.com/a'});
  if (k === 'column') Object.assign(e, {title: 'Col', children: [], padding: 16, titleFontSize: 18});
  if (k === 'image') Object.assign(e, {src: 'missing.png', originalWidth: 220, originalHeight: 160});
  if (k === 'connector') Object.assign(e, {startEndpoint: {kind: 'attached', elementId: 'e' + (i - 1), anchor: 'right-center'}, endEndpoint: {kind: 'free', x: x + 200, y: y + 100}});
  elements.push(e);
}
if (await window.__TOBREL_BRIDGE__.invoke('save_board', {boardData: {board, elements, viewport: {zoom: 1, panX: 1300, panY: 500}}}) !== true) throw new Error('not written');
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('not opened');
return board.id;
"""

STORE_DRAG = """
const moves = arguments[0], t = window.__TOBREL_TEST__;
const raf = () => new Promise((r) => requestAnimationFrame(r));
const settle = async () => { for (let i = 0; i < 4; i++) await Promise.resolve(); };
// Fifty elements in view (rows 1-5, columns 2-11), not connectors.
const ids = [];
for (let row = 1; row <= 5 && ids.length < 50; row++) for (let col = 2; col < 14 && ids.length < 50; col++) {
  const i = row * 100 + col;
  if (i % 7 !== 6) ids.push('e' + i);
}
await t.act('board', 'selectElements', ids);
for (let i = 0; i < 10; i++) await raf();
t.canvas.drawTimes(true);
for (let i = 0; i < 30; i++) { t.canvas.forceRender(); await raf(); }
const rest = t.canvas.drawTimes(true);
const start = new Map();
for (const e of t.editing.elements(ids)) start.set(e.id, e);
// The plain reference: a canvas over the page drawing 50 bitmaps at their new places.
const c = document.createElement('canvas');
c.width = 1000; c.height = 640;
c.style.cssText = 'position:fixed;left:0;top:0;width:1000px;height:640px;z-index:9999;pointer-events:none';
document.body.appendChild(c);
const g = c.getContext('2d');
const bitmaps = ids.map((_, k) => { const b = document.createElement('canvas'); b.width = 220; b.height = 160;
  const x = b.getContext('2d'); x.fillStyle = 'hsl(' + k * 7 + ', 60%, 50%)'; x.fillRect(0, 0, 220, 160); return b; });
const ours = [], plain = [], framesPerMove = [], during = [];
let dx = 0;
try {
  for (let m = 0; m < moves; m++) {
    dx += 8;
    // Ours: the drag's store change, then the frame that draws it, then the frame after.
    const f0 = t.canvas.counters().frames;
    const patch = {};
    for (const id of ids) { const e = start.get(id); patch[id] = {x: (e ? e.x : 0) + dx, y: e ? e.y : 0}; }
    let t0 = performance.now();
    t.act('board', 'updateElements', patch);
    await settle();
    while (t.canvas.counters().frames === f0) await raf();
    await raf();
    ours.push(performance.now() - t0);
    framesPerMove.push(t.canvas.counters().frames - f0);
    // The plain canvas: the same 50 moved by the same step.
    t0 = performance.now();
    await raf();
    g.clearRect(0, 0, 1000, 640);
    for (let k = 0; k < bitmaps.length; k++) g.drawImage(bitmaps[k], (k % 10) * 90 + (dx % 200), Math.floor(k / 10) * 110, 80, 60);
    await raf();
    plain.push(performance.now() - t0);
  }
  during.push(...t.canvas.drawTimes(true));
} finally { c.remove(); }
return {ours, plain, framesPerMove, rest, during, selected: ids.length};
"""


# Selects the fifty, records every animation-frame callback (its frame's timestamp, when it ran, and
# whether it drew the board canvas), the pointer events and the plain canvas's draws; answers where
# to press on a selected element in view (window coordinates: the page fills the window).
ARM = """
const t = window.__TOBREL_TEST__;
const raf = () => new Promise((r) => requestAnimationFrame(r));
await t.act('board', 'setGridEnabled', false);
const ids = [];
for (let row = 1; row <= 5 && ids.length < 50; row++) for (let col = 2; col < 14 && ids.length < 50; col++) {
  const i = row * 100 + col;
  if (i % 7 !== 6) ids.push('e' + i);
}
await t.act('board', 'selectElements', ids);
for (let i = 0; i < 10; i++) await raf();
t.canvas.drawTimes(true);
for (let i = 0; i < 30; i++) { t.canvas.forceRender(); await raf(); }
const rest = t.canvas.drawTimes(true);
const B = window.__dragBench = {recording: false, ticks: [], draws: [], plainDraws: [], events: [], rest};
const orig = window.requestAnimationFrame.bind(window);
// A draw made outside the animation-frame callbacks (the scheduler draws a change made while a
// frame is being prepared in a microtask of the change's own task, an event's too) is rendered in
// the next frame: it is recorded with that frame's timestamp, so that, as for a draw in a
// callback, the frame after the one that carried it counts as painted. An event's such draw is
// timed when its task's microtasks ran; any other one at the next frame's first callback.
let seen = t.canvas.counters().frames, loose = [];
window.requestAnimationFrame = (cb) => orig((ts) => {
  if (!B.recording) { try { return cb(ts); } finally { seen = t.canvas.counters().frames; } }
  const start = performance.now();
  if (t.canvas.counters().frames !== seen) loose.push(start);
  for (const at of loose) B.draws.push([ts, at]);
  loose = [];
  seen = t.canvas.counters().frames;
  B.ticks.push([ts, start]);
  const f0 = t.canvas.counters().frames;
  try { return cb(ts); } finally { seen = t.canvas.counters().frames; if (seen !== f0) B.draws.push([ts, start]); }
});
// Every frame is asked for, so the frame after a drawn one starts on time in both cases.
const loop = () => { if (B.recording) requestAnimationFrame(loop); };
B.loop = loop;
for (const type of ['pointerdown', 'pointermove', 'pointerup']) {
  window.addEventListener(type, (e) => { if (B.recording) B.events.push([type, e.timeStamp, performance.now(), e.clientX]); }, true);
  window.addEventListener(type, () => queueMicrotask(() => {
    if (!B.recording || t.canvas.counters().frames === seen) return;
    loose.push(performance.now());
    seen = t.canvas.counters().frames;
  }));
}
B.origin = performance.timeOrigin;
// The plain reference: a canvas over the board drawing 50 bitmaps where the pointer moved them.
const el = document.querySelector('canvas');
const rect = el.getBoundingClientRect();
const c = document.createElement('canvas');
c.width = rect.width; c.height = rect.height;
c.style.cssText = `position:fixed;left:${rect.left}px;top:${rect.top}px;width:${rect.width}px;height:${rect.height}px;z-index:9999;display:none`;
document.body.appendChild(c);
const g = c.getContext('2d');
const bitmaps = ids.map((_, k) => { const b = document.createElement('canvas'); b.width = 220; b.height = 160;
  const x = b.getContext('2d'); x.fillStyle = 'hsl(' + k * 7 + ', 60%, 50%)'; x.fillRect(0, 0, 220, 160); return b; });
let down = null, offset = 0, pending = false, base = 0;
const paint = (ts) => {
  pending = false;
  B.plainDraws.push([ts, performance.now()]);
  g.clearRect(0, 0, c.width, c.height);
  for (let k = 0; k < bitmaps.length; k++) g.drawImage(bitmaps[k], (k % 10) * 110 + ((base + offset) % 200), Math.floor(k / 10) * 130 + 40, 100, 72);
};
c.addEventListener('pointerdown', (e) => { down = e.clientX; c.setPointerCapture(e.pointerId); });
c.addEventListener('pointermove', (e) => { if (down === null) return; offset = e.clientX - down; if (!pending) { pending = true; requestAnimationFrame(paint); } });
c.addEventListener('pointerup', () => { down = null; base += offset; offset = 0; });
B.plain = c;
// A selected element near the view's centre, not a connector.
const v = t.editing.viewport();
const w = (x, y) => ({x: rect.left + rect.width / 2 + (x - v.panX) * v.zoom, y: rect.top + rect.height / 2 + (y - v.panY) * v.zoom});
let best = null;
for (const e of t.editing.elements(ids)) {
  const p = w(e.x + e.width / 2, e.y + e.height / 2);
  const d = Math.abs(p.x - rect.left - rect.width / 2) + Math.abs(p.y - rect.top - rect.height / 2);
  if (p.x > rect.left + 100 && p.x < rect.right - 300 && p.y > rect.top + 50 && p.y < rect.bottom - 50 && (!best || d < best.d))
    best = {d, x: p.x, y: p.y, id: e.id};
}
return {at: best, selected: ids.length};
"""

START = """
const B = window.__dragBench, plain = arguments[0];
B.plain.style.display = plain ? 'block' : 'none';
B.ticks = []; B.draws = []; B.plainDraws = []; B.events = [];
window.__TOBREL_TEST__.canvas.drawTimes(true);
await new Promise((r) => requestAnimationFrame(r));
B.recording = true;
B.loop();
"""

# Per pointermove: from the event to the first callback of the frame after the first draw that
# started once the page had the event (that draw shows it: every move changes where the fifty are).
STOP = """
const B = window.__dragBench, plain = arguments[0], t = window.__TOBREL_TEST__;
for (let i = 0; i < 5; i++) await new Promise((r) => requestAnimationFrame(r));
B.recording = false;
B.plain.style.display = 'none';
const draws = plain ? B.plainDraws : B.draws;
// Only the moves with the button held: the hover move before the press moves nothing.
const down = B.events.findIndex((e) => e[0] === 'pointerdown');
const up = B.events.findIndex((e, i) => i > down && e[0] === 'pointerup');
const moves = B.events.filter((e, i) => e[0] === 'pointermove' && down >= 0 && i > down && (up < 0 || i < up));
const lat = [], fromArrival = [], skew = [], painted = [];
let lost = 0, di = 0, ti = 0;
for (const [, stamp, arrived, clientX] of moves) {
  while (di < draws.length && draws[di][1] < arrived) di++;
  if (di === draws.length) { lost++; continue; }
  while (ti < B.ticks.length && B.ticks[ti][0] <= draws[di][0]) ti++;
  if (ti === B.ticks.length) { lost++; continue; }
  lat.push(B.ticks[ti][1] - stamp);
  painted.push([clientX, B.origin + arrived, B.origin + B.ticks[ti][1]]);
  fromArrival.push(B.ticks[ti][1] - arrived);
  skew.push(arrived - stamp);
}
const first = moves.length ? moves[0][2] : 0, last = moves.length ? moves[moves.length - 1][2] : 0;
const drawn = draws.filter((d) => d[1] >= first && d[1] <= last).length + 1;
// The longest wait between two frames while the moves came.
let gap = 0;
for (let i = 1; i < B.ticks.length; i++) if (B.ticks[i][1] >= first && B.ticks[i - 1][1] <= last) gap = Math.max(gap, B.ticks[i][1] - B.ticks[i - 1][1]);
return {lat, fromArrival, skew, painted, lost, moves: moves.length, drawn, gap, during: plain ? [] : t.canvas.drawTimes(true)};
"""


def q(xs, p):
    s = sorted(xs)
    return s[min(len(s) - 1, int(p * (len(s) - 1)))]


def med(xs):
    return statistics.median(xs) if xs else float("nan")


def store_mode(s, moves):
    r = s.run_async(STORE_DRAG, moves)
    ratios = [a / b for a, b in zip(r["ours"], r["plain"])]
    print(f"drag of {r['selected']} selected on 10,000 elements, {moves} moves (store change -> painted; not the pointer's path):")
    print(f"  ours median {med(r['ours']):.0f} ms ({min(r['ours']):.0f}-{max(r['ours']):.0f}); plain canvas moving 50 bitmaps "
          f"{med(r['plain']):.0f} ms ({min(r['plain']):.0f}-{max(r['plain']):.0f}); ratio per pair "
          f"{med(ratios):.2f} ({q(ratios, 0.25):.2f}-{q(ratios, 0.75):.2f})")
    print(f"  longest interval between frames during a drag: ours median {med([g['gap'] for g in rows['ours']]):.0f} ms "
          f"(range {min(g['gap'] for g in rows['ours']):.0f}-{max(g['gap'] for g in rows['ours']):.0f}), plain "
          f"{med([g['gap'] for g in rows['plain']]):.0f} ms ({min(g['gap'] for g in rows['plain']):.0f}-{max(g['gap'] for g in rows['plain']):.0f})")
    print(f"  drawFrame at rest median {med(r['rest']):.1f} ms, p95 {q(r['rest'], 0.95):.1f}; during the moves median "
          f"{med(r['during']):.1f} ms, p95 {q(r['during'], 0.95):.1f}; frames drawn per move: median "
          f"{med(r['framesPerMove']):.0f}, {len(r['during'])} frames for {moves} moves")


def from_sent(painted, times):
    """Per move the page saw: from the X helper's sending of the motion to that point (the last one
    sent before the page had it) to the painted frame, on the wall clock."""
    sent = []
    with open(times) as f:
        for line in f:
            x, _, ms = line.split()
            sent.append((int(x), float(ms)))
    out = []
    for client_x, arrived, done in painted:
        at = [ms for x, ms in sent if x == round(client_x) and ms <= arrived + 1]
        if at:
            out.append(done - at[-1])
    return out


def pointer_mode(display, s, rounds):
    times = os.path.join(s.env.root, "x11-times.txt")
    os.environ["TOBREL_X11_TIMES"] = times
    a = s.run_async(ARM)
    if not a["at"]:
        raise SystemExit("no selected element in view to press on")
    x, y = int(a["at"]["x"]), int(a["at"]["y"])
    rows = {"ours": [], "plain": []}
    ratios, during, rest = [], [], s.execute("return window.__dragBench.rest")
    step = 160
    for r in range(rounds):
        for plain in ((False, True) if r % 2 == 0 else (True, False)):
            kind = "plain" if plain else "ours"
            # Ours goes back the way its last drag went, so the fifty stay where the press finds them.
            x1, x2 = (x, x + step) if len(rows[kind]) % 2 == 0 or plain else (x + step, x)
            s.run_async(START, plain)
            if os.path.exists(times):
                os.remove(times)
            if harness.drag_pointer(display, "Tobrel", (x1, y), (x2, y)) != 0:
                raise SystemExit("the X helper could not drag in the window")
            got = s.run_async(STOP, plain)
            got["sent"] = from_sent(got["painted"], times)
            rows[kind].append(got)
            if not plain:
                during += rows[kind][-1]["during"]
        o, p = rows["ours"][-1], rows["plain"][-1]
        if o["sent"] and p["sent"]:
            ratios.append(med(o["sent"]) / med(p["sent"]))
        print(f"  pair {r + 1}: ours median {med(o['sent']):.0f} ms from the motion sent ({med(o['fromArrival']):.0f} from the page's receipt) over {o['moves']} moves ({o['drawn']} frames, {o['lost']} not seen); "
              f"plain {med(p['sent']):.0f} ms ({med(p['fromArrival']):.0f}) over {p['moves']} moves ({p['drawn']} frames, {p['lost']} not seen); "
              f"load {os.getloadavg()[0]:.1f}", flush=True)
    ours = [v for g in rows["ours"] for v in g["sent"]]
    plain = [v for g in rows["plain"] for v in g["sent"]]
    ours_in = [v for g in rows["ours"] for v in g["fromArrival"]]
    plain_in = [v for g in rows["plain"] for v in g["fromArrival"]]
    in_ratios = [med(o["fromArrival"]) / med(p["fromArrival"]) for o, p in zip(rows["ours"], rows["plain"]) if o["fromArrival"] and p["fromArrival"]]
    skew = [v for g in rows["ours"] + rows["plain"] for v in g["skew"]]
    moves = sum(g["moves"] for g in rows["ours"])
    drawn = sum(g["drawn"] for g in rows["ours"])
    print(f"drag of {a['selected']} selected on 10,000 elements, real pointer (XTest), {rounds} pairs of drags, motion sent -> painted:")
    print(f"  ours median {med(ours):.0f} ms (p95 {q(ours, 0.95):.0f}, {min(ours):.0f}-{max(ours):.0f}) over {len(ours)} moves; "
          f"plain canvas moving 50 bitmaps median {med(plain):.0f} ms (p95 {q(plain, 0.95):.0f}, {min(plain):.0f}-{max(plain):.0f}) "
          f"over {len(plain)} moves")
    print(f"  ratio of the drags' medians, per pair: median {med(ratios):.2f} (range {min(ratios):.2f}-{max(ratios):.2f})")
    print(f"  from the page's first listener of each pointermove: ours median {med(ours_in):.0f} ms, plain {med(plain_in):.0f} ms; "
          f"ratio per pair median {med(in_ratios):.2f} (range {min(in_ratios):.2f}-{max(in_ratios):.2f})")
    print(f"  moves the page got: {moves} of {22 * rounds} sent to ours (WebKit merges motions while the page is busy), "
          f"{sum(g['moves'] for g in rows['plain'])} to the plain canvas; frames drawn during ours: {drawn} for {moves} moves; "
          f"the event's timeStamp minus the page's receipt: median {-med(skew):.1f} ms (its clock is not the page's in every session)")
    print(f"  longest interval between frames during a drag: ours median {med([g['gap'] for g in rows['ours']]):.0f} ms "
          f"(range {min(g['gap'] for g in rows['ours']):.0f}-{max(g['gap'] for g in rows['ours']):.0f}), plain "
          f"{med([g['gap'] for g in rows['plain']]):.0f} ms ({min(g['gap'] for g in rows['plain']):.0f}-{max(g['gap'] for g in rows['plain']):.0f})")
    print(f"  drawFrame at rest median {med(rest):.1f} ms, p95 {q(rest, 0.95):.1f}; during the drags median "
          f"{med(during):.1f} ms, p95 {q(during, 0.95):.1f}")


def main():
    mode = os.environ.get("TOBREL_DRAG_MODE", "pointer")
    rounds = int(os.environ.get("TOBREL_BENCH_ROUNDS", "60" if mode == "store" else "8"))
    display = harness.Display()
    try:
        s = harness.Session(display, harness.APP_EXE)
        try:
            s.wait_for_app()
            s.call("POST", f"/session/{s.id}/window/rect", {"x": 0, "y": 0, "width": 1280, "height": 800})
            print(f"load average at start: {os.getloadavg()[0]:.1f}")
            s.run_async(OPEN_BIG)
            if mode == "store":
                store_mode(s, rounds)
            else:
                pointer_mode(display, s, rounds)
            print(f"load average at end: {os.getloadavg()[0]:.1f}")
        finally:
            s.close()
    finally:
        display.close()


if __name__ == "__main__":
    main()
