import json
import os
import time
import unittest

import harness

# Builds a board of `n` notes in the page and writes it whole through the back end.
FILL_BOARD = """
const [name, n] = arguments;
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', name);
const elements = [];
for (let i = 0; i < n; i++) elements.push({id: 'n' + i, type: 'note', x: i, y: 0, width: 200, height: 150,
  rotation: 0, zIndex: i, title: '', content: 'note ' + i});
const ok = await window.__TOBREL_BRIDGE__.invoke('save_board', {boardData: {board, elements}});
if (ok !== true) throw new Error('the board was not written');
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('the board did not open');
return board.id;
"""

# 200 random elements with what a user can produce but the back end refuses as it is: angle
# brackets in every text the back end checks, sides and positions past the limits, rotations
# outside [0, 360), a 1,000,000 x 1 image. Each is added and the board saved; every reply counts.
RANDOM_EDITS = """
const [boardId, first, count, seedIn] = arguments;
const t = window.__TOBREL_TEST__;
let seed = seedIn;
const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const pick = (a) => a[Math.floor(rnd() * a.length)];
const big = () => pick([-1e7, -250000, -200001, 0, 5, 199999.5, 200001, 3e6]);
const side = () => pick([-5, 0, 0.5, 10, 9999, 10001, 1e6]);
const angle = () => pick([-720, -30, 0, 359.9, 360, 725]);
const markup = () => pick(['<b>bold</b>', 'a -> b', '<script>x</script>', '1 < 2 > 0', 'plain']);
const kinds = [
  (i) => ({type: 'note', title: markup(), content: markup()}),
  (i) => ({type: 'todo', title: markup(), items: [{id: 'it' + i, text: markup(), completed: false, indent: 7}]}),
  (i) => ({type: 'column', title: markup(), children: [], padding: 10, titleFontSize: 16}),
  (i) => ({type: 'link', linkType: 'url', label: markup(), url: 'https://example.com/' + i}),
  (i) => ({type: 'swatch', color: '#a0b0c0', title: markup()}),
  (i) => ({type: 'image', src: 'img-' + i + '.png', title: markup(), originalWidth: 1000000, originalHeight: 1}),
  (i) => ({type: 'connector', label: markup(), startEndpoint: {kind: 'free', x: big(), y: big()},
           endEndpoint: {kind: 'attached', elementId: 'r0', anchor: 'top-center'}}),
];
const replies = [];
for (let i = first; i < first + count; i++) {
  const base = {id: 'r' + i, x: big(), y: big(), width: side(), height: side(), rotation: angle(), zIndex: i};
  const el = {...base, ...kinds[i % kinds.length](i)};
  if (el.type === 'image' && i % 2 === 0) { el.width = 1000000; el.height = 1; }
  try {
    await t.act('board', 'addElement', el);
  } catch (e) {
    replies.push('refused by the store: ' + e);
    continue;
  }
  replies.push(await t.editing.boards('saveBoardData', boardId));
}
return {replies, seed};
"""


def board_file(session, board_id):
    with open(os.path.join(session.data_dir(), "local", "boards", f"board-{board_id}.json")) as f:
        return json.load(f)


class BoardSavingTest(harness.AppStartsTestCase):
    """The open board saved through the real back end: patches on a full board, edits the back end
    would refuse as they are, and an edit made just before the window closes."""

    def test_one_move_on_a_full_board_is_one_patch_of_one_element(self):
        s = self.start()
        board_id = s.run_async(FILL_BOARD, "Full board", 10000)
        self.assertEqual(s.execute("return window.__TOBREL_TEST__.editing.board().count"), 10000)
        s.execute("window.__TOBREL_TEST__.editing.recordCommands();")
        s.run_async("await window.__TOBREL_TEST__.act('board', 'updateElement', 'n4321', {x: 777});")
        s.wait_for("return window.__TOBREL_TEST__.editing.autoSave().savedGeneration === 1", timeout=30)
        saves = [c for c in s.execute("return window.__TOBREL_TEST__.editing.recorded()")
                 if c["name"] in ("save_board", "save_elements_patch")]
        self.assertEqual(saves, [{"name": "save_elements_patch", "reply": True, "changed": [{"id": "n4321", "x": 777}],
                                  "removedIds": []}])
        doc = board_file(s, board_id)
        self.assertEqual(len(doc["elements"]), 10000)
        self.assertEqual(next(e for e in doc["elements"] if e["id"] == "n4321")["x"], 777)

    def test_every_save_of_random_edits_past_the_limits_is_written(self):
        s = self.start()
        board_id = s.run_async(FILL_BOARD, "Random edits", 0)
        # In runs of 50, so one script stays well inside the driver's time limit on a loaded machine;
        # the generator's seed goes on from run to run, so the 200 edits are the same as in one run.
        replies, seed = [], 20
        for first in range(0, 200, 50):
            out = s.run_async(RANDOM_EDITS, board_id, first, 50, seed)
            replies += out["replies"]
            seed = out["seed"]
        self.assertEqual(len(replies), 200)
        self.assertEqual([r for r in replies if r != "saved"], [])
        doc = board_file(s, board_id)
        self.assertEqual(len(doc["elements"]), 200)
        image = next(e for e in doc["elements"] if e["id"] == "r12")
        self.assertLessEqual(image["width"], 10000)
        # The texts the back end checks hold no angle brackets; others (swatch and to-do titles) may.
        fields = {"note": ["title", "content"], "image": ["title"], "column": ["title"], "link": ["label"], "connector": ["label"]}
        texts = [e.get(f, "") for e in doc["elements"] for f in fields.get(e["type"], [])]
        texts += [i["text"] for e in doc["elements"] if e["type"] == "todo" for i in e["items"]]
        self.assertEqual([t for t in texts if "<" in t or ">" in t], [])

    def test_an_edit_just_before_the_window_closes_is_on_disk_after_a_restart(self):
        env = harness.Env(self.display)
        self.addCleanup(env.close)
        s = self.start(env)
        board_id = s.run_async(FILL_BOARD, "Closing", 3)
        s.run_async("await window.__TOBREL_TEST__.act('board', 'updateElement', 'n1', {x: 4321});")
        started = time.monotonic()
        self.assertEqual(harness.close_window(self.display, "Tobrel"), 0)
        deadline = started + 15
        while harness.children(s.driver.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(harness.children(s.driver.pid), [], "the application did not exit after its window closed")
        s.close()

        s = self.start(env)
        doc = s.invoke("get_board", {"boardId": board_id})["ok"]
        self.assertEqual(next(e for e in doc["elements"] if e["id"] == "n1")["x"], 4321)


if __name__ == "__main__":
    unittest.main()
