import errno
import json
import os
import subprocess
import time
import unittest

import harness

CLICK = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]

SAVES = ("save_board", "save_elements_patch")


class SaveFailureTest(harness.AppStartsTestCase):
    """A disk that fills up under the open board: the data directory is a small tmpfs of its own.
    The edit is typed with real keys; the file is read from that disk."""

    def mount_small_disk(self, env):
        data = env.vars["XDG_DATA_HOME"]
        os.makedirs(data, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=24m", "tmpfs", data], check=True)
        # Unmounted before the Env's folders are removed (clean-ups run last added first).
        self.addCleanup(subprocess.run, ["umount", "-l", data], check=False)
        return data

    def fill(self, data):
        path = os.path.join(data, "filler")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            # Large pieces, then ever smaller ones, until not one byte more fits.
            for size in (1 << 20, 65536, 4096, 512, 1):
                while True:
                    try:
                        os.write(fd, b"\0" * size)
                    except OSError as e:
                        self.assertEqual(e.errno, errno.ENOSPC)
                        break
        finally:
            os.close(fd)
        return path

    def board_file(self, s, board_id):
        with open(os.path.join(s.data_dir(), "local", "boards", f"board-{board_id}.json")) as f:
            return json.load(f)

    def test_a_save_on_a_full_disk_shows_not_saved_at_once_and_a_retry_writes_it_when_space_is_back(self):
        env = harness.Env(self.display)
        self.addCleanup(env.close)
        data = self.mount_small_disk(env)
        s = self.start(env)
        board_id = s.run_async(harness.OPEN_BOARD, "Full disk", [
            {"id": "n", "type": "note", "x": -150, "y": -50, "width": 300, "height": 100, "rotation": 0, "zIndex": 1,
             "title": "", "content": ""}])
        s.wait_for("return window.__TOBREL_TEST__.canvas.mounted()")
        s.test("act", "board", "setZoom", 1)
        s.test("act", "board", "setPan", 0, 0)
        s.wait_for("return window.__TOBREL_TEST__.editing.autoSave().dirty === false", timeout=30)
        s.test("dismissToasts")
        filler = self.fill(data)
        s.execute("window.__TOBREL_TEST__.editing.recordCommands();")

        r = s.rect(s.elements("canvas[role=application]")[0])
        x, y = int(r["x"] + r["width"] / 2), int(r["y"] + r["height"] / 2)
        s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": "viewport", "x": x, "y": y, "duration": 0}, *CLICK, *CLICK]})
        s.wait_for("return !!document.querySelector('[data-testid=note-editor]')")
        self.assertEqual(harness.type_text(self.display, "Tobrel", "typed on a full disk"), 0)
        self.assertEqual(harness.press_key(self.display, "Tobrel", "Escape"), 0)

        s.find_by_test_id("save-status", timeout=20)
        saves = [c for c in s.execute("return window.__TOBREL_TEST__.editing.recorded()") if c["name"] in SAVES]
        self.assertEqual(len(saves), 1, saves)
        self.assertIsNone(saves[0]["reply"])
        status = s.execute("const e = document.querySelector('[data-testid=save-status]');"
                           "return [e.textContent, e.getAttribute('aria-label')];")
        self.assertEqual(status[0], "Not saved")
        self.assertIn("No space left on device", status[1])
        toasts = s.execute("return [...document.querySelectorAll('[data-sonner-toast], [role=status], [role=alert]')]"
                           ".map((e) => e.textContent)")
        self.assertTrue(any("Changes not saved" in t for t in toasts), toasts)
        harness.shot(self.display, "save-failure-not-saved")
        self.assertNotIn("typed on a full disk", json.dumps(self.board_file(s, board_id)))

        # Space comes back; no further edit: a retry writes the note and the status goes.
        os.remove(filler)
        s.wait_for("return !document.querySelector('[data-testid=save-status]')", timeout=60)
        doc = self.board_file(s, board_id)
        self.assertEqual(next(e["content"] for e in doc["elements"] if e["id"] == "n"), "typed on a full disk")
        s.wait_for("return !document.body.textContent.includes('Changes not saved')", timeout=10)
        harness.shot(self.display, "save-failure-saved")
        saves = [c for c in s.execute("return window.__TOBREL_TEST__.editing.recorded()") if c["name"] in SAVES]
        self.assertGreaterEqual(len(saves), 2)
        self.assertEqual(saves[-1]["reply"], True)


if __name__ == "__main__":
    unittest.main()
