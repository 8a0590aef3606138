"""A board of 10,000 elements in the real window (1,280 x 800), two measures, each alternating
round by round with its reference in the same page:
- open: `loadBoardData` of the board (the typed `get_board`, the store's load, React's commit) to the
  first animation frame after the canvas's first draw of it, against the raw transport of the same
  board into the page (the bridge's `get_board` reply in hand, no checks, no store). Between rounds
  an empty board is opened. The steps apart are timed in the same round: the typed reply, the
  store's `loadBoard` into a fresh store.
- zoom: a continuous ctrl+wheel zoom over 10,000 cards (notes, to-do lists, swatches, links and
  columns, 100 a row) from zoom 1 over the board's middle out to about 0.1 and back, three times,
  one ctrl+wheel event a frame dispatched on the canvas (the page's own handler and everything
  after it); timed, the interval between painted frames (those after a canvas draw). The reference
  is a plain canvas over the board doing the same zoom sequence, drawing one bitmap of a card per
  card in view, scaled (the cards' five looks made once at 220 x 160).
TOBREL_BENCH_ROUNDS pairs of each (default 5); TOBREL_BENCH_ONLY=open or zoom runs one. Prints
figures; checks nothing."""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

ROUNDS = int(os.environ.get("TOBREL_BENCH_ROUNDS", "5"))
ONLY = os.environ.get("TOBREL_BENCH_ONLY", "")
STEPS = 12  # ctrl+wheel events of the largest step (x e^-0.2) from zoom 1 to about 0.09

# 10,000 elements of every kind, as canvas_bench.py's big board, and an empty board to switch to.
MAKE = """
const [name, kinds] = arguments;
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', name);
const elements = [];
for (let i = 0; i < 10000; i++) {
  const x = (i % 100) * 260, y = Math.floor(i / 100) * 200, k = kinds[i % kinds.length];
  const e = {id: 'e' + i, type: k, x, y, width: 220, height: 160, rotation: 0, zIndex: i % 50};
  if (k === 'note') Object.assign(e, {title: 'Note', content: '**bold** text ' + i + ' and a second line of words to wrap'});
  if (k === 'todo') Object.assign(e, {title: 'List', items: [{id: 'a', text: 'first', completed: false}, {id: 'b', text: 'second', completed: true}]});
  if (k === 'swatch') e.color = '#3366aa';
  if (k === 'link') Object.assign(e, {linkType: 'url', label: 'Site', url: 'https://example.com/a'});
  if (k === 'column') Object.assign(e, {title: 'Col', children: [], padding: 16, titleFontSize: 18});
  if (k === 'image') Object.assign(e, {src: 'missing.png', originalWidth: 220, originalHeight: 160});
  if (k === 'connector') Object.assign(e, {startEndpoint: {kind: 'free', x, y}, endEndpoint: {kind: 'free', x: x + 200, y: y + 100}});
  elements.push(e);
}
if (await window.__TOBREL_BRIDGE__.invoke('save_board', {boardData: {board, elements, viewport: {zoom: 1, panX: 13000, panY: 10000}}}) !== true) throw new Error('not written');
const empty = await t.editing.boards('createNewBoard', name + ' empty');
return [board.id, empty.id];
"""

OPEN_OURS = """
const [id, empty] = arguments, t = window.__TOBREL_TEST__;
const raf = () => new Promise((r) => requestAnimationFrame(r));
if (!(await t.editing.boards('loadBoardData', empty))) throw new Error('not opened');
for (let i = 0; i < 5; i++) await raf();
const frames = t.canvas.counters().frames;
const started = performance.now();
if (!(await t.editing.boards('loadBoardData', id))) throw new Error('not opened');
const opened = performance.now();
while (t.canvas.counters().frames === frames || t.canvas.counters().lastDrawn === 0) await raf();
// The frame after the draw: the one the draw is presented in has begun.
const drawn = performance.now();
await raf();
const painted = performance.now();
return {openedMs: opened - started, drawnMs: drawn - started, paintedMs: painted - started, drawn: t.canvas.counters().lastDrawn};
"""

OPEN_RAW = """
const [id] = arguments, t = window.__TOBREL_TEST__;
const raf = () => new Promise((r) => requestAnimationFrame(r));
for (let i = 0; i < 5; i++) await raf();
const b0 = performance.now();
const raw = await window.__TOBREL_BRIDGE__.invoke('get_board', {boardId: id});
const b1 = performance.now();
const doc = await t.invoke('get_board', {boardId: id});
const b2 = performance.now();
t.editing.createBoardStore().getState().loadBoard(doc);
const b3 = performance.now();
return {rawMs: b1 - b0, typedMs: b2 - b1, loadBoardMs: b3 - b2, count: raw.elements.length};
"""

ZOOM_OURS = """
const [steps] = arguments, t = window.__TOBREL_TEST__;
const raf = () => new Promise((r) => requestAnimationFrame(r));
await t.act('board', 'setZoom', 1);
await t.act('board', 'setPan', 13000, 10000);
for (let i = 0; i < 20; i++) await raf();
const el = document.querySelector('canvas');
const rect = el.getBoundingClientRect();
const wheel = (dy) => el.dispatchEvent(new WheelEvent('wheel', {deltaX: 0, deltaY: dy, deltaMode: 0, ctrlKey: true,
  clientX: rect.left + rect.width / 2, clientY: rect.top + rect.height / 2, bubbles: true, cancelable: true}));
t.canvas.drawTimes(true);
const stamps = [], zooms = [];
let f = 0, last = t.canvas.counters().frames, frames = 0;
await new Promise((done) => {
  const tick = (ts) => {
    const now = t.canvas.counters().frames;
    if (now !== last || f === 0) stamps.push(ts);
    frames += now !== last ? 1 : 0;
    last = now;
    if (f === 6 * steps) { done(); return; }
    if (f % steps === 0) zooms.push(t.editing.viewport().zoom);
    wheel(Math.floor(f / steps) % 2 === 0 ? 20 : -20);
    f++;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
});
const gaps = [];
for (let i = 1; i < stamps.length; i++) gaps.push(stamps[i] - stamps[i - 1]);
return {gaps, frames, draws: t.canvas.drawTimes(true), zooms};
"""

ZOOM_PLAIN = """
const [steps, kinds] = arguments;
const el = document.querySelector('canvas');
const rect = el.getBoundingClientRect();
const r = window.devicePixelRatio || 1;
const c = document.createElement('canvas');
c.width = Math.round(rect.width * r); c.height = Math.round(rect.height * r);
c.style.cssText = `position:fixed;left:${rect.left}px;top:${rect.top}px;width:${rect.width}px;height:${rect.height}px;z-index:9999`;
document.body.appendChild(c);
const g = c.getContext('2d');
// One bitmap a look: a card with a title and a line of text, at zoom 1.
const looks = kinds.map((k, i) => {
  const b = document.createElement('canvas');
  b.width = 220 * r; b.height = 160 * r;
  const x = b.getContext('2d');
  x.scale(r, r);
  x.fillStyle = `hsl(${i * 60}, 60%, 85%)`;
  x.beginPath(); x.roundRect(1, 1, 218, 158, 8); x.fill();
  x.strokeStyle = 'rgba(0,0,0,0.3)'; x.lineWidth = 2; x.stroke();
  x.fillStyle = '#222'; x.font = '600 18px sans-serif'; x.fillText(k, 12, 30);
  x.font = '16px sans-serif'; x.fillText('some text of the card', 12, 60);
  return b;
});
const cx = 13000, cy = 10000;
let zoom = 1;
const stamps = [];
let f = 0;
try {
  await new Promise((done) => {
    const tick = (ts) => {
      stamps.push(ts);
      if (f === 6 * steps) { done(); return; }
      zoom *= Math.exp(Math.floor(f / steps) % 2 === 0 ? -0.2 : 0.2);
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.fillStyle = '#f4f4f4';
      g.fillRect(0, 0, c.width, c.height);
      const s = zoom * r, w = 220 * s, h = 160 * s;
      for (let i = 0; i < 10000; i++) {
        const sx = c.width / 2 + ((i % 100) * 260 - cx) * s, sy = c.height / 2 + (Math.floor(i / 100) * 200 - cy) * s;
        if (sx > c.width || sy > c.height || sx + w < 0 || sy + h < 0) continue;
        g.drawImage(looks[i % looks.length], sx, sy, w, h);
      }
      f++;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
} finally { c.remove(); }
const gaps = [];
for (let i = 1; i < stamps.length; i++) gaps.push(stamps[i] - stamps[i - 1]);
return {gaps};
"""


def q(xs, p):
    s = sorted(xs)
    return s[min(len(s) - 1, int(p * (len(s) - 1)))]


def rng(xs, f="{:.2f}"):
    return f"{f.format(statistics.median(xs))} ({f.format(min(xs))}-{f.format(max(xs))})"


def load():
    return f"{os.getloadavg()[0]:.1f}"


def open_rounds(s):
    ids = s.run_async(MAKE, "Open", ["note", "todo", "swatch", "link", "column", "image", "connector"])
    ours, raw, ratios = [], [], []
    for r in range(ROUNDS):
        for mine in ((True, False) if r % 2 == 0 else (False, True)):
            if mine:
                ours.append(s.run_async(OPEN_OURS, *ids))
            else:
                raw.append(s.run_async(OPEN_RAW, ids[0]))
        o, p = ours[-1], raw[-1]
        ratios.append(o["paintedMs"] / p["rawMs"])
        print(f"  open round {r + 1}: loadBoardData -> painted {o['paintedMs']:.0f} ms (opened {o['openedMs']:.0f}, drawn {o['drawnMs']:.0f}, "
              f"{o['drawn']} drawn); raw get_board {p['rawMs']:.0f} ms; typed {p['typedMs']:.0f} ms, loadBoard {p['loadBoardMs']:.0f} ms; "
              f"ratio {ratios[-1]:.2f}; load {load()}", flush=True)
    print(f"open a 10,000-element board -> first painted frame / raw get_board, {ROUNDS} pairs: {rng(ratios)}; "
          f"ours {rng([o['paintedMs'] for o in ours], '{:.0f}')} ms (loadBoardData resolved {rng([o['openedMs'] for o in ours], '{:.0f}')}), "
          f"raw {rng([p['rawMs'] for p in raw], '{:.0f}')} ms; apart: typed get_board {rng([p['typedMs'] for p in raw], '{:.0f}')} ms, "
          f"loadBoard {rng([p['loadBoardMs'] for p in raw], '{:.0f}')} ms", flush=True)


def zoom_rounds(s):
    kinds = ["note", "todo", "swatch", "link", "column"]
    ids = s.run_async(MAKE, "Zoom", kinds)
    s.run_async("const t = window.__TOBREL_TEST__; if (!(await t.editing.boards('loadBoardData', arguments[0]))) throw new Error('not opened');", ids[0])
    ours, plain, med, p95, longest = [], [], [], [], []
    for r in range(ROUNDS):
        for mine in ((True, False) if r % 2 == 0 else (False, True)):
            if mine:
                ours.append(s.run_async(ZOOM_OURS, STEPS))
            else:
                plain.append(s.run_async(ZOOM_PLAIN, STEPS, kinds))
        o, p = ours[-1]["gaps"], plain[-1]["gaps"]
        med.append(statistics.median(o) / statistics.median(p))
        p95.append(q(o, 0.95) / q(p, 0.95))
        longest.append(max(o))
        d = ours[-1]["draws"] or [0]
        print(f"  zoom round {r + 1}: ours interval median {statistics.median(o):.0f} ms, p95 {q(o, 0.95):.0f}, longest {max(o):.0f}, "
              f"{sum(g > 50 for g in o)} of {len(o)} over 50 ms ({ours[-1]['frames']} draws for {6 * STEPS} wheel events; draw median "
              f"{statistics.median(d):.0f} ms, longest {max(d):.0f}; zooms {', '.join(f'{z:.2f}' for z in ours[-1]['zooms'][:3])}); plain median "
              f"{statistics.median(p):.0f} ms, p95 {q(p, 0.95):.0f}, longest {max(p):.0f}; load {load()}", flush=True)
        time.sleep(1)
    allo = [g for o in ours for g in o["gaps"]]
    allp = [g for p in plain for g in p["gaps"]]
    print(f"continuous ctrl+wheel zoom 1 <-> 0.1 over 10,000 cards, {ROUNDS} pairs of rounds ({6 * STEPS} events each): "
          f"interval ours / plain per pair {rng(med)}, p95 {rng(p95)}; ours longest per round {rng(longest, '{:.0f}')} ms, "
          f"{sum(g > 50 for g in allo)} of {len(allo)} frames over 50 ms; plain longest {max(allp):.0f} ms, "
          f"{sum(g > 50 for g in allp)} of {len(allp)} over 50 ms", flush=True)


def main():
    display = harness.Display()
    try:
        s = harness.Session(display, harness.APP_EXE)
        try:
            s.wait_for_app()
            s.call("POST", f"/session/{s.id}/window/rect", {"x": 0, "y": 0, "width": 1280, "height": 800})
            print(f"load average at start: {load()}", flush=True)
            if ONLY in ("", "open"):
                open_rounds(s)
            if ONLY in ("", "zoom"):
                zoom_rounds(s)
            print(f"load average at end: {load()}")
        finally:
            s.close()
    finally:
        display.close()


if __name__ == "__main__":
    main()
