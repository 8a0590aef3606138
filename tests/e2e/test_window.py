import os
import subprocess
import time
import unittest

import harness


class WindowTest(unittest.TestCase):
    """The executable as a user starts it: no automation, one window, closed by the window manager."""

    @classmethod
    def setUpClass(cls):
        cls.display = harness.Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def test_one_window_titled_tobrel_and_closing_it_exits_with_zero(self):
        env = harness.Env(self.display)
        try:
            app = subprocess.Popen([harness.APP_EXE], env=env.vars, cwd=env.root,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            try:
                deadline = time.time() + 90
                shown = []
                while time.time() < deadline and not shown:
                    shown = [w for w in harness.windows(self.display, "Tobrel") if w[3] == 1]
                    time.sleep(0.1)
                self.assertEqual(len(shown), 1, "one viewable window titled Tobrel")
                self.assertEqual(shown[0][1:3], (800, 600))
                self.assertEqual(harness.close_window(self.display, "Tobrel"), 0)
                self.assertEqual(app.wait(30), 0)
            finally:
                harness.stop(app)
                out = app.stdout.read().decode(errors="replace")
            self.assertNotIn("ERROR", out)
            data = os.path.join(env.vars["XDG_DATA_HOME"], "com.tobrel.desktop")
            self.assertTrue(os.path.isfile(os.path.join(data, "window-state.json")))
            self.assertTrue(os.path.isfile(os.path.join(data, "logs", "Tobrel.log")))
        finally:
            env.close()

    def test_second_instance_on_the_same_data_directory_is_refused(self):
        env = harness.Env(self.display)
        try:
            first = subprocess.Popen([harness.APP_EXE], env=env.vars, cwd=env.root,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                deadline = time.time() + 90
                while time.time() < deadline and not harness.windows(self.display, "Tobrel"):
                    time.sleep(0.1)
                self.assertEqual(len(harness.windows(self.display, "Tobrel")), 1)
                # Started again from the desktop, where no one reads standard error: the refusal
                # is a message window too, and the second run ends when it is closed.
                second = subprocess.Popen([harness.APP_EXE], env=env.vars, cwd=env.root,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                try:
                    title = "Tobrel is already running"
                    deadline = time.time() + 60
                    while time.time() < deadline and not [w for w in harness.windows(self.display, title) if w[3] == 1]:
                        time.sleep(0.1)
                    self.assertEqual(len(harness.windows(self.display, title)), 1, "a message window")
                    time.sleep(0.5)  # the dialog's widgets are realised after the window is mapped
                    harness.shot(self.display, "second-instance-refused")
                    self.assertEqual(harness.press_key(self.display, title, "Return"), 0)
                    self.assertEqual(second.wait(30), 1)
                    self.assertIn(b"Another instance of the application is already running", second.stderr.read())
                finally:
                    harness.stop(second)
                self.assertEqual(len(harness.windows(self.display, "Tobrel")), 1)
                self.assertIsNone(first.poll())
            finally:
                harness.close_window(self.display, "Tobrel")
                first.wait(30)
                harness.stop(first)
        finally:
            env.close()

    def test_a_data_home_that_is_a_file_still_opens_the_window_and_logs_to_standard_error(self):
        env = harness.Env(self.display)
        try:
            blocker = os.path.join(env.root, "not-a-dir")
            open(blocker, "w").close()
            env.vars["XDG_DATA_HOME"] = blocker  # neither the log nor the data folder can be made
            code, err = harness.run_until_window_then_close(self.display, env)
            self.assertEqual(code, 0, err)
            self.assertIn(b"logging to standard error only", err)
            self.assertIn(b"cannot be written; nothing can be saved", err)
        finally:
            env.close()

if __name__ == "__main__":
    unittest.main()
