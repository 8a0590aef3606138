"""A window on the stand-in: signed in through the page's bridge, the account's data area in use,
the stored session found again after a restart, and signed out again."""
import os
import unittest

import standin


class CloudSession(standin.CloudTestCase):
    users = {"alice@standin.test": "Alice"}

    def test_sign_in_survives_a_restart_and_signs_out(self):
        alice = self.user["alice@standin.test"]
        keyring = standin.Keyring()
        self.addCleanup(keyring.close)
        env = self.harness.Env(self.display)
        self.addCleanup(env.close)
        s = self.device(env=env, keyring=keyring)
        self.assertFalse(s.invoke("get_auth_status")["ok"]["isAuthenticated"])
        standin.sign_in(s, alice)
        status = s.invoke("get_auth_status")["ok"]
        self.assertEqual((status["isAuthenticated"], status.get("userId")), (True, alice["id"]), status)
        grants = [r for r in self.tenant.requests() if r["path"].startswith("/auth/v1/token")]
        self.assertTrue(grants and all(r["status"] == 200 for r in grants), grants)
        with open(s.log_path, errors="replace") as f:
            self.assertNotIn(alice["password"], f.read())
        s.close()
        # The same machine again: the stored session is restored without a password, and the
        # account's own data area is the one in use.
        s2 = self.device(env=env, keyring=keyring)
        status = s2.invoke("get_auth_status")["ok"]
        self.assertEqual((status["isAuthenticated"], status.get("userId")), (True, alice["id"]), status)
        self.assertTrue("ok" in s2.invoke("create_board", {"name": "Alice's board"}))
        self.assertTrue(os.path.isdir(os.path.join(s2.data_dir(), "users", alice["id"], "boards")))
        self.assertIn("ok", s2.invoke("sign_out"))
        self.assertFalse(s2.invoke("get_auth_status")["ok"]["isAuthenticated"])


if __name__ == "__main__":
    unittest.main()
