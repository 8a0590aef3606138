"""Sharing on the stand-in in real windows: a password link copied and listed, opened only with
its password and dead once deleted; a board shared with a person, opened by them read-only and
unavailable after the share is removed; and the version history of seeded snapshots."""
import json
import unittest

import harness
import standin
from collab import EL, Window


class CollabSharing(standin.CloudTestCase):
    users = {"alice@standin.test": "Alice", "bob@standin.test": "Bob"}

    def open_link(self, token, password=None):
        body = {"token": token}
        if password is not None:
            body["password"] = password
        return self.tenant.rest("POST", "/functions/v1/open-share-link", body=body)

    def test_1_link_and_people(self):
        alice = Window.of(self, self.user["alice@standin.test"])
        board = alice.create_synced("Moodboard")
        alice.open_row_menu("Moodboard")
        alice.click_named("Share", css="[role=menuitem]")
        alice.s.find_by_test_id("share-dialog")
        alice.click_named("Password protection", css="[role=switch], label")
        alice.type_into(alice.s.find_by_name("Password", css="input"), "open-sesame")
        alice.click_named("Create Link")
        alice.toast("Link created and copied to clipboard!")
        field = alice.s.find_by_name("Your share link", css="input")
        url = alice.s.execute("return arguments[0].value", {EL: field})
        self.assertRegex(url, r"^https://[^/]+/shared/[A-Za-z0-9_-]+$")
        self.assertEqual(alice.clipboard().strip(), url)
        alice.s.wait_for("return document.querySelectorAll('[data-testid=share-link-row]').length === 1")
        row = alice.text("[data-testid=share-link-row]")[0]
        self.assertIn("View only (protected)", row)
        self.assertIn("7d left", row)
        harness.shot(self.display, "share-dialog-link")
        token = url.rsplit("/", 1)[1]
        self.assertEqual(self.open_link(token)[0], 401)
        self.assertEqual(self.open_link(token, "wrong")[0], 401)
        status, body = self.open_link(token, "open-sesame")
        self.assertEqual(status, 200, body)
        alice.click_named("Delete link")
        alice.toast("Link deleted")
        alice.s.wait_for("return document.querySelectorAll('[data-testid=share-link-row]').length === 0")
        self.assertEqual(self.open_link(token, "open-sesame")[0], 404)

        # People: an address without an account, which the server refuses, then bob's.
        alice.click_named("People", css="[role=tab]")
        email = alice.s.find_by_name("Email address", css="input")
        alice.type_into(email, "nobody@standin.test")
        alice.click_named("Share")
        alice.toast("User not found. They need a Tobrel account.")
        alice.s.execute("arguments[0].select()", {EL: email})
        alice.press("Backspace")
        alice.type_into(email, "bob@standin.test")
        alice.click_named("Share")
        alice.toast("Shared with bob@standin.test")
        alice.s.wait_for("return document.querySelectorAll('[data-testid=share-person-row]').length === 1")
        harness.shot(self.display, "share-dialog-people")
        alice.press("Escape")

        bob = Window.of(self, self.user["bob@standin.test"])
        bob.s.wait_for("return !!document.querySelector('[data-testid=shared-with-me]')", timeout=120)
        self.assertEqual([t.strip() for t in bob.text("[data-testid=shared-with-me] li")], ["Moodboardview"])
        bob.click_starting("[data-testid=shared-with-me] button", "Moodboard")
        bob.s.wait_for("return window.__TOBREL_TEST__.snapshot().board?.currentBoard?.name === 'Moodboard'")
        bob.s.find_by_name("View only access", css="[aria-label]")
        self.assertIn("View Only", bob.s.execute("return document.body.innerText"))
        tools = bob.s.execute("return Array.from(document.querySelectorAll('[data-testid=toolbar] [data-tool]')).map(b => b.disabled)")
        self.assertTrue(tools and all(tools), tools)
        harness.shot(self.display, "shared-board-view-only")

        # Alice takes the share back; bob's next opening finds the board gone.
        share_id = self.tenant.sql("select id from board_shares where board_id = $1", [board.get("cloudId") or board["id"]])[0]["id"]
        self.assertIn("ok", alice.s.invoke("delete_board_share", {"shareId": share_id}))
        bob.s.execute("window.__TOBREL_TEST__.dismissToasts()")
        bob.click_starting("[data-testid=shared-with-me] button", "Moodboard")
        bob.toast("Board unavailable")
        bob.close()

    def test_2_version_history(self):
        alice = Window.of(self, self.user["alice@standin.test"])
        board = alice.create_synced("History board")
        cloud = board.get("cloudId") or board["id"]
        payload = {"version": 2, "elements": [
            {"element_type": "note", "x": 0, "y": 0, "width": 200, "height": 120, "rotation": 0, "z_index": 1},
            {"element_type": "image", "x": 260, "y": 40, "width": 300, "height": 200, "rotation": 5, "z_index": 2},
            {"element_type": "connector", "x": 0, "y": 0, "width": 1, "height": 1, "rotation": 0, "z_index": 3}]}
        for days, count in ((3, 3), (1, 2)):
            self.tenant.sql(
                "insert into board_snapshots (board_id, created_at, content_hash, element_count, image_count, payload)"
                " values ($1, now() - make_interval(days => $2), md5(random()::text), $3, 1, $4::jsonb)",
                [cloud, days, count, json.dumps(payload)])
        alice.open_row_menu("History board")
        alice.click_named("Version history", css="[role=menuitem]")
        alice.s.find_by_test_id("version-history")
        alice.s.wait_for("return document.querySelectorAll('[data-testid=version-entry]').length === 2")
        entries = alice.text("[data-testid=version-entry]")
        self.assertIn("3 items · 1 image · available until", entries[1])
        self.assertIn("2 items · 1 image · available until", entries[0])
        alice.s.click(alice.s.elements("[data-testid=version-entry] button")[0])
        alice.s.wait_for("return !!document.querySelector('[data-testid=version-preview] [role=img]')")
        label = alice.s.execute("return document.querySelector('[data-testid=version-preview] [role=img]').getAttribute('aria-label')")
        self.assertEqual(label, "Layout of this version: 3 items")
        harness.shot(self.display, "version-history")


if __name__ == "__main__":
    unittest.main()
