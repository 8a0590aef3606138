"""An owner's window on the stand-in and an editor of one of her boards writing through the
service's own interface, as another client does: the editor's save of her filed board (no folder,
a sort key of its own) and an image element naming a picture of another, private board of hers.
Each is followed by the owner's edit and two syncs, and the cloud's rows are read by SQL: her
folder and order kept, nothing deleted that she did not delete, her edit in, and the private
picture never copied into the shared board, where the editor could read it."""
import os
import unittest

import harness
from sync_device import OwnersWindowAndAnEditor, note


class EditorRows(OwnersWindowAndAnEditor):

    def board_row(self, board_id):
        return self.tenant.sql("select parent_id, sort_key, sync_version from boards where id = $1", [board_id])[0]

    def element_rows(self, board_id):
        return self.tenant.sql("select id, deleted_at, data from elements where board_id = $1 order by id", [board_id])

    def test_1_an_editors_rows_leave_the_owners_filing_and_pictures_hers(self):
        a = self.a
        alice, bob = self.user["alice@standin.test"], self.user["bob@standin.test"]
        folder = os.path.join(a.s.data_dir(), "users", alice["id"], "images")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "diary.png"), "wb") as f:
            f.write(harness.png(64, 48, (150, 60, 200)))
        work = a.create("Work", [])
        plan = a.create("Plan", [note("p1", "the plan")])
        diary = a.create("Diary", [{"id": "d1", "type": "image", "x": 0, "y": 0, "width": 160, "height": 120, "rotation": 0,
                                    "zIndex": 0, "src": "diary.png", "originalWidth": 64, "originalHeight": 48}])
        self.assertIn("ok", a.s.invoke("update_board_parent", {"boardId": plan["id"], "parentId": work["id"]}))
        a.window.reload_list()
        a.open(plan["id"])
        a.sync_now()
        filed = self.board_row(plan["id"])
        self.assertEqual(filed["parent_id"], work["id"])
        self.assertIsNotNone(filed["sort_key"])
        private = self.element_rows(diary["id"])[0]["data"]["src"]
        self.assertTrue(private.startswith(f"{alice['id']}/{diary['id']}/"), private)

        self.tenant.sql("insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) "
                        "values ($1, $2, $3, 'edit')", [plan["id"], bob["id"], bob["email"]])
        token = self.tenant.mint_token(bob["id"])["accessToken"]
        # The editor's client: a sort key of its own, then a delta save sending no folder and an
        # image naming the owner's private picture.
        self.tenant.rest("PATCH", f"/rest/v1/boards?id=eq.{plan['id']}", token, {"sort_key": "0"})
        planted = {"id": "planted", "element_type": "image", "x": -180, "y": 0, "width": 160, "height": 120, "rotation": 0,
                   "z_index": 1, "data": {"src": private, "thumbnailSrc": private, "originalWidth": 64, "originalHeight": 48}}
        status, version = self.tenant.rest("POST", "/rest/v1/rpc/save_board_delta", token, {
            "p_board_id": plan["id"], "p_board_name": "Plan", "p_changed_elements": [planted],
            "p_expected_sync_version": filed["sync_version"], "p_parent_id": None})
        self.assertEqual(status, 200, version)
        self.assertEqual({k: self.board_row(plan["id"])[k] for k in ("parent_id", "sort_key")},
                         {"parent_id": work["id"], "sort_key": filed["sort_key"]})
        status, _ = self.tenant.rest("POST", "/functions/v1/get-signed-url", token, {"path": private})
        self.assertEqual(status, 403)

        # The owner: her pull, her edit, two syncs.
        a.sync_now()
        self.assertEqual(sorted(e["id"] for e in a.doc(plan["id"])["elements"]), ["p1", "planted"])
        a.edit_note(plan["id"], "the plan, edited by its owner")
        a.sync_now()
        a.sync_now()

        rows = self.element_rows(plan["id"])
        self.assertEqual([(r["id"], r["deleted_at"]) for r in rows], [("p1", None), ("planted", None)])
        self.assertEqual(rows[0]["data"]["content"], "the plan, edited by its owner")
        # Still the other board's path: no copy was made under the shared board.
        self.assertEqual(rows[1]["data"]["src"], private)
        self.assertEqual(rows[1]["data"]["thumbnailSrc"], private)
        self.assertEqual([e["src"] for e in a.doc(plan["id"])["elements"] if e["id"] == "planted"], [private])
        self.assertEqual({k: self.board_row(plan["id"])[k] for k in ("parent_id", "sort_key")},
                         {"parent_id": work["id"], "sort_key": filed["sort_key"]})
        self.assertEqual(a.board("Plan")["parentId"], work["id"])
        for path in [r["data"].get(k) for r in rows for k in ("src", "thumbnailSrc")]:
            if path:
                self.assertEqual(self.tenant.rest("POST", "/functions/v1/get-signed-url", token, {"path": path})[0], 403, path)
        a.open(plan["id"])
        a.s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === 2", 60)
        a.shot("editor-rows-owner-after-two-syncs")


if __name__ == "__main__":
    unittest.main()
