import json
import os
import signal
import struct
import time
import zlib

import harness
from test_pureref_import import make_fixture

OPEN_TARGET = """const t = window.__TOBREL_TEST__;
const b = await t.editing.boards('createNewBoard', arguments[0]);
await t.editing.boards('loadBoardData', b.id);
return b.id;"""

PLACED = "return window.__TOBREL_TEST__.editing.elements().filter((e) => e.type === 'image').length"
# How many of the import's images are stored, as its loading toast says (-1 before it says).
STORED = ("(() => { const d = [...document.querySelectorAll('[data-sonner-toast]')].map((e) => e.textContent)"
          ".find((x) => / of \\d+ images/.test(x));"
          "const m = d && /(\\d+) of \\d+ images/.exec(d); return m ? Number(m[1]) : -1; })()")


def kill_app(s):
    """SIGKILL to the application, by its own process id, and wait until it is gone."""
    apps = harness.children(s.driver.pid)
    for pid in apps:
        os.kill(pid, signal.SIGKILL)
    deadline = time.time() + 30
    while any(harness.alive(pid) for pid in apps) and time.time() < deadline:
        time.sleep(0.05)


def listed(env):
    path = os.path.join(env.vars["XDG_DATA_HOME"], "com.tobrel.desktop", "local", "boards.json")
    with open(path) as f:
        return json.load(f)["boards"]


def board_doc(env, board_id):
    path = os.path.join(env.vars["XDG_DATA_HOME"], "com.tobrel.desktop", "local", "boards", f"board-{board_id}.json")
    with open(path) as f:
        return json.load(f)


class ImportKillTest(harness.AppStartsTestCase):
    """The application killed (SIGKILL) in the middle of imports, then started again on the same
    data: what the list shows is whole, and what the user saw placed is kept."""

    def test_a_kill_during_a_pureref_import_never_leaves_an_empty_board(self):
        env = harness.Env(self.display)
        self.addCleanup(env.close)
        path = os.path.join(env.root, "Many.pur")
        make_fixture("images:24:250000", path)
        # Killed while its images are being stored: early, half-way and near the end.
        for at in (2, 10, 20):
            s = self.start(env)
            s.run_async(OPEN_TARGET, f"Target {at}")
            self.assertEqual(harness.drag_file(self.display, path, "Tobrel"), 0, s.output())
            s.wait_for(f"return {STORED} >= {at}", 120)
            kill_app(s)
            for b in listed(env):
                if b["name"] == "Many":
                    self.assertEqual(len(board_doc(env, b["id"])["elements"]), 24, f"killed at {at}")
            # The window started again lists no empty board named after the file either.
            s = self.start(env)
            boards = s.invoke("list_boards")["ok"]
            many = [b for b in boards if b["name"] == "Many"]
            for b in many:
                self.assertEqual(len(s.invoke("get_board", {"boardId": b["id"]})["ok"]["elements"]), 24)
            s.close()
        # The import itself still ends in a whole board.
        s = self.start(env)
        s.run_async(OPEN_TARGET, "Target whole")
        self.assertEqual(harness.drag_file(self.display, path, "Tobrel"), 0, s.output())
        s.wait_for("return window.__TOBREL_TEST__.toasts().some(t => t.title === 'Imported “Many”')", 120)
        whole = [b for b in listed(env) if b["name"] == "Many"]
        self.assertEqual([len(board_doc(env, b["id"])["elements"]) for b in whole], [24])

    def test_a_kill_during_a_50_picture_import_keeps_the_pictures_shown_a_second_before(self):
        env = harness.Env(self.display)
        self.addCleanup(env.close)
        folder = os.path.join(env.root, "pictures")
        os.makedirs(folder)
        # Photos' sizes (above the store's 2,048 px, so each is scaled and encoded again), so that
        # the batch takes its time; each file's bytes its own (a text chunk with its number).
        base = harness.png(4000, 3000, (200, 120, 40), level=1)
        paths = []
        for i in range(50):
            p = os.path.join(folder, f"picture-{i:02d}.png")
            text = b"Comment\0" + str(i).encode()
            chunk = struct.pack(">I", len(text)) + b"tEXt" + text + struct.pack(">I", zlib.crc32(b"tEXt" + text))
            with open(p, "wb") as f:
                f.write(base[:-12] + chunk + base[-12:])
            paths.append(p)
        s = self.start(env)
        board_id = s.run_async(OPEN_TARGET, "Fifty")
        self.assertEqual(harness.drag_file(self.display, paths, "Tobrel"), 0, s.output())
        s.wait_for(PLACED + " >= 8", 180)
        shown = s.execute(PLACED)
        # A second, as the name says: the store now places about twenty of these a second in a
        # release build, and two seconds let the whole batch end before the kill.
        time.sleep(1)
        at_kill = s.execute(PLACED)
        harness.shot(self.display, "import-kill-fifty-before")
        kill_app(s)
        self.assertLess(at_kill, 50, "the import ended before the kill")
        kept = [e for e in board_doc(env, board_id)["elements"] if e["type"] == "image"]
        # Every picture the board showed two seconds before the kill is on disk.
        self.assertGreaterEqual(len(kept), shown, (len(kept), shown, at_kill))
        s = self.start(env)
        s.run_async("await window.__TOBREL_TEST__.editing.boards('loadBoardData', arguments[0]);", board_id)
        self.assertEqual(s.execute(PLACED), len(kept))
