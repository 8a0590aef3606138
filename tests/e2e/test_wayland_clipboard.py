import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness

NOT_AVAILABLE = "The clipboard is not available: the display has no seat."

OPEN_BOARD = """
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', 'Wayland');
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('the board did not open');
await t.act('board', 'addElement', {id: 'n', type: 'note', x: 0, y: 0, width: 200, height: 150, rotation: 0, zIndex: 1,
                                    title: '', content: 'copied'});
await t.act('board', 'selectElements', ['n']);
return board.id;
"""


class Weston:
    """A headless Weston compositor: a Wayland display with no seat (no input devices), as a
    kiosk or a remote session without input has. Ended by its own process id."""

    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="tobrel-weston-")
        os.chmod(self.runtime, 0o700)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WAYLAND_", "DISPLAY"))}
        env["XDG_RUNTIME_DIR"] = self.runtime
        self.proc = subprocess.Popen(["weston", "--backend=headless-backend.so", "--socket=tobrel-wayland", "--idle-time=0",
                                      "--no-config"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.socket = os.path.join(self.runtime, "tobrel-wayland")
        deadline = time.time() + 30
        while not os.path.exists(self.socket):
            if self.proc.poll() is not None or time.time() > deadline:
                self.close()
                raise RuntimeError("weston did not start")
            time.sleep(0.05)

    def close(self):
        harness.stop(self.proc)
        shutil.rmtree(self.runtime, ignore_errors=True)


@unittest.skipUnless(shutil.which("weston"), "weston is not installed")
class WaylandWithoutSeatTest(unittest.TestCase):
    """The application on a Wayland display without a seat: a copy (Ctrl+C on a selected note)
    keeps the application running, the clipboard plugin answers its error to the page, and the copy
    still pastes inside the application. There is no input on such a display: the keys are the
    page's own key events."""

    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display()  # for the driver only; the window is on Wayland
        cls.weston = Weston()
        try:
            cls.s = harness.Session(cls.display, harness.APP_EXE, {
                "GDK_BACKEND": "wayland", "WAYLAND_DISPLAY": cls.weston.socket, "XDG_SESSION_TYPE": "wayland"})
            cls.s.wait_for_app()
        except Exception:
            cls.weston.close()
            cls.display.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.s.close()
        cls.weston.close()
        cls.display.close()

    def key(self, key, code):
        self.s.execute("for (const type of ['keydown', 'keyup']) document.activeElement.dispatchEvent(new KeyboardEvent(type,"
                       " {key: arguments[0], code: arguments[1], ctrlKey: true, bubbles: true, cancelable: true}));", key, code)

    def test_copy_and_paste_without_a_seat(self):
        s = self.s
        # Each clipboard call answers the plugin's error, which the page takes as "nothing there".
        for name, args in [("plugin:clipboard-manager|write_text", {"text": "x"}),
                           ("plugin:clipboard-manager|read_text", None),
                           ("plugin:clipboard-manager|read_image", None)]:
            self.assertEqual(s.invoke(name, args), {"err": NOT_AVAILABLE}, name)
        s.run_async(OPEN_BOARD)
        s.wait_for("return window.__TOBREL_TEST__.canvas.mounted()")
        s.execute("document.querySelector('canvas[role=application]').focus()")
        self.key("c", "KeyC")
        self.key("v", "KeyV")
        s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === 2", timeout=30)
        contents = sorted(e.get("content") for e in s.execute("return window.__TOBREL_TEST__.editing.elements()"))
        self.assertEqual(contents, ["copied", "copied"])
        # Still running.
        self.assertTrue(harness.alive(s.driver.pid))
        self.assertEqual(s.invoke("plugin:app|version"), {"ok": "0.8.11"})


if __name__ == "__main__":
    unittest.main()
