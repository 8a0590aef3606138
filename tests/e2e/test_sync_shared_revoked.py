"""A board another account shares, open in the recipient's window when its owner takes the share
back: the recipient's next sync or pull closes it, removes it from the device and says so, and an
edit the recipient made after the owner took it back stays on the device as a board of their own.
The realtime socket refuses joins here, so the periodic pull runs."""
import json
import os
import unittest

import standin
from sync_device import PULL_EVERY, Device, note

OWNER, RECIPIENT = "alice@standin.test", "bob@standin.test"
REMOVED = "1 shared board was removed from this device."
ONLY_WITH_ACCESS = "They are only available while you have access to them."


class RevokedShare(standin.CloudTestCase):
    users = {OWNER: "Alice", RECIPIENT: "Bob"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.tenant._c("POST", "/realtime/settings", {"refuseJoins": True})
            owner = cls.owner = Device(cls, "owner", OWNER)
            desk = owner.create("Desk", [])
            owner.open(desk["id"])
            owner.wait_status("idle", "pending", timeout=120)
            cls.shared = {level: owner.create(name, [note("n-" + level, level + " note by Alice")])
                          for name, level in (("Shared to view", "view"), ("Shared to edit", "edit"))}
            if owner.sync_now()["status"] != "idle":
                raise AssertionError(f"the owner's sync did not end idle: {owner.status()}")
            for level, board in cls.shared.items():
                listed = owner.board(board["name"])
                cls.shared[level] = listed
                reply = owner.s.invoke("create_board_share", {"request": {
                    "boardId": listed.get("cloudId") or listed["id"], "email": RECIPIENT, "accessLevel": level}})
                if "ok" not in reply:
                    raise AssertionError(f"sharing {board['name']!r} answered {reply}")
            # The recipient's first sync after signing in brings both boards to the device, and the
            # sidebar lists them under "Shared with me".
            cls.recipient = Device(cls, "recipient", RECIPIENT)
            cls.recipient.s.wait_for("return document.querySelectorAll('[data-testid=shared-with-me] li').length === 2", 90)
        except Exception:
            cls.tearDownClass()
            raise

    def files_of(self, d, board_id):
        """The files of the recipient's data area that belong to the board (its board file)."""
        area = os.path.join(d.s.data_dir(), "users", self.user[RECIPIENT]["id"])
        return sorted(os.path.relpath(os.path.join(root, f), area)
                      for root, _, files in os.walk(area) for f in files if board_id in f)

    def open_shared(self, name):
        r = self.recipient
        r.window.click_starting("[data-testid=shared-with-me] button", name)
        r.s.wait_for("return window.__TOBREL_TEST__.snapshot().board?.currentBoard?.name === %s" % json.dumps(name), 90)

    def open_board(self):
        return self.recipient.s.execute("return window.__TOBREL_TEST__.snapshot().board.currentBoard")

    def wait_removed(self, name, timeout):
        """The recipient's notice, as shown, and then the board closed and gone from the list."""
        r = self.recipient
        toast = r.wait_toast(REMOVED, timeout)
        self.assertEqual((toast["type"], toast["message"]), ("info", f"{name}. {ONLY_WITH_ACCESS}"))
        r.s.wait_for("return window.__TOBREL_TEST__.snapshot().board.currentBoard === null", 60)
        self.assertIsNone(r.board(name))
        return toast

    def test_1_a_view_share_taken_back_in_the_owners_window_leaves_at_the_recipients_next_pull(self):
        r, owner, board = self.recipient, self.owner, self.shared["view"]
        listed = r.board("Shared to view")
        self.assertEqual(listed["userId"], self.user[OWNER]["id"])
        self.assertTrue(self.files_of(r, board["id"]))
        self.open_shared("Shared to view")
        r.s.find_by_name("View only access", css="[aria-label]")
        r.shot("revoked-share-view-open")

        # The owner removes the person in the board's Share dialog.
        owner.window.open_row_menu("Shared to view")
        owner.click_named("Share", css="[role=menuitem]")
        owner.s.find_by_test_id("share-dialog")
        owner.click_named("People", css="[role=tab]")
        owner.s.wait_for("return document.querySelectorAll('[data-testid=share-person-row]').length === 1", 60)
        owner.click_named("Remove share")
        owner.wait_toast("Share removed")
        owner.s.wait_for("return document.querySelectorAll('[data-testid=share-person-row]').length === 0", 60)
        owner.s.press("Escape")
        self.assertEqual(self.tenant.sql("select id from board_shares where board_id = $1", [board.get("cloudId") or board["id"]]), [])

        # Nothing more on the recipient's side: its next periodic pull finds the board gone.
        r.dismiss_toasts()
        pulls, syncs = r.calls("sync_from_cloud"), r.calls("sync_all")
        self.wait_removed("Shared to view", PULL_EVERY + 60)
        self.assertGreater(r.calls("sync_from_cloud"), pulls)
        self.assertEqual(r.calls("sync_all"), syncs)
        self.assertEqual(self.files_of(r, board["id"]), [])
        r.shot("revoked-share-view-removed")

    def test_2_an_edit_share_taken_back_keeps_the_edit_made_after_it_as_the_recipients_own_board(self):
        r, board = self.recipient, self.shared["edit"]
        self.assertIsNotNone(r.board("Shared to edit"))
        # An edit share opens the device's own copy of the board, which the recipient may change.
        self.open_shared("Shared to edit")
        self.assertEqual(self.open_board()["id"], board["id"])
        self.assertFalse(r.s.execute("return !!document.querySelector('[aria-label=\"View only access\"]')"))
        r.wait_status("idle", "pending")
        # Right after a periodic pull, so that the next one cannot come between the deletion and
        # the edit's save (it would take the board away before there is an edit to keep).
        r.after_periodic_pull()

        # The stand-in's share deletion, as the owner asks for it.
        share = self.tenant.sql("select id from board_shares where board_id = $1", [board.get("cloudId") or board["id"]])[0]["id"]
        status, body = self.tenant.rest("POST", "/functions/v1/manage-board-shares", token=self.user[OWNER]["accessToken"],
                                        body={"action": "delete", "share_id": share})
        self.assertEqual(status, 200, body)

        # Not knowing yet, the recipient edits the note; the board's save and then the automatic sync
        # run, and that sync finds the share gone.
        r.dismiss_toasts()
        syncs = r.calls("sync_all")
        r.s.run_async("await window.__TOBREL_TEST__.act('board', 'updateElement', 'n-edit', {content: 'edit note by Bob'});")
        self.wait_removed("Shared to edit", 90)
        self.assertGreater(r.calls("sync_all"), syncs)
        r.shot("revoked-share-edit-removed")
        self.assertEqual(self.files_of(r, board["id"]), [])
        kept = r.wait_board("Shared to edit (Conflict Copy)")
        self.assertEqual(kept.get("userId"), self.user[RECIPIENT]["id"])
        self.assertNotEqual(kept["id"], board["id"])
        self.assertEqual(r.texts(kept["id"]), ["edit note by Bob"])
        # The owner's board keeps the owner's text; the recipient's next sync takes the kept board
        # to the cloud as theirs.
        self.assertEqual(self.cloud_texts(board.get("cloudId") or board["id"]), ["edit note by Alice"])
        r.open(kept["id"])
        st = r.sync_now()
        self.assertEqual((st["status"], st["label"]), ("idle", "Synced"), [c for c in r.editing("recorded") if c["name"] == "sync_all"])
        row = self.tenant.sql("select user_id from boards where id = $1 and deleted_at is null", [r.board(kept["name"]).get("cloudId") or kept["id"]])
        self.assertEqual(row, [{"user_id": self.user[RECIPIENT]["id"]}])
        self.assertEqual(self.cloud_texts(r.board(kept["name"]).get("cloudId") or kept["id"]), ["edit note by Bob"])

    def cloud_texts(self, board_id):
        return [r["t"] for r in self.tenant.sql("select data->>'content' as t from elements where board_id = $1 and deleted_at is null", [board_id])]


if __name__ == "__main__":
    unittest.main()
