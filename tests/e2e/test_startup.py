import os
import subprocess
import time
import unittest

import harness


class StartupTest(unittest.TestCase):
    """What the real executable does with its data directory as it starts."""

    def test_temporary_files_of_killed_writers_go_and_a_live_writers_stay(self):
        display = harness.Display()
        env = harness.Env(display)
        s = None
        try:
            # A writer that is gone for sure: a child that has exited and been reaped.
            gone = subprocess.Popen(["true"])
            gone.wait()
            boards = os.path.join(env.vars["XDG_DATA_HOME"], "com.tobrel.desktop", "local", "boards")
            os.makedirs(boards)
            dead = os.path.join(boards, f"b.tmp.1.{gone.pid}")
            live = os.path.join(boards, f"c.tmp.1.{os.getpid()}")
            for path in (dead, live):
                with open(path, "w") as f:
                    f.write("half a board")
            s = harness.Session(display, harness.APP_EXE, env=env)
            deadline = time.time() + 60
            while os.path.exists(dead) and time.time() < deadline:
                time.sleep(0.05)
            self.assertFalse(os.path.exists(dead))
            self.assertTrue(os.path.exists(live))
        finally:
            if s:
                s.close()
            env.close()
            display.close()


if __name__ == "__main__":
    unittest.main()
