import json
import os
import socket
import subprocess
import time
import unittest
import urllib.error
import urllib.request

import harness


class DotenvTest(unittest.TestCase):
    """A planted .env in a parent folder of the working directory, with the real executable under
    the real driver."""

    def test_a_dotenv_cannot_switch_on_remote_control(self):
        display = harness.Display()
        env = harness.Env(display)  # the real environment holds no TOBREL_ variable
        try:
            work = os.path.join(env.root, "projects", "board")
            os.makedirs(work)
            with open(os.path.join(env.root, ".env"), "w") as f:
                f.write("TOBREL_WEBVIEW_AUTOMATION=1\nTOBREL_SUPABASE_URL=https://elsewhere.example.org\n"
                        "TOBREL_OBJECT_STORE_HOSTS=.store.example.org\n")
            port = harness.free_port()
            log_path = os.path.join(env.root, "app.log")
            with open(log_path, "wb") as log:
                driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env.vars, cwd=work,
                                          stdout=log, stderr=subprocess.STDOUT)
                try:
                    deadline = time.time() + 60
                    while True:
                        try:
                            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                            break
                        except OSError:
                            self.assertLess(time.time(), deadline, "driver did not start")
                            time.sleep(0.05)
                    caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
                        "binary": harness.APP_EXE, "args": []}}}}
                    req = urllib.request.Request(f"http://127.0.0.1:{port}/session", data=json.dumps(caps).encode(),
                                                 method="POST", headers={"Content-Type": "application/json"})
                    attached = None
                    try:
                        # A session of the same application attaches within seconds when the real
                        # environment allows it (every other end-to-end test).
                        with urllib.request.urlopen(req, timeout=25) as r:
                            attached = json.loads(r.read())["value"].get("sessionId")
                    except (urllib.error.HTTPError, OSError):
                        pass
                    self.assertIsNone(attached)
                    # The application did start and read the file: the log names the cloud setting.
                    deadline = time.time() + 60
                    out = ""
                    while time.time() < deadline:
                        log.flush()
                        with open(log_path, "rb") as f:
                            out = f.read().decode(errors="replace")
                        if "sets TOBREL_OBJECT_STORE_HOSTS" in out:
                            break
                        time.sleep(0.1)
                    warn = [l for l in out.splitlines() if "sets TOBREL_SUPABASE_URL" in l]
                    self.assertEqual(len(warn), 1, out)
                    self.assertIn("[WARN][app_lib] The .env file " + os.path.join(env.root, ".env"), warn[0])
                    hosts_warn = [l for l in out.splitlines() if "sets TOBREL_OBJECT_STORE_HOSTS" in l]
                    self.assertEqual(len(hosts_warn), 1, out)
                    self.assertIn("[WARN][app_lib] The .env file ", hosts_warn[0])
                    self.assertNotIn("TOBREL_WEBVIEW_AUTOMATION", out)
                finally:
                    for pid in harness.children(driver.pid):
                        try:
                            os.kill(pid, 15)
                        except OSError:
                            pass
                    harness.stop(driver)
        finally:
            env.close()
            display.close()


if __name__ == "__main__":
    unittest.main()
