"""The sync screens in the real window on the stand-in: the first sign-in on a fresh device shows
the first-sync overlay and ends "Synced"; an edit reaches the cloud through one automatic sync 5 s
later; with the server unreachable the footer says "Sync error" with its reason, and the edits made
meanwhile reach the cloud after it is back without a further edit."""
import os
import time
import unittest

import standin

SHOTS = os.environ.get("TOBREL_E2E_SHOTS")


class SyncScreens(standin.CloudTestCase):
    users = {"alice@standin.test": "Alice"}

    def shot(self, s, name):
        if SHOTS:
            s.screenshot(os.path.join(SHOTS, name + ".png"))

    def status(self, s):
        return s.execute(
            "const b = document.querySelector('[data-testid=sync-status]');"
            "return b && {status: b.dataset.status, label: b.textContent, error: b.getAttribute('data-error-message')};")

    def wait_status(self, s, status, timeout=60):
        # State and label read in one call: a short state may be gone by a second call.
        deadline = time.time() + timeout
        while time.time() < deadline:
            st = self.status(s)
            if st and st["status"] == status:
                return st
            time.sleep(0.05)
        raise AssertionError(f"the footer's sync status never was {status!r}; last {st!r}")

    def editing(self, s, name, *args):
        return s.run_async("return await window.__TOBREL_TEST__.editing[arguments[0]](...arguments[1]);", name, list(args))

    def sync_calls(self, s):
        return [r for r in self.editing(s, "recorded") if r["name"] == "sync_all"]

    def cloud_names(self):
        return [r["name"] for r in self.tenant.sql("select name from boards where deleted_at is null order by name")]

    def test_first_sync_edits_and_an_outage(self):
        alice = self.user["alice@standin.test"]
        keyring = standin.Keyring()
        self.addCleanup(keyring.close)
        env = self.harness.Env(self.display)
        self.addCleanup(env.close)
        s = self.device(env=env, keyring=keyring)
        standin.sign_in(s, alice)
        s.close()
        # The same machine again: the restored session is the sign-in, and the first sync of this
        # account here covers the window until the held listing is let go.
        rule = self.tenant.add_fault({"method": "GET", "path": "/rest/v1/boards"}, {"type": "hold"})
        s = self.device(env=env, keyring=keyring)
        s.wait_for("return !!document.querySelector('[data-testid=initial-sync-overlay]')", 60)
        self.assertIn("Setting up cloud sync", s.execute("return document.querySelector('[data-testid=initial-sync-overlay]').textContent"))
        self.shot(s, "first-sync-overlay")
        self.tenant.release(rule)
        s.wait_for("return !document.querySelector('[data-testid=initial-sync-overlay]')", 60)
        # On a very busy machine the held listing can outlive the client's 30 s request limit before
        # the overlay is seen; that first sync then fails, the footer says so until a sync succeeds,
        # and "1 pending" cannot show. The window is started once more, without a hold, and its
        # first sync waited out, so the edit below starts from a synced device as intended.
        if "Sync attempt failed" in s.output():
            plans = s.output().count("Sync download plan")
            s.close()
            s = self.device(env=env, keyring=keyring)
            deadline = time.time() + 90
            while s.output().count("Sync download plan") <= plans and time.time() < deadline:
                time.sleep(0.2)
            self.assertGreater(s.output().count("Sync download plan"), plans, "no first sync after the restart")
            s.wait_for("return !document.querySelector('[data-testid=initial-sync-overlay]')", 60)

        # A board open, so the footer shows; one edit, one sync 5 s later.
        t0 = time.time()
        created = self.editing(s, "boards", "createNewBoard", "Trip")
        self.editing(s, "boards", "loadBoardData", created["id"])
        self.editing(s, "recordCommands")
        self.assertEqual(self.wait_status(s, "pending")["label"], "1 pending")
        self.shot(s, "footer-pending")
        st = self.wait_status(s, "idle", 60)
        self.assertEqual(st["label"], "Synced")
        self.assertGreaterEqual(time.time() - t0, 5)
        self.assertEqual(len(self.sync_calls(s)), 1)
        self.assertIn("Trip", self.cloud_names())
        btn = s.find_by_test_id("sync-status")
        s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": {"element-6066-11e4-a52e-4f735466cecf": btn}, "x": 0, "y": 0, "duration": 0}]})
        tip = s.find_by_test_id("sync-status-tooltip", timeout=60)
        self.assertIn("Last synced: Just now", s.execute("return arguments[0].textContent", {"element-6066-11e4-a52e-4f735466cecf": tip}))
        self.shot(s, "footer-synced")

        # The server unreachable: every request closed without a byte.
        self.tenant.add_fault({"path": "/", "count": 0}, {"type": "drop"})
        self.editing(s, "boards", "createNewBoard", "Made offline")
        st = self.wait_status(s, "error", 60)
        self.assertEqual(st["label"], "Sync error")
        self.assertTrue(st["error"], st)
        self.shot(s, "footer-sync-error")
        self.assertNotIn("Made offline", self.cloud_names())
        # Back again; no further edit: the back-off retries and the board arrives.
        self.tenant.clear_faults()
        deadline = time.time() + 90
        while "Made offline" not in self.cloud_names() and time.time() < deadline:
            time.sleep(1)
        self.assertIn("Made offline", self.cloud_names())
        self.assertEqual(self.wait_status(s, "idle", 90)["label"], "Synced")

    def test_a_sync_whose_board_push_fails_names_the_board_and_why(self):
        alice = self.user["alice@standin.test"]
        keyring = standin.Keyring()
        self.addCleanup(keyring.close)
        env = self.harness.Env(self.display)
        self.addCleanup(env.close)
        s = self.device(env=env, keyring=keyring)
        standin.sign_in(s, alice)
        s.close()
        s = self.device(env=env, keyring=keyring)
        s.wait_for("return !document.querySelector('[data-testid=initial-sync-overlay]')", 90)
        # A board open, so the footer shows, and synced.
        opened = self.editing(s, "boards", "createNewBoard", "Open here")
        self.editing(s, "boards", "loadBoardData", opened["id"])
        self.wait_status(s, "idle", 90)
        # Every save the cloud is asked for fails, with the reason in its body.
        self.tenant.add_fault({"method": "POST", "path": "/rest/v1/rpc/"},
                              {"type": "reply", "status": 500, "body": '{"message": "the save store is down"}'})
        self.editing(s, "boards", "createNewBoard", "Doomed")
        st = self.wait_status(s, "error", 60)
        self.assertEqual(st["label"], "Sync error")
        self.assertIn('"Doomed" did not sync', st["error"])
        self.assertIn("the save store is down", st["error"])
        s.wait_for("return document.body.textContent.includes('Board \u201cDoomed\u201d did not sync.') || "
                   "document.body.textContent.includes('Board \"Doomed\" did not sync.')", 30)
        self.shot(s, "footer-board-push-failed")
        self.harness.shot(self.display, "sync-board-push-failed")
        self.tenant.clear_faults()
        deadline = time.time() + 120
        while "Doomed" not in self.cloud_names() and time.time() < deadline:
            time.sleep(1)
        self.assertIn("Doomed", self.cloud_names())


if __name__ == "__main__":
    unittest.main()
