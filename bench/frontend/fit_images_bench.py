"""2,000 distinct stored images at fit to content in the real window (1,280 x 800): each image its
own 2,048 x 1,536 file with its own 384 x 288 thumbnail (WebP, as the store makes them) of a colour of its own, 50 to a row. From
the view settling at fit to content (the store's fit, then the 150 ms the loads wait for the zoom
to rest) to every picture drawable (the canvas's image map holding all 2,000), sampled every
50 ms, and how many were drawable 3 s after it; the frame intervals meanwhile; the image caches' figures; the web process's resident
memory against a bare WebKit window's (`webkit_floor`, TOBREL_WEBKIT_FLOOR) started the same way.
Then, with every picture drawable, the frame interval while the view moves every frame against a
plain loop drawing 2,000 bitmaps at the same places (TOBREL_BENCH_PAIRS alternating pairs of 60
frames, default 6). Then the same pan from real wheel input: one click of the X server's wheel at a
time (the X helper's `wheel`, TOBREL_X11_WINDOW), timed from the moment it was sent to the start of
the animation frame after the one that drew the moved view, against a plain canvas over the board
whose wheel handler moves its view and redraws the 2,000 bitmaps in the next frame, receiving the
same clicks (TOBREL_BENCH_WHEEL_PAIRS alternating pairs, default 40). A screenshot of the screen at the end (TOBREL_BENCH_SHOT, default /tmp/fit_images.png; TOBREL_X11_WINDOW names the X helper). Prints
figures; checks nothing."""
import os
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

IMAGES = int(os.environ.get("TOBREL_BENCH_IMAGES", "2000"))
COLUMNS = 50
W, H, GAP = 400, 300, 40


def png(width, height, rgb):
    return harness.png(width, height, rgb, level=1)


def colour(i):
    return ((i * 53) % 256, (i * 97 + 80) % 256, (i * 29 + 160) % 256)


OPEN = """
const [n, columns, w, h, gap, thumbType] = arguments;
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', 'Two thousand images');
const elements = [];
for (let i = 0; i < n; i++) elements.push({id: 'f' + i, type: 'image', x: (i % columns) * (w + gap), y: Math.floor(i / columns) * (h + gap),
  width: w, height: h, rotation: 0, zIndex: i, src: 'fit_' + i + '.png', thumbnailSrc: 'fit_' + i + '_thumb.' + thumbType,
  originalWidth: 2048, originalHeight: 1536});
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
// The view has settled once the loads' zoom wait (150 ms) has passed.
const settled = performance.now() + 150;
let f = t.images(), at = null, atGoal = null;
while (performance.now() - settled < limitMs) {
  await new Promise(r => setTimeout(r, 50));
  f = t.images();
  // A build without the drawable count: the decoded thumbnails held are what it can draw.
  const drawable = f.loader && f.loader.drawable !== undefined ? f.loader.drawable : f.caches.thumbnail.size;
  // How many were drawable at the goal's moment, 3 s after the view settled.
  if (atGoal === null && performance.now() - settled >= 3000) atGoal = drawable;
  if (drawable >= n) { at = performance.now() - settled; break; }
}
if (atGoal === null) atGoal = n;
await new Promise(r => setTimeout(r, 500));
running = false;
const gaps = [];
for (let i = 1; i < frames.length; i++) gaps.push(frames[i] - frames[i - 1]);
return {fit, at, atGoal, figures: t.images(), gaps};
"""


# Once every picture is drawable: intervals between painted frames that show the view moved (the
# view moves a little every animation frame; a frame of ours counts once the canvas has drawn
# since the last one), against a plain loop on a canvas over the board drawing 2,000
# distinct bitmaps of the small bitmaps' size (32 x 24) at the same places and size every frame;
# blocks of `frames` alternate, ours first in even pairs.
FRAMES = """
const [pairs, frames, n, columns, w, h, gap] = arguments, t = window.__TOBREL_TEST__;
const fit = t.editing.viewport();
const el = document.querySelector('canvas');
const rect = el.getBoundingClientRect();
const c = document.createElement('canvas');
c.width = rect.width; c.height = rect.height;
c.style.cssText = `position:fixed;left:${rect.left}px;top:${rect.top}px;width:${rect.width}px;height:${rect.height}px;z-index:9999;display:none`;
document.body.appendChild(c);
const g = c.getContext('2d');
const px = new Uint8ClampedArray(32 * 24 * 4);
const bitmaps = [];
for (let i = 0; i < n; i++) {
  for (let k = 0; k < px.length; k += 4) { px[k] = (i * 53) % 256; px[k + 1] = (i * 97 + 80) % 256; px[k + 2] = (i * 29 + 160) % 256; px[k + 3] = 255; }
  bitmaps.push(await createImageBitmap(new ImageData(px, 32, 24)));
}
const run = (plain) => new Promise((done) => {
  const stamps = [];
  const f0 = t.canvas.counters().frames;
  let f = 0;
  let last = f0;
  const tick = (ts) => {
    // A painted frame of ours is one that follows a canvas draw; every frame of the plain loop draws.
    const now = t.canvas.counters().frames;
    if (plain || now !== last) stamps.push(ts);
    last = now;
    if (f === frames) {
      const gaps = [];
      for (let i = 1; i < stamps.length; i++) gaps.push(stamps[i] - stamps[i - 1]);
      done({gaps, drawn: now - f0});
      return;
    }
    const dx = (f % 2 ? 1 : -1) * 10 / fit.zoom;
    if (plain) {
      g.fillStyle = '#f4f4f4';
      g.fillRect(0, 0, c.width, c.height);
      for (let i = 0; i < n; i++) {
        const x = (i % columns) * (w + gap), y = Math.floor(i / columns) * (h + gap);
        g.drawImage(bitmaps[i], c.width / 2 + (x - fit.panX - dx) * fit.zoom, c.height / 2 + (y - fit.panY) * fit.zoom, w * fit.zoom, h * fit.zoom);
      }
    } else t.act('board', 'setPan', fit.panX + dx, fit.panY);
    f++;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
});
const ours = [], plain = [];
try {
  for (let p = 0; p < pairs; p++) {
    for (const isPlain of p % 2 === 0 ? [false, true] : [true, false]) {
      c.style.display = isPlain ? 'block' : 'none';
      const r = await run(isPlain);
      (isPlain ? plain : ours).push(r);
    }
  }
} finally { c.remove(); await t.act('board', 'setPan', fit.panX, fit.panY); }
return {ours, plain};
"""


# The wheel pairs: a plain canvas over the board, shown only for its half of a pair, moving its view
# by each wheel event's delta and drawing the 2,000 bitmaps at the new place in the next frame.
WHEEL_SETUP = """
const [n, columns, w, h, gap] = arguments, t = window.__TOBREL_TEST__;
const fit = t.editing.viewport();
const el = document.querySelector('canvas');
const rect = el.getBoundingClientRect();
const c = document.createElement('canvas');
c.width = rect.width; c.height = rect.height;
c.style.cssText = `position:fixed;left:${rect.left}px;top:${rect.top}px;width:${rect.width}px;height:${rect.height}px;z-index:9999;display:none`;
document.body.appendChild(c);
const g = c.getContext('2d');
const px = new Uint8ClampedArray(32 * 24 * 4);
const bitmaps = [];
for (let i = 0; i < n; i++) {
  for (let k = 0; k < px.length; k += 4) { px[k] = (i * 53) % 256; px[k + 1] = (i * 97 + 80) % 256; px[k + 2] = (i * 29 + 160) % 256; px[k + 3] = 255; }
  bitmaps.push(await createImageBitmap(new ImageData(px, 32, 24)));
}
const s = {c, drawn: 0, panX: fit.panX, panY: fit.panY, wheels: 0, result: null};
const draw = () => {
  g.fillStyle = '#f4f4f4';
  g.fillRect(0, 0, c.width, c.height);
  for (let i = 0; i < n; i++) {
    const x = (i % columns) * (w + gap), y = Math.floor(i / columns) * (h + gap);
    g.drawImage(bitmaps[i], c.width / 2 + (x - s.panX) * fit.zoom, c.height / 2 + (y - s.panY) * fit.zoom, w * fit.zoom, h * fit.zoom);
  }
  s.drawn++;
};
c.addEventListener('wheel', (e) => {
  e.preventDefault();
  s.wheels++;
  s.panX += e.deltaX / fit.zoom; s.panY += e.deltaY / fit.zoom;
  requestAnimationFrame(draw);
}, {passive: false});
el.addEventListener('wheel', () => { s.wheels++; }, {passive: true});
draw();
window.__fitWheel = s;
return {x: rect.left + rect.width / 2, y: rect.top + rect.height / 2};
"""

# Arms one half of a pair: the plain canvas shown or hidden, then a watcher that notes the start of
# the animation frame after the one in which the moved view was drawn (ours: the view changed and
# the board canvas drew; plain: its wheel handler's draw ran), as wall-clock ms.
WHEEL_ARM = """
const [plain] = arguments, t = window.__TOBREL_TEST__, s = window.__fitWheel;
const raf = () => new Promise((r) => requestAnimationFrame(r));
s.c.style.display = plain ? 'block' : 'none';
for (let i = 0; i < 3; i++) await raf();
const v0 = t.editing.viewport(), f0 = t.canvas.counters().frames, d0 = s.drawn, w0 = s.wheels;
s.result = null;
let seen = false;
const started = performance.now();
const watch = (ts) => {
  if (seen) { s.result = {at: performance.timeOrigin + ts, wheels: s.wheels - w0}; return; }
  if (plain) seen = s.drawn > d0;
  else { const v = t.editing.viewport(); seen = (v.panX !== v0.panX || v.panY !== v0.panY) && t.canvas.counters().frames > f0; }
  if (!seen && performance.now() - started > 3000) { s.result = {at: null, wheels: s.wheels - w0}; return; }
  requestAnimationFrame(watch);
};
requestAnimationFrame(watch);
return true;
"""

WHEEL_RESULT = """
const s = window.__fitWheel;
for (let i = 0; i < 200 && !s.result; i++) await new Promise((r) => setTimeout(r, 10));
return s.result;
"""


def wheel_click(display, pid, x, y, button):
    """One click of the real wheel at (x, y) of that process's window; the wall-clock ms it was sent."""
    r = subprocess.run([harness.X11_WINDOW, "wheel", str(pid), str(int(x)), str(int(y)), str(button)],
                       capture_output=True, text=True, env=dict(os.environ, **harness.SANITIZER_ENV, DISPLAY=display.name),
                       timeout=60)
    return float(r.stdout) if r.returncode == 0 else None


def wheel_pairs(display, s, pairs):
    at = s.run_async(WHEEL_SETUP, IMAGES, COLUMNS, W, H, GAP)
    # The process whose window takes the pointer (the helper answers 1 for the others).
    pid = next((p for p in harness.children(s.driver.pid) if wheel_click(display, p, at["x"], at["y"], 4) is not None), None)
    if pid is None:
        raise AssertionError("no window of the application to send the wheel to")
    time.sleep(0.5)
    ours, plain, lost, missed = [], [], 0, 0
    for k in range(pairs):
        button = 4 if k % 2 else 5
        row = {}
        for is_plain in ((False, True) if k % 2 == 0 else (True, False)):
            s.run_async(WHEEL_ARM, is_plain)
            sent = wheel_click(display, pid, at["x"], at["y"], button)
            r = s.run_async(WHEEL_RESULT)
            if not r or r["at"] is None or sent is None:
                lost += 1
            else:
                row[is_plain] = r["at"] - sent
                missed += r["wheels"] != 1
            time.sleep(0.25)
        if len(row) == 2:
            ours.append(row[False])
            plain.append(row[True])
    s.run_async("window.__fitWheel.c.remove(); return true;")
    return ours, plain, lost, missed


def q(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(p * (len(xs) - 1)))]


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in harness.children(p):
            out.append(c)
            todo.append(c)
    return out


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def web_memory(session):
    web = [p for p in descendants(session.driver.pid) if open(f"/proc/{p}/comm").read().startswith("WebKitWebProces")]
    return max((status_kib(p, "VmRSS") for p in web), default=0), max((status_kib(p, "VmHWM") for p in web), default=0)


def floor_memory(display):
    exe = os.environ.get("TOBREL_WEBKIT_FLOOR", "")
    if not exe:
        return None
    s = harness.Session(display, exe, extra_env={"TOBREL_WEBVIEW_AUTOMATION": "1"})
    try:
        s.wait_for("return !!window.__TOBREL_BRIDGE__")
        time.sleep(2)
        return web_memory(s)
    finally:
        s.close()


def main():
    display = harness.Display()
    try:
        floor = floor_memory(display)
        s = harness.Session(display, harness.APP_EXE)
        try:
            s.wait_for_app()
            s.call("POST", f"/session/{s.id}/window/rect", {"x": 0, "y": 0, "width": 1280, "height": 800})
            folder = os.path.join(s.data_dir(), "local", "images")
            os.makedirs(folder, exist_ok=True)
            full = png(2048, 1536, (128, 128, 128))
            for i in range(IMAGES):
                with open(os.path.join(folder, f"fit_{i}.png"), "wb") as f:
                    f.write(full)
            thumb_type = harness.store_thumbnails([(os.path.join(folder, f"fit_{i}_thumb"), colour(i)) for i in range(IMAGES)])
            print(f"load average at start: {os.getloadavg()[0]:.1f}")
            s.run_async(OPEN, IMAGES, COLUMNS, W, H, GAP, thumb_type)
            time.sleep(1)
            shot = os.environ.get("TOBREL_BENCH_SHOT", "/tmp/fit_images.png")
            harness.SHOTS = os.path.dirname(shot)
            # What the window shows 3 s after the view settled (the goal's moment), taken meanwhile.
            early = threading.Timer(2.75, lambda: harness.shot(display, os.path.basename(shot)[:-4] + "_at_3s"))
            early.start()
            r = s.run_async(FIT, IMAGES, 60000)
            early.join()
            rss, hwm = web_memory(s)
            f = r["figures"]
            gaps = sorted(r["gaps"])
            at = r["at"]
            print(f"{IMAGES} images at fit to content (zoom {r['fit']['zoom']:.4f}, {W * r['fit']['zoom']:.0f} px wide each):")
            print(f"  every picture drawable {at / 1000:.2f} s after the view settled" if at is not None else
                  f"  NOT every picture drawable after 60 s: {f['loader'].get('drawable', f['caches']['thumbnail']['size'])} of {IMAGES}")
            print(f"  drawable 3 s after the view settled: {r['atGoal']} of {IMAGES}")
            print(f"  frame intervals meanwhile: median {statistics.median(gaps):.0f} ms, p95 {gaps[int(0.95 * (len(gaps) - 1))]:.0f} ms, "
                  f"longest {gaps[-1]:.0f} ms, {len(gaps)} frames")
            for name, c in f["caches"].items():
                print(f"  {name}: {c['size']} entries, {c['bytes'] / 2**20:.1f} MiB of {c['maxBytes'] / 2**20:.0f}, {c['evictions']} evictions")
            if f.get("small"):
                sm = f["small"]
                print(f"  small bitmaps: {sm['size']}, {sm['bytes'] / 2**20:.1f} MiB of {sm['budget'] / 2**20:.0f}, {sm['made']} made, {sm['evicted']} evicted")
            line = f"  web process resident {rss / 1024:.0f} MiB, peak {hwm / 1024:.0f} MiB"
            if floor:
                line += f"; bare WebKit window {floor[0] / 1024:.0f} MiB (peak {floor[1] / 1024:.0f}); ratio of peaks {hwm / floor[1]:.2f}"
            print(line)
            print(f"  load average at end: {os.getloadavg()[0]:.1f}", flush=True)
            pairs = int(os.environ.get("TOBREL_BENCH_PAIRS", "6"))
            fr = s.run_async(FRAMES, pairs, 60, IMAGES, COLUMNS, W, H, GAP)
            ratios = [statistics.median(o["gaps"]) / statistics.median(p["gaps"]) for o, p in zip(fr["ours"], fr["plain"])]
            ratios95 = [sorted(o["gaps"])[int(0.95 * (len(o["gaps"]) - 1))] / sorted(p["gaps"])[int(0.95 * (len(p["gaps"]) - 1))]
                        for o, p in zip(fr["ours"], fr["plain"])]
            og = sorted(g for o in fr["ours"] for g in o["gaps"])
            pg = sorted(g for p in fr["plain"] for g in p["gaps"])
            print(f"  frame interval at fit, the view moving every frame, {pairs} pairs of 60 frames: ours median {statistics.median(og):.1f} ms, "
                  f"p95 {og[int(0.95 * (len(og) - 1))]:.0f}, longest {og[-1]:.0f} ({sum(o['drawn'] for o in fr['ours'])} canvas draws in "
                  f"{60 * pairs} animation frames); plain loop of {IMAGES} bitmaps median {statistics.median(pg):.1f} ms, p95 {pg[int(0.95 * (len(pg) - 1))]:.0f}, "
                  f"longest {pg[-1]:.0f}")
            print(f"  ratio of medians per pair: median {statistics.median(ratios):.2f} (range {min(ratios):.2f}-{max(ratios):.2f}); "
                  f"of p95s: median {statistics.median(ratios95):.2f} (range {min(ratios95):.2f}-{max(ratios95):.2f}); "
                  f"load average {os.getloadavg()[0]:.1f}", flush=True)
            wpairs = int(os.environ.get("TOBREL_BENCH_WHEEL_PAIRS", "40"))
            load0 = os.getloadavg()[0]
            wo, wp, lost, missed = wheel_pairs(display, s, wpairs)
            if wo:
                ratios = [a / b for a, b in zip(wo, wp)]
                d = [a - b for a, b in zip(wo, wp)]
                print(f"  real wheel at fit, one click at a time, sent -> the frame after the one that drew the moved view, {len(wo)} of "
                      f"{wpairs} pairs: ours median {statistics.median(wo):.1f} ms ({min(wo):.1f}-{max(wo):.1f}); plain canvas of {IMAGES} "
                      f"bitmaps median {statistics.median(wp):.1f} ms ({min(wp):.1f}-{max(wp):.1f})")
                print(f"  ratio per pair: median {statistics.median(ratios):.2f} (range {min(ratios):.2f}-{max(ratios):.2f}, "
                      f"quartiles {q(ratios, 0.25):.2f}-{q(ratios, 0.75):.2f}); ours minus plain per pair median "
                      f"{statistics.median(d):.1f} ms (quartiles {q(d, 0.25):.1f}-{q(d, 0.75):.1f}); {lost} clicks never drawn, {missed} not one wheel event; "
                      f"load average {load0:.1f} -> {os.getloadavg()[0]:.1f}", flush=True)
            if os.environ.get("TOBREL_BENCH_DEBUG"):
                print(s.run_async("const t = window.__TOBREL_TEST__; const a = t.canvas.counters().frames, l = t.images().loader.loadCounter; const t0 = performance.now(); await new Promise(r => setTimeout(r, 1000)); return [t.canvas.counters().frames - a, t.images().loader.loadCounter - l, performance.now() - t0, t.canvas.counters().lastDrawMs];"), flush=True)
            # The screen through the end-to-end tests' X helper (the driver's screenshot does not answer under Xvfb).
            harness.shot(display, os.path.basename(shot)[:-4])
            print(f"  screenshots: {shot}, and 3 s after the view settled {shot[:-4]}_at_3s.png")
        finally:
            s.close()
    finally:
        display.close()


if __name__ == "__main__":
    main()
