"""A drag of 50 selected elements on a 10,000-element board in the real window: each move is the
store change a drag makes (the 50 moved by 8 units through `updateElements`), timed from that
change to the start of the animation frame after the canvas drew it (that frame has been
presented), against a plain canvas in the same page moving 50 bitmaps the same way (change →
drawn in the next animation frame → the frame after). Pair by pair, alternating; the canvas's
`drawFrame` times during the moves and at rest; frames drawn per move. The moves are store
changes, not pointer events: the pointer's own path (hit test, drag controller) is not in these
figures. TOBREL_BENCH_ROUNDS moves (default 60). Prints figures; checks nothing."""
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

DRAG = """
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


def q(xs, p):
    s = sorted(xs)
    return s[min(len(s) - 1, int(p * (len(s) - 1)))]


def main():
    moves = int(os.environ.get("TOBREL_BENCH_ROUNDS", "60"))
    display = harness.Display()
    try:
        s = harness.Session(display, harness.APP_EXE)
        try:
            s.wait_for_app()
            s.call("POST", f"/session/{s.id}/window/rect", {"x": 0, "y": 0, "width": 1280, "height": 800})
            print(f"load average at start: {os.getloadavg()[0]:.1f}")
            s.run_async(OPEN_BIG)
            r = s.run_async(DRAG, moves)
            ratios = [a / b for a, b in zip(r["ours"], r["plain"])]
            lo, hi = q(ratios, 0.25), q(ratios, 0.75)
            print(f"drag of {r['selected']} selected on 10,000 elements, {moves} moves (store change -> painted):")
            print(f"  ours median {statistics.median(r['ours']):.0f} ms ({min(r['ours']):.0f}-{max(r['ours']):.0f}); plain canvas moving 50 bitmaps "
                  f"{statistics.median(r['plain']):.0f} ms ({min(r['plain']):.0f}-{max(r['plain']):.0f}); ratio per pair "
                  f"{statistics.median(ratios):.2f} ({lo:.2f}-{hi:.2f})")
            print(f"  drawFrame at rest median {statistics.median(r['rest']):.1f} ms, p95 {q(r['rest'], 0.95):.1f}; during the moves median "
                  f"{statistics.median(r['during']):.1f} ms, p95 {q(r['during'], 0.95):.1f}; frames drawn per move: median "
                  f"{statistics.median(r['framesPerMove']):.0f}, {len(r['during'])} frames for {moves} moves")
            print(f"load average at end: {os.getloadavg()[0]:.1f}")
        finally:
            s.close()
    finally:
        display.close()


if __name__ == "__main__":
    main()
