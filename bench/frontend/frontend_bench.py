"""Front-end figures in the real window: list_boards of 1,000 boards through the typed client
(reply checked against its schema) against the raw page bridge, alternating in one run; a
10,000-element board opened through the boards controller to a ready store against the raw
get_board of the same board, alternating; and the time from the page's start to the first paint
of the frame. Prints figures; checks nothing."""
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import harness  # noqa: E402

BOARDS = 1000
ROUNDS = 40

COMPARE = """
const raw = window.__TOBREL_BRIDGE__, test = window.__TOBREL_TEST__, rounds = arguments[0];
const rawTimes = [], typedTimes = [];
for (let i = 0; i < 5; i++) { await raw.invoke('list_boards', {}); await test.invoke('list_boards'); }
for (let i = 0; i < rounds; i++) {
  let t = performance.now(); const a = await raw.invoke('list_boards', {}); rawTimes.push(performance.now() - t);
  t = performance.now(); const b = await test.invoke('list_boards'); typedTimes.push(performance.now() - t);
  if (a.length !== b.length) throw new Error('different replies');
}
return {raw: rawTimes, typed: typedTimes, count: (await raw.invoke('list_boards', {})).length};
"""

ELEMENTS = 10000
OPEN_ROUNDS = 15

# A board of the seven kinds in a working board's mix, written whole through the back end.
FILL_BOARD = """
const n = arguments[0];
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', 'Bench board');
const kinds = [
  (i) => ({type: 'image', src: 'img-' + i + '.webp', thumbnailSrc: 'img-' + i + '_thumb.webp', originalWidth: 1600, originalHeight: 1200, title: 'Photo'}),
  (i) => ({type: 'note', title: 'Idea', content: 'Some **markdown** text of a note, a few words long.'}),
  (i) => ({type: 'todo', title: 'List', items: [1, 2, 3].map((k) => ({id: 't' + i + '-' + k, text: 'step ' + k, completed: k === 1, indent: 0}))}),
  (i) => ({type: 'swatch', color: '#a0b0c0', title: 'Sky'}),
  (i) => ({type: 'column', title: 'Column', children: [], padding: 10, titleFontSize: 16}),
  (i) => ({type: 'link', linkType: 'url', label: 'Site', url: 'https://example.com/page'}),
  (i) => ({type: 'connector', startEndpoint: {kind: 'attached', elementId: 'e' + (i - 1), anchor: 'right-center'}, endEndpoint: {kind: 'free', x: 10, y: 20}}),
];
const elements = [];
for (let i = 0; i < n; i++) elements.push({id: 'e' + i, x: (i % 100) * 220, y: Math.floor(i / 100) * 170,
  width: 200, height: 150, rotation: 0, zIndex: i, ...kinds[i % 7](i)});
if ((await window.__TOBREL_BRIDGE__.invoke('save_board', {boardData: {board, elements}})) !== true) throw new Error('not written');
return board.id;
"""

# Round by round: the controller's open (get_board through the typed client, the store's load with
# its checks, the save bases) until the store is ready; the raw bridge's get_board alone; and the
# store's load alone of the document that answered.
OPEN = """
const [id, other, rounds] = arguments;
const t = window.__TOBREL_TEST__, raw = window.__TOBREL_BRIDGE__;
const opens = [], gets = [], loads = [];
let count = 0;
for (let i = 0; i < rounds + 2; i++) {
  // Another board first, so that each open is a switch to the big board.
  await t.editing.boards('loadBoardData', other);
  let s = performance.now();
  if (!(await t.editing.boards('loadBoardData', id))) throw new Error('the board did not open');
  const b = t.editing.board();
  const open = performance.now() - s;
  if (b.isLoading || b.count !== arguments[3]) throw new Error('the store is not ready: ' + JSON.stringify(b));
  count = b.count;
  s = performance.now();
  const doc = await raw.invoke('get_board', {boardId: id});
  const get = performance.now() - s;
  s = performance.now();
  t.editing.createBoardStore().getState().loadBoard(doc);
  const load = performance.now() - s;
  if (i >= 2) { opens.push(open); gets.push(get); loads.push(load); }
}
return {opens, gets, loads, count};
"""


def list_and_paint(display):
    env = harness.Env(display)
    try:
        s = harness.Session(display, harness.APP_EXE, env=env)
        try:
            s.wait_for_app()
            s.run_async("for (let i = 0; i < arguments[0]; i++) await window.__TOBREL_BRIDGE__.invoke('create_board', {name: 'Board ' + i});", BOARDS)
            r = s.run_async(COMPARE, ROUNDS)
        finally:
            s.close()
        raw, typed = statistics.median(r["raw"]), statistics.median(r["typed"])
        print(f"list_boards of {r['count']} boards, median of {ROUNDS} alternating rounds:")
        print(f"  raw bridge {raw:.2f} ms, typed client {typed:.2f} ms, ratio {typed / raw:.3f}")

        paints = []
        for _ in range(5):
            s = harness.Session(display, harness.APP_EXE, env=env)
            try:
                s.wait_for_app()
                s.wait_for("return window.__TOBREL_TEST__.firstPaintMs() !== null")
                paints.append(s.test("firstPaintMs"))
            finally:
                s.close()
        print(f"page start to first paint of the frame (1,000 boards stored): median {statistics.median(paints):.0f} ms, "
              f"best {min(paints):.0f} ms over {len(paints)} starts")
    finally:
        env.close()


def open_board(display):
    # A data area of its own, so that the start-up figures above never auto-open the big board.
    env = harness.Env(display)
    try:
        s = harness.Session(display, harness.APP_EXE, env=env)
        try:
            s.wait_for_app()
            big = s.run_async(FILL_BOARD, ELEMENTS)
            small = s.run_async("return (await window.__TOBREL_TEST__.editing.boards('createNewBoard', 'Small board')).id;")
            o = s.run_async(OPEN, big, small, OPEN_ROUNDS, ELEMENTS)
        finally:
            s.close()
    finally:
        env.close()
    opens, gets = o["opens"], o["gets"]
    ratios = [a / b for a, b in zip(opens, gets)]
    q = statistics.quantiles(ratios, n=4)
    print(f"a board of {o['count']} elements opened to a ready store, median of {len(opens)} alternating rounds:")
    print(f"  open {statistics.median(opens):.1f} ms (best {min(opens):.1f} ms), raw get_board {statistics.median(gets):.1f} ms "
          f"(best {min(gets):.1f} ms), ratio per pair {statistics.median(ratios):.2f} ({q[0]:.2f}-{q[2]:.2f})")
    print(f"  the store's load alone: median {statistics.median(o['loads']):.1f} ms, best {min(o['loads']):.1f} ms")


PARTS = {"list": list_and_paint, "open": open_board}


def main():
    """Runs every part, or those named as arguments (list, open)."""
    display = harness.Display()
    try:
        for name in sys.argv[1:] or PARTS:
            PARTS[name](display)
    finally:
        display.close()


if __name__ == "__main__":
    main()
