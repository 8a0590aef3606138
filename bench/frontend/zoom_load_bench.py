"""Zooming out and back over 500 distinct stored images while they load, in the real window
(1,280 x 800): each round opens a board of 500 images never loaded before (each its own
2,048 x 1,536 file with its own 384 x 288 thumbnail, WebP as the store makes them, 25 to a row) at zoom 1 over its middle and at
once zooms out to the whole board and back in, three times, one ctrl+wheel event a frame
dispatched on the canvas (the page's own wheel handler and everything after it; not the window
system's path). Timed: every frame interval meanwhile (requestAnimationFrame to
requestAnimationFrame; for ours, between frames that follow a canvas draw), the longest of them, and the canvas's own draw times. The reference, in
alternate rounds in the same page: a plain loop on a canvas over the board drawing 500 bitmaps at
the same zoom sequence, one per frame, while those 500 bitmaps are being made from pixel data of
the thumbnails' size (`createImageBitmap`), drawing those ready. TOBREL_BENCH_ROUNDS pairs
(default 3). Prints figures; checks nothing."""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

IMAGES = int(os.environ.get("TOBREL_BENCH_IMAGES", "500"))
ROUNDS = int(os.environ.get("TOBREL_BENCH_ROUNDS", "3"))
COLUMNS = 25
W, H, GAP = 400, 300, 40
STEPS = 12  # ctrl+wheel events of the largest step (x e^-0.2) from zoom 1 to about the whole board


def colour(i):
    return ((i * 53) % 256, (i * 97 + 80) % 256, (i * 29 + 160) % 256)


OPEN = """
const [n, columns, w, h, gap, prefix, thumbType] = arguments;
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', 'Zoom ' + prefix);
const elements = [];
for (let i = 0; i < n; i++) elements.push({id: 'z' + i, type: 'image', x: (i % columns) * (w + gap), y: Math.floor(i / columns) * (h + gap),
  width: w, height: h, rotation: 0, zIndex: i, src: prefix + i + '.png', thumbnailSrc: prefix + i + '_thumb.' + thumbType,
  originalWidth: 2048, originalHeight: 1536});
const cx = columns * (w + gap) / 2, cy = Math.ceil(n / columns) * (h + gap) / 2;
if ((await window.__TOBREL_BRIDGE__.invoke('save_board', {boardData: {board, elements, viewport: {zoom: 1, panX: cx, panY: cy}}})) !== true) throw new Error('not written');
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('the board did not open');
return board.id;
"""

# Ours: one ctrl+wheel a frame on the canvas, out STEPS times and back STEPS times, three times.
OURS = """
const [steps] = arguments, t = window.__TOBREL_TEST__;
const el = document.querySelector('canvas');
const rect = el.getBoundingClientRect();
const wheel = (dy) => el.dispatchEvent(new WheelEvent('wheel', {deltaX: 0, deltaY: dy, deltaMode: 0, ctrlKey: true,
  clientX: rect.left + rect.width / 2, clientY: rect.top + rect.height / 2, bubbles: true, cancelable: true}));
t.canvas.drawTimes(true);
const stamps = [], zooms = [];
let f = 0, last = t.canvas.counters().frames, frames = 0;
await new Promise((done) => {
  const tick = (ts) => {
    // A painted frame of ours is one that follows a canvas draw.
    const now = t.canvas.counters().frames;
    if (now !== last || f === 0) stamps.push(ts);
    frames += now !== last ? 1 : 0;
    last = now;
    if (f === 6 * steps) { done(); return; }
    const out = Math.floor(f / steps) % 2 === 0;
    wheel(out ? 20 : -20);
    f++;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
});
for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));
zooms.push(t.editing.viewport().zoom);
const gaps = [];
for (let i = 1; i < stamps.length; i++) gaps.push(stamps[i] - stamps[i - 1]);
const l = t.images().loader || {};
return {gaps, frames, draws: t.canvas.drawTimes(true), endZoom: zooms[0], drawable: l.drawable ?? null, inFlight: l.inFlight ?? null};
"""

# The plain loop: the same zoom sequence over 500 bitmaps being made meanwhile.
PLAIN = """
const [steps, n, columns, w, h, gap] = arguments;
const el = document.querySelector('canvas');
const rect = el.getBoundingClientRect();
const c = document.createElement('canvas');
c.width = rect.width; c.height = rect.height;
c.style.cssText = `position:fixed;left:${rect.left}px;top:${rect.top}px;width:${rect.width}px;height:${rect.height}px;z-index:9999`;
document.body.appendChild(c);
const g = c.getContext('2d');
const bitmaps = new Array(n).fill(null);
const px = new Uint8ClampedArray(384 * 288 * 4);
for (let i = 0; i < n; i++) {
  for (let k = 0; k < px.length; k += 4) { px[k] = (i * 53) % 256; px[k + 1] = (i * 97 + 80) % 256; px[k + 2] = (i * 29 + 160) % 256; px[k + 3] = 255; }
  createImageBitmap(new ImageData(px, 384, 288)).then((b) => { bitmaps[i] = b; });
}
const cx = columns * (w + gap) / 2, cy = Math.ceil(n / columns) * (h + gap) / 2;
let zoom = 1;
const stamps = [];
let f = 0;
try {
  await new Promise((done) => {
    const tick = (ts) => {
      stamps.push(ts);
      if (f === 6 * steps) { done(); return; }
      zoom *= Math.exp(Math.floor(f / steps) % 2 === 0 ? -0.2 : 0.2);
      g.fillStyle = '#f4f4f4';
      g.fillRect(0, 0, c.width, c.height);
      for (let i = 0; i < n; i++) {
        const x = (i % columns) * (w + gap), y = Math.floor(i / columns) * (h + gap);
        const sx = c.width / 2 + (x - cx) * zoom, sy = c.height / 2 + (y - cy) * zoom;
        if (sx > c.width || sy > c.height || sx + w * zoom < 0 || sy + h * zoom < 0) continue;
        if (bitmaps[i]) g.drawImage(bitmaps[i], sx, sy, w * zoom, h * zoom);
        else { g.fillStyle = '#cccccc'; g.fillRect(sx, sy, w * zoom, h * zoom); }
      }
      f++;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
} finally { c.remove(); }
const gaps = [];
for (let i = 1; i < stamps.length; i++) gaps.push(stamps[i] - stamps[i - 1]);
return {gaps, ready: bitmaps.filter(Boolean).length};
"""


def q(xs, p):
    s = sorted(xs)
    return s[min(len(s) - 1, int(p * (len(s) - 1)))]


def main():
    display = harness.Display()
    try:
        s = harness.Session(display, harness.APP_EXE)
        try:
            s.wait_for_app()
            s.call("POST", f"/session/{s.id}/window/rect", {"x": 0, "y": 0, "width": 1280, "height": 800})
            folder = os.path.join(s.data_dir(), "local", "images")
            os.makedirs(folder, exist_ok=True)
            full = harness.png(2048, 1536, (128, 128, 128), level=1)
            for r in range(ROUNDS):
                for i in range(IMAGES):
                    with open(os.path.join(folder, f"zoom{r}_{i}.png"), "wb") as f:
                        f.write(full)
            thumb_type = harness.store_thumbnails([(os.path.join(folder, f"zoom{r}_{i}_thumb"), colour(i + 7 * r))
                                                   for r in range(ROUNDS) for i in range(IMAGES)])
            print(f"load average at start: {os.getloadavg()[0]:.1f}", flush=True)
            ours, plain, ratios = [], [], []
            for r in range(ROUNDS):
                # Ours starts as soon as its board is open (its pictures have not begun to load).
                for mine in ((True, False) if r % 2 == 0 else (False, True)):
                    if mine:
                        s.run_async(OPEN, IMAGES, COLUMNS, W, H, GAP, f"zoom{r}_", thumb_type)
                        ours.append(s.run_async(OURS, STEPS))
                    else:
                        plain.append(s.run_async(PLAIN, STEPS, IMAGES, COLUMNS, W, H, GAP))
                o, p = ours[-1], plain[-1]
                ratios.append(max(o["gaps"]) / max(p["gaps"]))
                print(f"  round {r + 1}: ours longest frame {max(o['gaps']):.0f} ms, median {statistics.median(o['gaps']):.0f}, "
                      f"{sum(g > 50 for g in o['gaps'])} of {len(o['gaps'])} over 50 ms ({o['frames']} draws for {6 * STEPS} wheel events), longest draw {max(o['draws'] or [0]):.0f} ms, "
                      f"{o['drawable']} drawable / {o['inFlight']} loading at the end (zoom back at {o['endZoom']:.2f}); "
                      f"plain loop longest {max(p['gaps']):.0f} ms, median {statistics.median(p['gaps']):.0f}, "
                      f"{sum(g > 50 for g in p['gaps'])} over 50 ms ({p['ready']} of {IMAGES} bitmaps made); load {os.getloadavg()[0]:.1f}",
                      flush=True)
                time.sleep(1)
            longest_o = [max(o["gaps"]) for o in ours]
            longest_p = [max(p["gaps"]) for p in plain]
            allo = [g for o in ours for g in o["gaps"]]
            allp = [g for p in plain for g in p["gaps"]]
            print(f"zooming out and back over {IMAGES} images while they load, {ROUNDS} pairs of rounds ({6 * STEPS} frames each):")
            print(f"  ours: longest frame per round median {statistics.median(longest_o):.0f} ms (range {min(longest_o):.0f}-{max(longest_o):.0f}); "
                  f"frame intervals median {statistics.median(allo):.0f}, p95 {q(allo, 0.95):.0f} ms; {sum(g > 50 for g in allo)} of {len(allo)} over 50 ms")
            print(f"  plain loop: longest frame per round median {statistics.median(longest_p):.0f} ms (range {min(longest_p):.0f}-{max(longest_p):.0f}); "
                  f"frame intervals median {statistics.median(allp):.0f}, p95 {q(allp, 0.95):.0f} ms; {sum(g > 50 for g in allp)} of {len(allp)} over 50 ms")
            print(f"  longest frame ours / plain, per pair: median {statistics.median(ratios):.2f} (range {min(ratios):.2f}-{max(ratios):.2f})")
            print(f"load average at end: {os.getloadavg()[0]:.1f}")
        finally:
            s.close()
    finally:
        display.close()


if __name__ == "__main__":
    main()
