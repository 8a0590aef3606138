"""The account screens in the real window on the stand-in: signing in through the dialog (a wrong
password first), the question before signed-out boards move into the account, the account menu by
keyboard, signing out, signing up with and without a confirmation e-mail, and the browser sign-in
through the desktop's opener (a refusal, a cancelled wait and a success)."""
import json
import os
import time
import unittest

import account
import harness
import standin


def focused_text(s):
    return s.execute("return (document.activeElement && document.activeElement.textContent || '').trim()")


class AccountScreens(account.Steps, standin.CloudTestCase):
    users = {"alice@standin.test": "Alice", "bob@standin.test": "Bob"}
    own_host = True  # the browser sign-ins send no key

    def test_wrong_password_then_sign_in_and_the_menu(self):
        alice = self.user["alice@standin.test"]
        s = self.device()
        self.open_sign_in(s)
        self.fill_sign_in(s, "alice@standin.test", "not-her-password")
        error = s.find_by_test_id("auth-submit-error", timeout=90)
        self.assertEqual(s.call("GET", f"/session/{s.id}/element/{error}/text"), "Invalid email or password")
        self.shoot(s, "wrong-password")
        # Blanks around the address are dropped before it is sent.
        self.fill_sign_in(s, " alice@standin.test ", alice["password"])
        s.wait_for("return !document.querySelector('[data-testid=auth-dialog]')", timeout=90)
        avatar = s.find_by_name("User menu", timeout=90)
        self.assertEqual(s.call("GET", f"/session/{s.id}/element/{avatar}/text"), "A")
        self.assertEqual(s.invoke("get_user_context")["ok"], alice["id"])
        self.assertTrue("ok" in s.invoke("create_board", {"name": "Signed in"}))
        self.assertTrue(os.path.isdir(os.path.join(s.data_dir(), "users", alice["id"], "boards")))
        with open(s.log_path, errors="replace") as f:
            self.assertNotIn(alice["password"], f.read())

        # The menu by keyboard: it opens on its first item, Arrow Down wraps, Escape gives focus back.
        s.click(avatar)
        s.wait_for("return !!document.querySelector('[role=menu]')")
        self.assertEqual(focused_text(s), "Account")
        self.shoot(s, "menu")
        for want in ("Settings", "Sign out", "Account"):
            s.press("\ue015")  # Arrow Down
            self.assertEqual(focused_text(s), want)
        s.press("Escape")
        s.wait_for("return !document.querySelector('[role=menu]')")
        self.assertEqual(s.execute("return document.activeElement.getAttribute('aria-label')"), "User menu")

        self.sign_out(s)

    def test_sign_up_with_and_without_confirmation_then_the_browser_sign_in(self):
        handlers = harness.UrlHandlers()
        self.addCleanup(handlers.close)
        s = self.device(extra=handlers.env)
        password = "Sign-up-Pass-42"

        # With confirmation on the account waits for its e-mail and nobody is signed in.
        self.tenant.settings({"signupMode": "confirm"})
        self.sign_up(s, "dana@standin.test", password)
        self.dialog_says(s, "Confirm your email")
        self.dialog_says(s, "If dana@standin.test has no account yet, we've sent a confirmation link to it.")
        self.shoot(s, "sign-up-confirm")
        self.assertEqual([(m["kind"], m["email"]) for m in self.tenant.outbox()], [("signup", "dana@standin.test")])
        self.assertFalse(s.invoke("get_auth_status")["ok"]["isAuthenticated"])
        s.click(s.find_by_name("Stay local"))
        s.wait_for("return !document.querySelector('[data-testid=auth-dialog]')")

        # A taken address is answered as a new one (so no one learns it has an account): the same
        # notice, and no mail.
        self.sign_up(s, "alice@standin.test", password)
        self.dialog_says(s, "If alice@standin.test has no account yet, we've sent a confirmation link to it.")
        self.assertEqual(len(self.tenant.outbox()), 1)
        self.assertFalse(s.invoke("get_auth_status")["ok"]["isAuthenticated"])
        s.click(s.find_by_name("Stay local"))
        s.wait_for("return !document.querySelector('[data-testid=auth-dialog]')")

        # Without it the new account is signed in at once.
        self.tenant.settings({"signupMode": "autoconfirm"})
        self.sign_up(s, "erin@standin.test", password)
        self.signed_in_as(s, "erin@standin.test")
        self.sign_out(s)

        # The browser sign-in: the address the window opens is followed as a browser would.
        def start_browser_sign_in(n):
            s.click(s.find_by_name("Continue with Google", timeout=90))
            deadline = time.time() + 90
            while True:
                lines = []
                if os.path.exists(handlers.opened):
                    with open(handlers.opened) as f:
                        lines = [l for l in f.read().splitlines() if "/auth/v1/authorize?" in l]
                if len(lines) >= n or time.time() > deadline:
                    break
                time.sleep(0.1)
            self.assertEqual(len(lines), n, lines)
            self.assertIn("provider=google", lines[-1])
            return lines[-1]

        self.open_sign_in(s)
        self.tenant.oauth({"error": {"error": "access_denied"}})
        self.tenant.browse(start_browser_sign_in(1))
        s.wait_for("const b = document.querySelector('[data-testid=oauth-block] [role=alert]'); return !!b && b.innerText === 'Sign-in was cancelled.'", timeout=90)
        self.shoot(s, "browser-cancelled")
        self.assertFalse(s.invoke("get_auth_status")["ok"]["isAuthenticated"])

        # Cancel while the browser is out: the block starts over and the abandoned address signs nobody in.
        self.tenant.oauth({"user": "finn@standin.test"})
        abandoned = start_browser_sign_in(2)
        self.dialog_says(s, "Finish signing in with Google in your browser…")
        self.shoot(s, "browser-waiting")
        s.click(s.find_by_name("Cancel", css="[data-testid=oauth-block] button"))
        s.find_by_name("Continue with Google", timeout=90)
        self.assertEqual(s.execute("return document.querySelector('[data-testid=oauth-block] [role=alert]')"), None)
        with self.assertRaises(OSError):
            self.tenant.browse(abandoned, timeout=10)
        self.assertFalse(s.invoke("get_auth_status")["ok"]["isAuthenticated"])

        self.tenant.browse(start_browser_sign_in(3))
        self.signed_in_as(s, "finn@standin.test")

    def signed_out_boards(self, s, n):
        for i in range(n):
            self.assertIn("ok", s.invoke("create_board", {"name": f"Local {i}"}))
        return sorted(os.listdir(os.path.join(s.data_dir(), "local", "boards")))

    def test_claim_question_moves_or_keeps_signed_out_boards(self):
        bob = self.user["bob@standin.test"]
        for answer in ("Move boards", "Keep separate"):
            with self.subTest(answer=answer):
                s = self.device()
                files = self.signed_out_boards(s, 2)
                self.assertTrue(files)
                self.open_sign_in(s)
                self.fill_sign_in(s, bob["email"], bob["password"])
                s.find_by_test_id("claim-dialog", timeout=90)
                # The dialog fades in: its rendered text is empty for the first frames.
                question = "Move 2 boards from this computer into bob@standin.test?"
                s.wait_for("const d = document.querySelector('[data-testid=claim-dialog]'); return !!d && d.innerText.includes(%r);" % question, timeout=90)
                self.shoot(s, "claim")
                s.click(s.find_by_name(answer))
                s.wait_for("return !document.querySelector('[data-testid=claim-dialog]')", timeout=90)
                local = os.path.join(s.data_dir(), "local", "boards")
                mine = os.path.join(s.data_dir(), "users", bob["id"], "boards")
                left = sorted(os.listdir(local)) if os.path.isdir(local) else []
                moved = sorted(os.listdir(mine)) if os.path.isdir(mine) else []
                if answer == "Move boards":
                    self.assertTrue(set(files) - {"boards.json"} <= set(moved), (files, moved))
                    self.assertFalse(set(files) - {"boards.json"} & set(left), left)
                else:
                    self.assertEqual(left, files)
                s.close()


if __name__ == "__main__":
    unittest.main()
