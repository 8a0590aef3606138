import os
import re
import subprocess
import time
import unittest

import harness

SAVED = ('{\n  "bounds": {\n    "x": 100,\n    "y": 60,\n    "width": 900,\n    "height": 600\n  },\n'
         '  "maximized": false\n}')


def geometry(display):
    """Absolute position and size of the client window titled Tobrel, or None."""
    out = subprocess.run(["xwininfo", "-name", "Tobrel"], env=dict(os.environ, DISPLAY=display.name),
                         capture_output=True, text=True).stdout
    vals = {}
    for key, name in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"), ("w", "Width"),
                      ("h", "Height")):
        m = re.search(name + r":\s+(-?\d+)", out)
        if not m:
            return None
        vals[key] = int(m.group(1))
    return vals


def maximized(display):
    out = subprocess.run(["xprop", "-name", "Tobrel", "_NET_WM_STATE"], env=dict(os.environ, DISPLAY=display.name),
                         capture_output=True, text=True).stdout
    return "_NET_WM_STATE_MAXIMIZED_VERT" in out and "_NET_WM_STATE_MAXIMIZED_HORZ" in out


class WindowStateTest(unittest.TestCase):
    """The window reopens where it was left, under a real window manager."""

    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display()
        cls.wm = subprocess.Popen(["openbox"], env=dict(os.environ, DISPLAY=cls.display.name),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    @classmethod
    def tearDownClass(cls):
        harness.stop(cls.wm)
        cls.display.close()

    def run_app(self, env, check):
        app = subprocess.Popen([harness.APP_EXE], env=env.vars, cwd=env.root,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            deadline = time.time() + 90
            while time.time() < deadline and not [w for w in harness.windows(self.display, "Tobrel") if w[3] == 1]:
                time.sleep(0.1)
            time.sleep(0.5)  # let the window manager settle the placement
            check()
            self.assertEqual(harness.close_window(self.display, "Tobrel"), 0)
            self.assertEqual(app.wait(30), 0)
        finally:
            harness.stop(app)
            out = app.stdout.read().decode(errors="replace")
            app.stdout.close()
        return out

    def test_saved_bounds_reopen_and_close_writes_them(self):
        env = harness.Env(self.display)
        try:
            data = os.path.join(env.vars["XDG_DATA_HOME"], "com.tobrel.desktop")
            os.makedirs(data)
            with open(os.path.join(data, "window-state.json"), "w") as f:
                f.write(SAVED)

            def check():
                g = geometry(self.display)
                self.assertIsNotNone(g)
                self.assertEqual((g["w"], g["h"]), (900, 600))
                # The frame is at (100, 60); the content sits inside the decorations.
                self.assertTrue(100 <= g["x"] <= 120 and 60 <= g["y"] <= 100, g)
                self.assertFalse(maximized(self.display))

            out = self.run_app(env, check)
            with open(os.path.join(data, "window-state.json")) as f:
                self.assertEqual(f.read(), SAVED)
            self.assertEqual([n for n in os.listdir(data) if ".tmp." in n], [])
            self.assertIn("Main window placement: Restore { bounds: Rect { x: 100, y: 60, width: 900, height: 600 }",
                          out)
            with open(os.path.join(data, "logs", "Tobrel.log")) as f:
                self.assertIn("][INFO][app_lib::window_state::desktop] Main window placement: Restore", f.read())
        finally:
            env.close()

    def test_no_file_opens_maximized_and_remembers_it(self):
        env = harness.Env(self.display)
        try:
            self.run_app(env, lambda: self.assertTrue(maximized(self.display)))
            path = os.path.join(env.vars["XDG_DATA_HOME"], "com.tobrel.desktop", "window-state.json")
            with open(path) as f:
                text = f.read()
            self.assertTrue(text.endswith('"maximized": true\n}'), text)
            # The normal bounds to return to: the 800 by 600 window centred on the 1280 by 800 screen.
            self.assertIn('"x": 240,\n    "y": 100,\n    "width": 800,\n    "height": 600', text)
        finally:
            env.close()

    def test_unusable_log_directory_logs_to_standard_error_and_the_window_opens(self):
        env = harness.Env(self.display)
        try:
            data = os.path.join(env.vars["XDG_DATA_HOME"], "com.tobrel.desktop")
            os.makedirs(data)
            with open(os.path.join(data, "logs"), "w") as f:
                f.write("not a directory")
            code, err = harness.run_until_window_then_close(self.display, env)
            self.assertEqual(code, 0, err)
            self.assertIn(b"logging to standard error only", err)
            self.assertTrue(os.path.isfile(os.path.join(data, "window-state.json")))
        finally:
            env.close()

if __name__ == "__main__":
    unittest.main()
