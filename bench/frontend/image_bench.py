"""Image caches in the real window: a board of 300 stored images (2,048 x 1,536 with 384 x 288
thumbnails) in four rows, each image 720 units wide so that at zoom 1 it wants full resolution,
panned from one end to the other along rows 1-2 and back along rows 3-4 in steps of half a window.
At every step the loads are let settle and each cache's decoded bytes are read against its budget
and against the visible-bytes ceiling of twice the budget; the web process's peak resident memory
is read at the end. Prints figures; checks nothing."""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

IMAGES = 300
COLUMNS = 75
SIDE = 720          # world units per image: above 672 screen pixels at zoom 1
GAP = 40


def png(width, height, rgb):
    return harness.png(width, height, rgb, level=1)



OPEN = """
const [n, columns, side, gap] = arguments;
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', 'Three hundred images');
const elements = [];
for (let i = 0; i < n; i++) elements.push({id: 'b' + i, type: 'image', x: (i % columns) * (side + gap), y: Math.floor(i / columns) * (side + gap),
  width: side, height: side * 0.75, rotation: 0, zIndex: i, src: 'bench_' + i + '.png', thumbnailSrc: 'bench_' + i + '_thumb.png',
  originalWidth: 2048, originalHeight: 1536});
if ((await window.__TOBREL_BRIDGE__.invoke('save_board', {boardData: {board, elements}})) !== true) throw new Error('not written');
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('the board did not open');
await t.act('board', 'setZoom', 1);
return {width: (columns - 1) * (side + gap) + side, height: Math.ceil(n / columns) * (side + gap)};
"""

SETTLE = """
const [x, y] = arguments, t = window.__TOBREL_TEST__;
await t.act('board', 'setPan', x, y);
const started = performance.now();
let f = t.images();
// Loads are let run for up to 3 s after each step.
while (performance.now() - started < 3000) {
  await new Promise(r => setTimeout(r, 50));
  f = t.images();
  if (f.loader && f.loader.inFlight === 0 && performance.now() - started > 300) break;
}
return f;
"""


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in harness.children(p):
            out.append(c)
            todo.append(c)
    return out


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def main():
    display = harness.Display()
    try:
        s = harness.Session(display, harness.APP_EXE)
        try:
            s.wait_for_app()
            folder = os.path.join(s.data_dir(), "local", "images")
            os.makedirs(folder, exist_ok=True)
            full, thumb = png(2048, 1536, (120, 140, 160)), png(384, 288, (120, 140, 160))
            for i in range(IMAGES):
                with open(os.path.join(folder, f"bench_{i}.png"), "wb") as f:
                    f.write(full)
                with open(os.path.join(folder, f"bench_{i}_thumb.png"), "wb") as f:
                    f.write(thumb)
            size = s.run_async(OPEN, IMAGES, COLUMNS, SIDE, GAP)
            s.set_window_size(1280, 800)
            view = s.execute("return [window.innerWidth, window.innerHeight];")
            step = view[0] / 2
            worst = {}
            started = time.time()
            steps = 0
            row = SIDE * 0.75 + GAP
            along = list(range(0, int(size["width"] + step), int(step)))
            path = [(x, row) for x in along] + [(x, 3 * row) for x in reversed(along)]
            for x, y in path:
                f = s.run_async(SETTLE, x, y)
                steps += 1
                for name, c in f["caches"].items():
                    w = worst.setdefault(name, {"bytes": 0, "size": 0, "maxBytes": c["maxBytes"], "maxSize": c["maxSize"], "evictions": 0})
                    w["bytes"] = max(w["bytes"], c["bytes"])
                    w["size"] = max(w["size"], c["size"])
                    w["evictions"] = c["evictions"]
                mip = f["mip"]
            elapsed = time.time() - started
            web = [p for p in descendants(s.driver.pid) if open(f"/proc/{p}/comm").read().startswith("WebKitWebProces")]
            peak = max((peak_kib(p) for p in web), default=0)
            print(f"{IMAGES} images of 2,048 x 1,536 (thumbnails 384 x 288), panned end to end in {steps} steps, {elapsed:.1f} s:")
            for name, w in worst.items():
                print(f"  {name}: peak {w['bytes'] / 2**20:.1f} MiB of {w['maxBytes'] / 2**20:.0f} MiB budget "
                      f"(ceiling {2 * w['maxBytes'] / 2**20:.0f}), peak {w['size']} of {w['maxSize']} entries, {w['evictions']} evictions, "
                      f"{'within' if w['bytes'] <= 2 * w['maxBytes'] else 'OVER'} the ceiling")
            print(f"  mip bitmaps at the end: {mip['size']} ({mip['bytes'] / 2**20:.1f} MiB of {mip['budget'] / 2**20:.0f}), "
                  f"{mip['committed']} made, {mip['failed']} failed, {mip['evicted']} evicted")
            print(f"  web process peak RSS {peak / 1024:.0f} MiB")
        finally:
            s.close()
    finally:
        display.close()


if __name__ == "__main__":
    main()
