import os
import subprocess
import time
import unittest
import urllib.parse

import harness

PNG = b"\x89PNG\r\n\x1a\n" + b"rest of a picture"
REFUSED = "File path is not on the clipboard"

# A button at the top left whose click (real pointer input) runs the writer named in
# window.__writer with the path in window.__path; a drag of it carries the path as a file list.
WRITER_PAGE = r"""
const b = document.createElement('button');
b.id = 'clipboard-writer';
b.textContent = 'write';
b.draggable = true;
b.style.cssText = 'position:fixed;left:10px;top:10px;width:120px;height:40px;z-index:2147483647';
const target = document.createElement('div');
target.style.cssText = 'position:fixed;left:300px;top:300px;width:200px;height:200px;z-index:2147483647;background:#ccc';
document.body.append(b, target);
window.__done = [];
const done = what => window.__done.push(what);
const path = () => window.__path;
document.addEventListener('copy', e => {
  if (window.__writer === 'copy event file list') e.clipboardData.setData('text/uri-list', 'file://' + path());
  else if (window.__writer === 'copy event text') e.clipboardData.setData('text/plain', path());
  else return;
  e.preventDefault();
});
b.addEventListener('click', async () => {
  try {
    if (window.__writer === 'clipboard text') await navigator.clipboard.writeText(path());
    else if (window.__writer.startsWith('copy event')) { if (!document.execCommand('copy')) throw 'copy refused'; }
    else if (window.__writer === 'plugin text')
      await window.__TOBREL_BRIDGE__.invoke('plugin:clipboard-manager|write_text', {text: path()});
    done('written');
  } catch (e) { done('failed: ' + e); }
});
b.addEventListener('dragstart', e => {
  e.dataTransfer.setData('text/uri-list', 'file://' + path());
  e.dataTransfer.setData('text/plain', path());
});
target.addEventListener('dragover', e => e.preventDefault());
target.addEventListener('drop', e => { e.preventDefault(); done('dropped ' + Array.from(e.dataTransfer.types)); });
"""

READ = r"""
try {
  const b = await window.__TOBREL_BRIDGE__.invoke('read_external_image', {filePath: arguments[0]});
  return {ok: Array.from(new Uint8Array(b))};
} catch (e) { return {err: e}; }
"""


class OutsideImageReadsTest(harness.SessionTestCase):
    """A path another program copied admits an outside image read; whatever a writer inside this
    application put on the clipboard never does."""

    def setUp(self):
        self.xclip = None
        self.addCleanup(self.stop_xclip)

    def stop_xclip(self):
        if self.xclip is not None:
            harness.stop(self.xclip)
            self.xclip = None

    def x_env(self):
        return dict(os.environ, DISPLAY=self.display.name)

    def served(self, target="UTF8_STRING"):
        r = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target], env=self.x_env(),
                           capture_output=True, timeout=20)
        return r.stdout.decode(errors="replace") if r.returncode == 0 else None

    def wait_served(self, text, target="UTF8_STRING"):
        deadline = time.time() + 60
        while self.served(target) != text:
            self.assertLess(time.time(), deadline, f"the clipboard never held {text!r} as {target}")
            time.sleep(0.05)

    def copy_elsewhere(self, text):
        self.stop_xclip()
        path = os.path.join(self.s.env.root, "clip.txt")
        with open(path, "w") as f:
            f.write(text)
        self.xclip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", "UTF8_STRING", "-i", path],
                                      env=self.x_env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wait_served(text)

    def read(self, path):
        return self.s.run_async(READ, path)

    def test_each_writer_inside_the_application_is_refused(self):
        s = self.s
        # The first-run welcome is a modal: the writer button would sit under it.
        s.wait_for_app()
        path = os.path.join(s.env.root, "outside picture.png")
        with open(path, "wb") as f:
            f.write(PNG)
        s.run_async(WRITER_PAGE)
        s.execute("window.__path = arguments[0]", path)
        button = s.elements("#clipboard-writer")[0]

        # Writer, and what the clipboard then serves (target, bytes).
        writers = [
            ("clipboard text", ("UTF8_STRING", path)),
            ("copy event text", ("UTF8_STRING", path)),
            ("copy event file list", ("text/uri-list", "file://" + urllib.parse.quote(path))),
            ("plugin text", ("UTF8_STRING", path)),
        ]
        for writer, (target, held) in writers:
            with self.subTest(writer=writer):
                self.copy_elsewhere(path + "\n")
                self.assertEqual(self.read(path), {"ok": list(PNG)})
                s.execute("window.__writer = arguments[0]; window.__done = []", writer)
                s.click(button)
                s.wait_for("return window.__done.length > 0")
                self.assertEqual(s.execute("return window.__done"), ["written"])
                self.wait_served(held, target)
                self.assertEqual(self.read(path), {"err": REFUSED})

        # A drag from the page carries the path as a file list and text, but only to the drop.
        with self.subTest(writer="drag source"):
            s.execute("window.__writer = 'plugin text'; window.__path = 'not a path'; window.__done = []")
            s.click(button)
            s.wait_for("return window.__done.length > 0")
            self.wait_served("not a path")
            s.execute("window.__path = arguments[0]; window.__done = []", path)
            r = s.rect(button)
            start = (r["x"] + r["width"] / 2, r["y"] + r["height"] / 2)
            self.assertEqual(harness.drag_pointer(self.display, "Tobrel", start, (400, 400)), 0)
            s.wait_for("return window.__done.length > 0")
            done = s.execute("return window.__done")
            self.assertEqual(len(done), 1, done)
            self.assertTrue(done[0].startswith("dropped"), done)
            self.assertEqual(self.read(path), {"err": REFUSED})


if __name__ == "__main__":
    unittest.main()
