import ctypes
import json
import os
import subprocess
import unittest

import harness

OPEN_BOARD = """
const t = window.__TOBREL_TEST__;
for (const name of arguments[2]) await t.editing.boards('createNewBoard', name);
const board = await t.editing.boards('createNewBoard', arguments[0]);
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('the board did not open');
for (const e of arguments[1]) await t.act('board', 'addElement', e);
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return board.id;
"""

CLICK = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
CLONE_NEWNS = 0x00020000


def files_under(folder):
    out = []
    for root, _dirs, names in os.walk(folder):
        out += [os.path.relpath(os.path.join(root, n), folder) for n in names]
    return sorted(out)


class VanishedDataFolderTest(harness.AppStartsTestCase):
    """The data folder on a disk that goes away under the running window: a tmpfs (the disk) whose
    folder is mounted as the chosen data folder, unmounted while a board is open and mounted again.
    Everything runs in a mount namespace of this test's own, so no mount is seen outside it."""

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root for a mount namespace")
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.unshare(CLONE_NEWNS) != 0:
            raise unittest.SkipTest("no mount namespace here")
        subprocess.run(["mount", "--make-rprivate", "/"], check=True)
        super().setUpClass()

    def plug(self, disk, folder):
        subprocess.run(["mount", "--bind", os.path.join(disk, "Tobrel"), folder], check=True)

    def test_a_save_with_the_disk_gone_writes_nothing_says_so_and_is_written_once_it_is_back(self):
        env = harness.Env(self.display)
        self.addCleanup(env.close)
        disk, folder = os.path.join(env.root, "disk"), os.path.join(env.root, "usb")
        os.makedirs(disk)
        os.makedirs(folder)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=32m", "tmpfs", disk], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", disk], check=False)
        os.makedirs(os.path.join(disk, "Tobrel"))
        self.plug(disk, folder)
        self.addCleanup(subprocess.run, ["umount", "-l", folder], check=False)
        app_dir = os.path.join(env.vars["XDG_DATA_HOME"], "com.tobrel.desktop")
        os.makedirs(app_dir)
        with open(os.path.join(app_dir, "config.json"), "w") as f:
            json.dump({"version": "1.0.0", "dataDirectory": folder}, f)

        s = self.start(env)
        board_id = s.run_async(OPEN_BOARD, "On the disk", [
            {"id": "n", "type": "note", "x": -150, "y": -50, "width": 300, "height": 100, "rotation": 0, "zIndex": 1,
             "title": "", "content": ""}], ["Older one", "Older two"])
        s.wait_for("return window.__TOBREL_TEST__.canvas.mounted()")
        s.test("act", "board", "setZoom", 1)
        s.test("act", "board", "setPan", 0, 0)
        s.wait_for("return window.__TOBREL_TEST__.editing.autoSave().dirty === false", timeout=30)
        s.test("dismissToasts")
        on_disk = os.path.join(disk, "Tobrel", "local")
        with open(os.path.join(on_disk, "boards.json")) as f:
            self.assertIn(board_id, f.read())

        # The disk goes away under the open board.
        subprocess.run(["umount", "-l", folder], check=True)
        self.assertEqual(files_under(folder), [])

        r = s.rect(s.elements("canvas[role=application]")[0])
        x, y = int(r["x"] + r["width"] / 2), int(r["y"] + r["height"] / 2)
        s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": "viewport", "x": x, "y": y, "duration": 0}, *CLICK, *CLICK]})
        s.wait_for("return !!document.querySelector('[data-testid=note-editor]')")
        self.assertEqual(harness.type_text(self.display, "Tobrel", "typed with the disk gone"), 0)
        self.assertEqual(harness.press_key(self.display, "Tobrel", "Escape"), 0)

        s.find_by_test_id("save-status", timeout=20)
        status = s.execute("const e = document.querySelector('[data-testid=save-status]');"
                           "return [e.textContent, e.getAttribute('aria-label')];")
        self.assertEqual(status[0], "Not saved")
        self.assertIn("Your data folder is no longer available", status[1])
        toasts = s.execute("return [...document.querySelectorAll('[data-sonner-toast]')].map((e) => e.textContent)")
        self.assertTrue(any("Changes not saved" in t and "no longer available" in t for t in toasts), toasts)
        harness.shot(self.display, "vanished-data-folder-not-saved")
        # Nothing was written underneath, nor in the application's own folder instead.
        self.assertEqual(files_under(folder), [])
        self.assertFalse(os.path.exists(os.path.join(app_dir, "local")))
        # The edit is still in the window.
        self.assertIn("typed with the disk gone", json.dumps(s.execute(
            "return window.__TOBREL_TEST__.editing.elements()")))

        # The disk is back: a retry writes the edit into the list the folder had, and the notices go.
        self.plug(disk, folder)
        s.wait_for("return !document.querySelector('[data-testid=save-status]')", timeout=90)
        with open(os.path.join(on_disk, "boards", f"board-{board_id}.json")) as f:
            doc = json.load(f)
        self.assertEqual(next(e["content"] for e in doc["elements"] if e["id"] == "n"), "typed with the disk gone")
        with open(os.path.join(on_disk, "boards.json")) as f:
            names = sorted(b["name"] for b in json.load(f)["boards"])
        self.assertEqual(names, ["Older one", "Older two", "On the disk"])
        s.wait_for("return ![...document.querySelectorAll('[data-sonner-toast]')]"
                   ".some((e) => e.textContent.includes('Changes not saved'))", timeout=10)
        harness.shot(self.display, "vanished-data-folder-saved")

        # Started again without the disk, its empty mount point left: the folder held the data
        # before, so nothing is begun in it and the window says why.
        s.close()
        subprocess.run(["umount", "-l", folder], check=True)
        s = self.start(env)
        s.wait_for("return document.body.innerText.includes('Your data folder is not available')", 60)
        self.assertIn(f"Your data folder is no longer available: {folder} cannot be found",
                      s.execute("return document.body.innerText"))
        harness.shot(self.display, "vanished-data-folder-empty-at-start")
        s.close()
        self.assertEqual(os.listdir(folder), [])

        # Its mount point gone too (as the desktop's disk service removes it): the window says so,
        # uses its own folder meanwhile, and makes no folder in the data folder's place.
        os.rmdir(folder)
        s = self.start(env)
        s.wait_for("return document.body.innerText.includes('Your data folder is not available')", 60)
        self.assertIn(f"Tobrel cannot find {folder}", s.execute("return document.body.innerText"))
        harness.shot(self.display, "vanished-data-folder-at-start")
        s.close()
        self.assertFalse(os.path.exists(folder))


if __name__ == "__main__":
    unittest.main()
