"""500 small pictures overlapping along a diagonal (30 units apart, as boards built by hand or by
other programs can be), opened and fitted in the real window (1,280 x 800), against the same
pictures on a grid, same steps: each its own 800 x 600 stored file, with or without its 384 x 288
thumbnail (WebP, as the store makes them; without, as an older version or another program writes a
board). Timed from the fit applied (the view then rests): every frame interval for 4 s after it
(requestAnimationFrame to requestAnimationFrame), the longest, and when every picture was drawable
(the canvas's image map holding all 500, sampled every 50 ms). Rounds alternate diagonal and grid,
each in a fresh window, TOBREL_BENCH_PAIRS pairs per thumbnail case (default 3). A screenshot of
each layout at the end (TOBREL_BENCH_SHOTS, default /tmp). Prints figures; checks nothing."""
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

N = 500
W, H = 200, 150
PAIRS = int(os.environ.get("TOBREL_BENCH_PAIRS", "3"))
SHOTS = os.environ.get("TOBREL_BENCH_SHOTS", "/tmp")

OPEN = """
const [n, layout, w, h, thumbs, thumbType] = arguments;
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', 'Pictures ' + layout);
const elements = [];
for (let i = 0; i < n; i++) {
  const x = layout === 'diagonal' ? i * 30 : (i % 25) * (w + 40), y = layout === 'diagonal' ? i * 30 : Math.floor(i / 25) * (h + 40);
  const e = {id: 'd' + i, type: 'image', x, y, width: w, height: h, rotation: 0, zIndex: i, src: 'd_' + i + '.png', originalWidth: 800, originalHeight: 600};
  if (thumbs) e.thumbnailSrc = 'd_' + i + '_thumb.' + thumbType;
  elements.push(e);
}
if ((await window.__TOBREL_BRIDGE__.invoke('save_board', {boardData: {board, elements, viewport: {zoom: 1, panX: 0, panY: 0}}})) !== true) throw new Error('not written');
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('the board did not open');
return board.id;
"""

FIT = """
const [n, limitMs] = arguments, t = window.__TOBREL_TEST__;
const frames = [];
let running = true;
const tick = (ts) => { frames.push(ts); if (running) requestAnimationFrame(tick); };
requestAnimationFrame(tick);
const fit = await t.act('board', 'getFitToContentViewport');
await t.act('board', 'setZoom', fit.zoom);
await t.act('board', 'setPan', fit.panX, fit.panY);
const t0 = performance.now();
let at = null;
while (performance.now() - t0 < limitMs) {
  await new Promise(r => setTimeout(r, 50));
  const f = t.images();
  if (at === null && f.loader.drawable >= n) at = performance.now() - t0;
  if (at !== null && performance.now() - t0 >= 4000) break;
}
running = false;
const gaps = [];
for (let i = 1; i < frames.length; i++) gaps.push(frames[i] - frames[i - 1]);
return {at, gaps};
"""


def round_of(display, layout, thumbs, shot):
    s = harness.Session(display, harness.APP_EXE)
    try:
        s.wait_for_app()
        s.call("POST", f"/session/{s.id}/window/rect", {"x": 0, "y": 0, "width": 1280, "height": 800})
        folder = os.path.join(s.data_dir(), "local", "images")
        os.makedirs(folder, exist_ok=True)
        for i in range(N):
            with open(os.path.join(folder, f"d_{i}.png"), "wb") as f:
                f.write(harness.png(800, 600, ((i * 53) % 256, (i * 97) % 256, 100), level=1))
        kind = "png"
        if thumbs:
            kind = harness.store_thumbnails([(os.path.join(folder, f"d_{i}_thumb"), ((i * 53) % 256, 80, 160)) for i in range(N)])
        s.run_async(OPEN, N, layout, W, H, thumbs, kind)
        time.sleep(1)
        r = s.run_async(FIT, N, 60000)
        if shot:
            harness.SHOTS = SHOTS
            harness.shot(display, f"diagonal_fit_{layout}_{'thumbs' if thumbs else 'nothumbs'}")
        return r
    finally:
        s.close()


def summary(rounds):
    longest = [max(r["gaps"]) for r in rounds]
    over = [sum(1 for g in r["gaps"] if g > 50) for r in rounds]
    frames = [len(r["gaps"]) for r in rounds]
    at = [r["at"] for r in rounds]
    drawn = "never within 60 s" if None in at else f"{statistics.median(at):.0f} ms ({min(at):.0f}-{max(at):.0f})"
    return (f"longest frame {statistics.median(longest):.0f} ms ({min(longest):.0f}-{max(longest):.0f}), "
            f"over 50 ms {sum(over)} of {sum(frames)}; every picture drawable {drawn} after the fit")


def main():
    display = harness.Display()
    try:
        print(f"load average at start: {os.getloadavg()[0]:.1f}")
        for thumbs in (True, False):
            got = {"diagonal": [], "grid": []}
            for p in range(PAIRS):
                order = ("diagonal", "grid") if p % 2 == 0 else ("grid", "diagonal")
                for layout in order:
                    got[layout].append(round_of(display, layout, thumbs, p == PAIRS - 1))
            case = "with thumbnails" if thumbs else "without thumbnails"
            for layout in ("diagonal", "grid"):
                print(f"{case}, {layout}: {summary(got[layout])}")
        print(f"load average at end: {os.getloadavg()[0]:.1f}")
    finally:
        display.close()


if __name__ == "__main__":
    main()
