"""Board canvas figures in the real window, timing each frame's drawing in the page: pan and zoom
over 2,000 images at fit to content next to a plain loop of the same bitmaps; 10,000 mixed elements
with about 100 in view; 1,000 visible notes next to one fillText; a 10,000-element board opened to
its first frame; a 300-image board panned end to end with the image caches' figures and the web
process's peak resident memory. Prints figures; checks nothing."""
import os
import sys
import time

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
  if (k === 'connector') Object.assign(e, {startEndpoint: {kind: 'free', x, y}, endEndpoint: {kind: 'free', x: x + 200, y: y + 100}});
  elements.push(e);
}
if (await window.__TOBREL_BRIDGE__.invoke('save_board', {boardData: {board, elements, viewport: {zoom: 1, panX: 1300, panY: 500}}}) !== true) throw new Error('not written');
const frames = t.canvas.counters().frames;
const started = performance.now();
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('not opened');
const opened = performance.now();
while (t.canvas.counters().frames === frames || t.canvas.counters().lastDrawn === 0) await new Promise((r) => requestAnimationFrame(r));
return {openedMs: opened - started, firstFrameMs: performance.now() - started, drawn: t.canvas.counters().lastDrawn};
"""

IMAGE_BOARD = """
const [from, to] = arguments;
const c = document.createElement('canvas'); c.width = 1600; c.height = 1200;
const g = c.getContext('2d');
const elements = [];
for (let i = from; i < to; i++) {
  const grad = g.createLinearGradient(0, 0, 1600, 1200);
  grad.addColorStop(0, `hsl(${i * 7 % 360}, 70%, 50%)`); grad.addColorStop(1, `hsl(${(i * 7 + 120) % 360}, 70%, 40%)`);
  g.fillStyle = grad; g.fillRect(0, 0, 1600, 1200);
  g.fillStyle = '#fff'; g.font = '200px sans-serif'; g.fillText(String(i), 200, 700);
  const bytes = new Uint8Array(await (await new Promise((r) => c.toBlob(r, 'image/png'))).arrayBuffer());
  const id = 'img' + i;
  const r = await window.__TOBREL_BRIDGE__.invoke('save_image', bytes, {headers: {'x-image-id': id, 'x-image-format': 'webp', 'x-background-conversion': 'false'}});
  elements.push({id: 'e' + i, type: 'image', x: (i % 20) * 420, y: Math.floor(i / 20) * 320, width: 400, height: 300, rotation: 0, zIndex: i,
                 src: r.path, thumbnailSrc: r.thumbnail_path || undefined, originalWidth: 1600, originalHeight: 1200});
}
return elements;
"""

OPEN_IMAGES = """
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', 'Images');
if (await window.__TOBREL_BRIDGE__.invoke('save_board', {boardData: {board, elements: arguments[0], viewport: {zoom: 1, panX: 0, panY: 0}}}) !== true) throw new Error('not written');
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('not opened');
"""

PAN_ACROSS = """
const t = window.__TOBREL_TEST__;
const over = {full: 0, thumbnail: 0, main: 0, mip: 0};
const peak = {full: 0, thumbnail: 0, main: 0, mip: 0};
t.canvas.drawTimes(true);
for (let row = 0; row < 15; row += 2) {
  for (let col = 0; col <= 20; col++) {
    await t.act('board', 'setZoom', 1);
    await t.act('board', 'setPan', col * 420, row * 320);
    for (let k = 0; k < 6; k++) await new Promise((r) => requestAnimationFrame(r));
    const f = t.images();
    for (const k of ['full', 'thumbnail', 'main']) {
      peak[k] = Math.max(peak[k], f.caches[k].bytes);
      if (f.caches[k].bytes > 2 * f.caches[k].maxBytes) over[k]++;
    }
    peak.mip = Math.max(peak.mip, f.mip.bytes);
    if (f.mip.bytes > f.mip.budget) over.mip++;
  }
}
const f = t.images();
return {peak, over, budgets: {full: f.caches.full.maxBytes, thumbnail: f.caches.thumbnail.maxBytes, main: f.caches.main.maxBytes, mip: f.mip.budget},
        maxInFlight: f.loader && f.loader.maxInFlight, draw: t.canvas.drawTimes(true)};
"""


def web_process_peak_kib(driver_pid):
    """VmHWM of the WebKit web process below the driver (the largest WebKitWebProcess)."""
    best = 0
    stack = [driver_pid]
    while stack:
        pid = stack.pop()
        stack += harness.children(pid)
        try:
            with open(f"/proc/{pid}/status") as f:
                status = f.read()
        except OSError:
            continue
        if "WebKitWebProces" in status.split("\n", 1)[0]:
            for line in status.splitlines():
                if line.startswith("VmHWM:"):
                    best = max(best, int(line.split()[1]))
    return best


def fmt(s):
    return f"median {s['median']:.2f} ms, p95 {s['p95']:.2f} ms"


def quantile(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(p * (len(xs) - 1)))] if xs else float("nan")


def main():
    display = harness.Display()
    try:
        s = harness.Session(display, harness.APP_EXE)
        try:
            s.wait_for_app()
            pz = s.test("canvasBench", "panZoomImages")
            print(f"pan and zoom over {pz['count']} images at fit to content (zoom {pz['zoom']:.3f}, "
                  f"{pz['screenSize'][0]:.0f} x {pz['screenSize'][1]:.0f} px each), {pz['ours']['n']} frames:")
            print(f"  drawFrame {fmt(pz['ours'])}; plain loop of the same bitmaps {fmt(pz['plain'])}; "
                  f"ratio of medians {pz['ours']['median'] / max(pz['plain']['median'], 1e-3):.2f}")
            mx = s.test("canvasBench", "mixed")
            print(f"{mx['count']} mixed elements, about 100 in view: {fmt(mx['frame'])}, renderer calls {mx['rendererCalls']}; "
                  f"background and grid alone {fmt(mx['backgroundAndGrid'])}; culling all with none in view {fmt(mx['cullingOnly'])}")
            vn = s.test("canvasBench", "visibleNotes")
            print(f"{vn['count']} visible notes ({vn['drawn']} drawn): {fmt(vn['frame'])} ({vn['usPerNote']:.1f} µs per note; "
                  f"one fillText {vn['usPerFillText']:.1f} µs in the same window)")
            big = s.run_async(OPEN_BIG)
            print(f"10,000-element board: opened in {big['openedMs']:.0f} ms, first frame at {big['firstFrameMs']:.0f} ms "
                  f"({big['drawn']} elements drawn)")
            if "--no-images" in sys.argv:
                return
            started = time.monotonic()
            images = []
            for start in range(0, 300, 25):
                images += s.run_async(IMAGE_BOARD, start, start + 25)
            s.run_async(OPEN_IMAGES, images)
            made = time.monotonic() - started
            pan = s.run_async(PAN_ACROSS)
            mib = lambda b: b / 1048576  # noqa: E731
            print(f"300-image board (1600 x 1200 PNG stored as WebP with thumbnails, made in {made:.0f} s), panned end to end:")
            print("  peak bytes / budget: " + ", ".join(
                f"{k} {mib(pan['peak'][k]):.0f} / {mib(pan['budgets'][k]):.0f} MiB" for k in ("full", "thumbnail", "main", "mip")))
            print(f"  checks over the limit (2 x budget for the caches, the budget for mip): {pan['over']}; "
                  f"most load_image calls in flight {pan['maxInFlight']}")
            print(f"  frame drawing while panning: median {quantile(pan['draw'], 0.5):.2f} ms, p95 {quantile(pan['draw'], 0.95):.2f} ms")
            print(f"  peak resident memory of the web process: {web_process_peak_kib(s.driver.pid) / 1024:.0f} MiB")
        finally:
            s.close()
    finally:
        display.close()


if __name__ == "__main__":
    main()
