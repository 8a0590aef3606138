"""Board canvas figures in the real window, timing each frame's drawing in the page: pan and zoom
over 2,000 images at fit to content next to a plain loop of the same bitmaps; 10,000 mixed elements
with about 100 in view; 1,000 visible notes next to one fillText; a 10,000-element board opened to
its first frame (the 300-image pan with the image caches' figures is image_bench.py). Prints
figures; checks nothing."""
import os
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
  if (k === 'connector') Object.assign(e, {startEndpoint: {kind: 'free', x, y}, endEndpoint: {kind: 'free', x: x + 200, y: y + 100}});
  elements.push(e);
}
if (await window.__TOBREL_BRIDGE__.invoke('save_board', {boardData: {board, elements, viewport: {zoom: 1, panX: 1300, panY: 500}}}) !== true) throw new Error('not written');
// The steps of an opening apart: the bridge's reply, the typed client's, the store's load.
const b0 = performance.now();
await window.__TOBREL_BRIDGE__.invoke('get_board', {boardId: board.id});
const b1 = performance.now();
const doc = await t.invoke('get_board', {boardId: board.id});
const b2 = performance.now();
t.editing.createBoardStore().getState().loadBoard(doc);
const steps = {bridgeMs: b1 - b0, typedMs: b2 - b1, loadBoardMs: performance.now() - b2};
const frames = t.canvas.counters().frames;
const started = performance.now();
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('not opened');
const opened = performance.now();
while (t.canvas.counters().frames === frames || t.canvas.counters().lastDrawn === 0) await new Promise((r) => requestAnimationFrame(r));
return {...steps, openedMs: opened - started, firstFrameMs: performance.now() - started, drawn: t.canvas.counters().lastDrawn};
"""

def fmt(s):
    return f"median {s['median']:.2f} ms, p95 {s['p95']:.2f} ms"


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
                  f"ratio of medians {pz['ours']['median'] / max(pz['plain']['median'], 1e-3):.2f}, of p95 "
                  f"{pz['ours']['p95'] / max(pz['plain']['p95'], 1e-3):.2f}; the frame's script alone {fmt(pz['scriptOnly'])}; "
                  f"background and grid alone {fmt(pz['backgroundAndGrid'])}")
            mx = s.test("canvasBench", "mixed")
            print(f"{mx['count']} mixed elements, about 100 in view: {fmt(mx['frame'])}, renderer calls {mx['rendererCalls']}; "
                  f"every element drawn (no kept bitmaps) {fmt(mx['drawnDirectly'])} (ratio of medians "
                  f"{mx['frame']['median'] / max(mx['drawnDirectly']['median'], 1e-3):.2f}, of p95 "
                  f"{mx['frame']['p95'] / max(mx['drawnDirectly']['p95'], 1e-3):.2f}; {mx['sprites']['made']} bitmaps, "
                  f"{mx['sprites']['bytes'] / 1048576:.1f} MiB); "
                  f"a board of only those elements {fmt(mx['visibleOnly'])} (ratio of medians "
                  f"{mx['frame']['median'] / max(mx['visibleOnly']['median'], 1e-3):.2f}); "
                  f"background and grid alone {fmt(mx['backgroundAndGrid'])}; culling all with none in view {fmt(mx['cullingOnly'])}")
            print("  each kind alone (median ms): " + ", ".join(f"{k} {v:.2f}" for k, v in mx['byKind'].items()) +
                  f"; the frame's script with a context that draws nothing {fmt(mx['scriptOnly'])}")
            vn = s.test("canvasBench", "visibleNotes")
            print(f"{vn['count']} visible notes ({vn['drawn']} drawn): {fmt(vn['frame'])} ({vn['usPerNote']:.1f} µs per note; "
                  f"one fillText {vn['usPerFillText']:.1f} µs in the same window)")
            big = s.run_async(OPEN_BIG)
            print(f"10,000-element board: opened in {big['openedMs']:.0f} ms, first frame at {big['firstFrameMs']:.0f} ms "
                  f"({big['drawn']} elements drawn); apart: get_board through the bridge {big['bridgeMs']:.0f} ms, "
                  f"through the typed client {big['typedMs']:.0f} ms, loadBoard into a fresh store {big['loadBoardMs']:.0f} ms")
        finally:
            s.close()
    finally:
        display.close()


if __name__ == "__main__":
    main()
