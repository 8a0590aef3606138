"""The account screens in the real window on the stand-in: signing in through the dialog (a wrong
password first), the question before signed-out boards move into the account, the account menu by
keyboard, and signing out."""
import json
import os
import unittest

import harness
import standin


def type_keys(s, text):
    """Types `text` into the focused field as key presses."""
    s.actions({"type": "key", "id": "keyboard", "actions": [a for ch in text for a in (
        {"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch})]})


def focused_text(s):
    return s.execute("return (document.activeElement && document.activeElement.textContent || '').trim()")


class AccountScreens(standin.CloudTestCase):
    users = {"alice@standin.test": "Alice", "bob@standin.test": "Bob"}

    def open_sign_in(self, s):
        s.click(s.find_by_name("Enable Cloud Sync", timeout=30))
        s.find_by_test_id("auth-dialog")

    def fill_sign_in(self, s, email, password):
        for field, text in (("signin-email", email), ("signin-password", password)):
            el = s.elements("#" + field)[0]
            # The dialog's body scrolls in a small window.
            s.execute("arguments[0].scrollIntoView({block: 'center'})", {"element-6066-11e4-a52e-4f735466cecf": el})
            s.click(el)
            s.press("Control", "a")
            s.press("Backspace")
            type_keys(s, text)
        s.click(s.find_by_name("Sign in", css="button[type=submit]"))

    def shoot(self, s, name):
        harness.shot(self.display, "account-" + name)

    def test_wrong_password_then_sign_in_and_the_menu(self):
        alice = self.user["alice@standin.test"]
        s = self.device()
        self.open_sign_in(s)
        self.fill_sign_in(s, "alice@standin.test", "not-her-password")
        error = s.find_by_test_id("auth-submit-error", timeout=30)
        self.assertEqual(s.call("GET", f"/session/{s.id}/element/{error}/text"), "Invalid email or password")
        self.shoot(s, "wrong-password")
        # Blanks around the address are dropped before it is sent.
        self.fill_sign_in(s, " alice@standin.test ", alice["password"])
        s.wait_for("return !document.querySelector('[data-testid=auth-dialog]')", timeout=30)
        avatar = s.find_by_name("User menu", timeout=20)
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

        s.click(avatar)
        s.click(s.find_by_name("Sign out", css="[role=menuitem]"))
        if s.execute("return !!document.querySelector('[data-testid=sign-out-confirm]')"):
            s.click(s.find_by_name("Sign Out Anyway"))
        s.find_by_name("Enable Cloud Sync", timeout=30)
        self.assertFalse(s.invoke("get_auth_status")["ok"]["isAuthenticated"])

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
                s.find_by_test_id("claim-dialog", timeout=30)
                # The dialog fades in: its rendered text is empty for the first frames.
                question = "Move 2 boards from this computer into bob@standin.test?"
                s.wait_for("const d = document.querySelector('[data-testid=claim-dialog]'); return !!d && d.innerText.includes(%r);" % question, timeout=10)
                self.shoot(s, "claim")
                s.click(s.find_by_name(answer))
                s.wait_for("return !document.querySelector('[data-testid=claim-dialog]')", timeout=30)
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
