"""The view moved to the frame that shows it, in the real window: two swatches meet at the board's
origin above 10,000 notes, to-do lists and swatches (about 100 in view) and the view alternates between 50 units either side of it; timed to the start of the
animation frame after the one whose canvas pixel at the view's centre shows the other swatch.
Two kinds, each alternating pair by pair with its reference: the store's `setPan` (as the fit,
reset and zoom buttons move the view) against an idle frame (a frame asked for, to the start of
the one after it); a wheel event dispatched on the canvas (the page's own handler and everything
after it; not the window system's path) against a plain canvas of the same size whose wheel
handler asks a frame and draws the other colour. TOBREL_BENCH_ROUNDS pairs (default 60). Prints
figures; checks nothing."""
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

OPEN = """
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', 'Pan');
// 9,998 notes, to-do lists and swatches around the view (about 100 in it), under the two probes.
const elements = [];
const kinds = ['note', 'todo', 'swatch'];
for (let i = 0; i < 9998; i++) {
  const k = kinds[i % 3];
  const e = {id: 'e' + i, type: k, x: (i % 100) * 260 - 13000, y: Math.floor(i / 100) * 200 - 10000, width: 220, height: 160, rotation: 0, zIndex: i % 50};
  if (k === 'note') Object.assign(e, {title: 'Note', content: '**bold** text ' + i});
  if (k === 'todo') Object.assign(e, {title: 'List', items: [{id: 'a', text: 'first', completed: false}]});
  if (k === 'swatch') e.color = '#33aa66';
  elements.push(e);
}
elements.push({id: 'red', type: 'swatch', x: -300, y: -150, width: 300, height: 300, rotation: 0, zIndex: 100, color: '#ff0000'});
elements.push({id: 'blue', type: 'swatch', x: 0, y: -150, width: 300, height: 300, rotation: 0, zIndex: 101, color: '#0000ff'});
if (await window.__TOBREL_BRIDGE__.invoke('save_board', {boardData: {board, elements, viewport: {zoom: 1, panX: -50, panY: 0}}}) !== true) throw new Error('not written');
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('not opened');
return board.id;
"""

PAN = """
const rounds = arguments[0], t = window.__TOBREL_TEST__;
const raf = () => new Promise((r) => requestAnimationFrame(r));
const settle = async () => { for (let i = 0; i < 4; i++) await Promise.resolve(); };
const c = t.canvas;
const el = document.querySelector('canvas');
for (let i = 0; i < 20; i++) await raf();
const size = c.counters();
const pan = [], idle = [], frames = [];
let lost = 0;
for (let k = 0; k < rounds; k++) {
  const red = k % 2 === 1;
  const f0 = c.counters().frames;
  let t0 = performance.now();
  t.act('board', 'setPan', red ? -50 : 50, 0);
  await settle();
  let seen = false;
  for (let n = 0; n < 20 && !seen; n++) {
    await raf();
    const rect = el.getBoundingClientRect();
    const p = c.pixel(rect.width / 2, rect.height / 2);
    seen = red ? p[0] > 200 && p[2] < 60 : p[2] > 200 && p[0] < 60;
  }
  if (!seen) lost++;
  await raf();
  pan.push(performance.now() - t0);
  frames.push(c.counters().frames - f0);
  for (let i = 0; i < 3; i++) await raf();
  t0 = performance.now();
  await raf();
  await raf();
  idle.push(performance.now() - t0);
  for (let i = 0; i < 3; i++) await raf();
}
return {pan, idle, frames, lost};
"""

WHEEL = """
const rounds = arguments[0], t = window.__TOBREL_TEST__;
const raf = () => new Promise((r) => requestAnimationFrame(r));
const el = document.querySelector('canvas');
const c = t.canvas;
await t.act('board', 'setPan', -50, 0);
for (let i = 0; i < 10; i++) await raf();
const rect = el.getBoundingClientRect();
const plain = document.createElement('canvas');
plain.width = rect.width; plain.height = rect.height;
plain.style.cssText = `position:fixed;left:${rect.left}px;top:${rect.top}px;width:${rect.width}px;height:${rect.height}px;z-index:9999;visibility:hidden`;
document.body.appendChild(plain);
const g = plain.getContext('2d', {willReadFrequently: true});
let plainRed = true;
plain.addEventListener('wheel', (e) => { e.preventDefault(); plainRed = e.deltaX < 0; requestAnimationFrame(() => { g.fillStyle = plainRed ? '#ff0000' : '#0000ff'; g.fillRect(0, 0, plain.width, plain.height); }); }, {passive: false});
const wheel = (target, dx) => target.dispatchEvent(new WheelEvent('wheel', {deltaX: dx, deltaY: 0, deltaMode: 0, clientX: rect.left + rect.width / 2, clientY: rect.top + rect.height / 2, bubbles: true, cancelable: true}));
const isRed = (p) => p[0] > 200 && p[2] < 60, isBlue = (p) => p[2] > 200 && p[0] < 60;
const ours = [], ref = [];
let lost = 0;
try {
  for (let k = 0; k < rounds; k++) {
    const red = k % 2 === 1;
    let t0 = performance.now();
    wheel(el, red ? -100 : 100);
    let seen = false;
    for (let n = 0; n < 20 && !seen; n++) { await raf(); const p = c.pixel(rect.width / 2, rect.height / 2); seen = red ? isRed(p) : isBlue(p); }
    if (!seen) lost++;
    await raf();
    ours.push(performance.now() - t0);
    for (let i = 0; i < 12; i++) await raf();
    t0 = performance.now();
    wheel(plain, red ? -100 : 100);
    seen = false;
    for (let n = 0; n < 20 && !seen; n++) { await raf(); const d = g.getImageData(plain.width / 2, plain.height / 2, 1, 1).data; seen = red ? isRed(d) : isBlue(d); }
    await raf();
    ref.push(performance.now() - t0);
    for (let i = 0; i < 3; i++) await raf();
  }
} finally { plain.remove(); }
return {ours, ref, lost};
"""


def q(xs, p):
    s = sorted(xs)
    return s[min(len(s) - 1, int(p * (len(s) - 1)))]


def main():
    rounds = int(os.environ.get("TOBREL_BENCH_ROUNDS", "60"))
    display = harness.Display()
    try:
        s = harness.Session(display, harness.APP_EXE)
        try:
            s.wait_for_app()
            s.call("POST", f"/session/{s.id}/window/rect", {"x": 0, "y": 0, "width": 1280, "height": 800})
            print(f"load average at start: {os.getloadavg()[0]:.1f}")
            s.run_async(OPEN)
            r = s.run_async(PAN, rounds)
            ratios = [a / b for a, b in zip(r["pan"], r["idle"])]
            print(f"setPan -> the frame showing it painted, {rounds} pairs: median {statistics.median(r['pan']):.0f} ms "
                  f"({min(r['pan']):.0f}-{max(r['pan']):.0f}); an idle frame {statistics.median(r['idle']):.0f} ms "
                  f"({min(r['idle']):.0f}-{max(r['idle']):.0f}); ratio per pair {statistics.median(ratios):.2f} "
                  f"({q(ratios, 0.25):.2f}-{q(ratios, 0.75):.2f}); canvas frames per change median {statistics.median(r['frames']):.0f}; "
                  f"{r['lost']} changes never seen")
            w = s.run_async(WHEEL, rounds)
            ratios = [a / b for a, b in zip(w["ours"], w["ref"])]
            print(f"wheel event -> the frame showing it painted, {rounds} pairs: median {statistics.median(w['ours']):.0f} ms "
                  f"({min(w['ours']):.0f}-{max(w['ours']):.0f}); plain canvas {statistics.median(w['ref']):.0f} ms "
                  f"({min(w['ref']):.0f}-{max(w['ref']):.0f}); ratio per pair {statistics.median(ratios):.2f} "
                  f"({q(ratios, 0.25):.2f}-{q(ratios, 0.75):.2f}); {w['lost']} never seen")
            print(f"load average at end: {os.getloadavg()[0]:.1f}")
        finally:
            s.close()
    finally:
        display.close()


if __name__ == "__main__":
    main()
