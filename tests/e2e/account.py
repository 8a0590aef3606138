"""Steps the account tests share: the sign-in dialog's forms, signing out, the settings tabs."""
import harness

EL = "element-6066-11e4-a52e-4f735466cecf"


def type_keys(s, text):
    """Types `text` into the focused field as key presses."""
    s.actions({"type": "key", "id": "keyboard", "actions": [a for ch in text for a in (
        {"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch})]})


class Steps:
    """For a standin.CloudTestCase: the account screens driven as a user does."""

    def open_sign_in(self, s):
        s.click(s.find_by_name("Enable Cloud Sync", timeout=90))
        s.find_by_test_id("auth-dialog")

    def fill_sign_in(self, s, email, password):
        self.fill(s, (("signin-email", email), ("signin-password", password)))
        s.click(s.find_by_name("Sign in", css="button[type=submit]"))

    def shoot(self, s, name):
        harness.shot(self.display, "account-" + name)

    def sign_out(self, s):
        s.click(s.find_by_name("User menu", timeout=90))
        s.click(s.find_by_name("Sign out", css="[role=menuitem]"))
        if s.execute("return !!document.querySelector('[data-testid=sign-out-confirm]')"):
            s.click(s.find_by_name("Sign Out Anyway"))
        s.find_by_name("Enable Cloud Sync", timeout=90)
        self.assertFalse(s.invoke("get_auth_status")["ok"]["isAuthenticated"])

    def fill(self, s, fields):
        for field, text in fields:
            el = s.elements("#" + field)[0]
            # The dialog's body scrolls in a small window.
            s.execute("arguments[0].scrollIntoView({block: 'center'})", {EL: el})
            s.click(el)
            s.press("Control", "a")
            s.press("Backspace")
            type_keys(s, text)

    def sign_up(self, s, email, password):
        self.open_sign_in(s)
        s.click(s.find_by_name("Sign Up", css="[role=tab]"))
        self.fill(s, (("signup-email", email), ("signup-password", password), ("signup-confirm-password", password)))
        s.click(s.find_by_name("Sign up", css="button[type=submit]"))

    def dialog_says(self, s, text, timeout=90):
        s.wait_for("const d = document.querySelector('[data-testid=auth-dialog]'); return !!d && d.innerText.includes(%r);" % text, timeout=timeout)

    def signed_in_as(self, s, email):
        s.wait_for("return !document.querySelector('[data-testid=auth-dialog]')", timeout=90)
        avatar = s.find_by_name("User menu", timeout=90)
        self.assertEqual(s.call("GET", f"/session/{s.id}/element/{avatar}/text"), email[0].upper())
        rows = self.tenant.sql("select id::text as id from auth.users where email = $1", [email])
        self.assertEqual(s.invoke("get_user_context")["ok"], rows[0]["id"])

    def sign_in_through_the_dialog(self, s, user):
        self.open_sign_in(s)
        self.fill_sign_in(s, user["email"], user["password"])
        self.signed_in_as(s, user["email"])

    def press_named(self, s, name, css="button", timeout=90):
        """A real click on the element named `name`, scrolled into the middle of its (scrolling) dialog first."""
        el = s.find_by_name(name, css=css, timeout=timeout)
        s.execute("arguments[0].scrollIntoView({block: 'center'})", {EL: el})
        s.click(el)

    def open_settings(self, s, tab):
        if not s.execute("return !!document.querySelector('[aria-label=\"Settings tabs\"]')"):
            s.click(s.find_by_name("Settings", css="button"))
        s.click(s.find_by_name(tab, css="[role=tab]", timeout=90))
        s.wait_for("const p = document.querySelector('[role=tabpanel]'); return !!p && p.getAttribute('aria-label') === %r" % tab)

    def close_settings(self, s):
        s.click(s.find_by_name("Done", css="button"))
        s.wait_for("return !document.querySelector('[aria-label=\"Settings tabs\"]')")
