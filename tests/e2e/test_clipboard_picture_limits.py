"""A picture on the system clipboard that declares far more pixels than the image store takes,
pasted with Ctrl+V in the real window, under a memory limit: the application stays up and says
the image is too large instead of decoding it."""
import os
import struct
import subprocess
import threading
import time
import unittest
import zlib

import harness

# Far below the 14 GB the declared pixels would take, far above what the window needs.
RSS_LIMIT_MB = 3072

OPEN_EMPTY = """
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', arguments[0]);
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('the board did not open');
return board.id;
"""


def png_declaring(width, height):
    """A PNG of a few dozen bytes whose header declares width x height RGB pixels."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"\0\0\0\0")) + chunk(b"IEND", b""))


def rss_mb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) // 1024
    except OSError:
        pass
    return 0


class MemoryGuard:
    """Ends the application (by its id) when it or any process under it grows past the limit,
    and remembers that it did; the sanitizer's own RSS limit does the same inside the process."""

    def __init__(self, root_pid, limit_mb):
        self.root, self.limit, self.tripped, self.peak = root_pid, limit_mb, None, 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def tree(self):
        out, todo = [], harness.children(self.root)
        while todo:
            pid = todo.pop()
            out.append(pid)
            todo += harness.children(pid)
        return out

    def watch(self):
        while not self.done.is_set():
            for pid in self.tree():
                mb = rss_mb(pid)
                self.peak = max(self.peak, mb)
                if mb > self.limit:
                    self.tripped = (pid, mb)
                    try:
                        os.kill(pid, 9)
                    except OSError:
                        pass
            time.sleep(0.02)

    def stop(self):
        self.done.set()
        self.thread.join()


class ClipboardPictureLimitTest(harness.AppStartsTestCase):

    def paste_huge_picture(self, before_paste=None):
        options = harness.SANITIZER_ENV["ASAN_OPTIONS"] + f":hard_rss_limit_mb={RSS_LIMIT_MB}"
        s = harness.Session(self.display, harness.APP_EXE, extra_env={"ASAN_OPTIONS": options})
        self.addCleanup(s.close)
        s.wait_for_app()
        guard = MemoryGuard(s.driver.pid, RSS_LIMIT_MB)
        self.addCleanup(guard.stop)
        s.run_async(OPEN_EMPTY, "Huge paste")
        s.click(s.find_by_test_id("canvas-slot"))
        if before_paste:
            before_paste(s)

        clip = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", "image/png", "-i"], stdin=subprocess.PIPE,
                                env=dict(os.environ, DISPLAY=self.display.name))
        clip.stdin.write(png_declaring(60000, 60000))
        clip.stdin.close()
        self.addCleanup(lambda: harness.stop(clip))
        time.sleep(0.5)

        self.assertEqual(harness.press_key(self.display, "Tobrel", "ctrl+v"), 0)
        try:
            s.wait_for("return document.body.innerText.includes('too large to open (60000\u00d760000 pixels)')", 60)
        except Exception as e:
            self.fail(f"no refusal in the window ({e!r}); memory limit tripped: {guard.tripped}, peak {guard.peak} MB")
        self.assertIsNone(guard.tripped, f"the application grew past {RSS_LIMIT_MB} MB: {guard.tripped}")
        # Said once, and the application still answers.
        self.assertEqual(s.execute("return document.body.innerText.split('too large to open').length - 1"), 1)
        self.assertNotIn("AddressSanitizer", s.output())
        return s

    def test_ctrl_v_of_a_picture_declaring_60000_by_60000_pixels_is_refused_and_the_app_stays_up(self):
        s = self.paste_huge_picture()
        harness.shot(self.display, "clipboard-picture-too-large")
        self.assertEqual(s.execute("return window.__TOBREL_TEST__.editing.elements().length"), 0)

    def test_the_same_with_copied_elements_waiting_to_be_pasted(self):
        # With elements copied in the application, Ctrl+V is the editor's paste, which looks at the
        # system picture first.
        def copy_a_note(s):
            s.press("n")
            s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === 1", 30)
            # A new note opens for typing: Escape leaves its text, so Ctrl+A and Ctrl+C are the board's.
            self.assertEqual(harness.press_key(self.display, "Tobrel", "Escape"), 0)
            self.assertEqual(harness.press_key(self.display, "Tobrel", "ctrl+a"), 0)
            self.assertEqual(harness.press_key(self.display, "Tobrel", "ctrl+c"), 0)
            s.wait_for("return !!sessionStorage.length", 30)
        s = self.paste_huge_picture(copy_a_note)
        self.assertEqual(s.execute("return window.__TOBREL_TEST__.editing.elements().length"), 1)

if __name__ == "__main__":
    unittest.main()
