"""The owner's window on the stand-in and another client (an editor with an edit share) writing
rows on her boards through the service's plain REST interface, one board per case: an element of
an unknown kind, numbers beyond the double range, NaN and Infinity, data nested too deep, a board
of 10,500 elements, a sort key no ordering can follow. Each is followed by the owner's edit in the
window and two syncs, and the cloud's rows are counted by SQL: nothing deleted that she did not
delete, her edit in the cloud, and no error left in the footer (the board of 10,500 elements,
more than a local board holds, is named as not up to date)."""
import unittest

import standin
from sync_device import OwnersWindowAndAnEditor, note


def nested(levels):
    return "[" * levels + "1" + "]" * levels


def plain_note(i):
    return (f'"element_type":"note","x":{i % 500},"y":1,"width":10,"height":10,"rotation":0,'
            f'"z_index":{i + 10},"data":{{"title":"","content":"x"}}')


# (tag, the other client's rows as raw JSON text of the members beyond the row's identity), so
# values a JavaScript number cannot hold reach the service as sent. None: the bad sort key.
CASES = [
    ("kind", [("sticker1", '"element_type":"sticker","x":5,"y":5,"width":40,"height":40,"rotation":0,'
                           '"z_index":7,"data":{"emoji":"*"}')]),
    ("huge", [("huge1", '"element_type":"note","x":1,"y":1,"width":10,"height":10,"rotation":0,"z_index":8,'
                        '"data":{"title":"t","content":"c","weight":1e400}')]),
    ("nonfinite", [("nan1", '"element_type":"note","x":"NaN","y":1,"width":10,"height":10,"rotation":0,'
                            '"z_index":8,"data":{}'),
                   ("inf1", '"element_type":"note","x":1,"y":"Infinity","width":10,"height":10,'
                            '"rotation":"-Infinity","z_index":9,"data":{}')]),
    ("deep", [("deep1", '"element_type":"note","x":1,"y":1,"width":10,"height":10,"rotation":0,"z_index":8,'
                        '"data":{"title":"t","deep":' + nested(129) + "}")]),
    ("sortkey", None),
    # Last: more than a local board holds, so each sync names the board (see below).
    ("many", [(f"m{i}", plain_note(i)) for i in range(10_498)]),
]


class ForeignRows(OwnersWindowAndAnEditor):

    def count(self, where, params):
        return self.tenant.sql(f"select count(*)::int as n from elements where {where}", params)[0]["n"]

    def test_1_another_clients_rows_kept_through_the_owners_edit_and_two_syncs(self):
        a = self.a
        alice, bob = self.user["alice@standin.test"], self.user["bob@standin.test"]
        token = self.tenant.mint_token(bob["id"])["accessToken"]
        boards = {tag: a.create(f"Board {tag}", [note(f"{tag}-n0", "first"), note(f"{tag}-n1", "second")])
                  for tag, _ in CASES}
        other = a.create("Other", [])
        a.window.reload_list()
        # The footer's sync button is on the open board's page.
        a.open(boards["kind"]["id"])
        # Twice: the second pull finds the board order the first one pushed.
        a.sync_now()
        a.sync_now()
        self.assertNotEqual(a.status()["status"], "error", a.status())

        for tag, rows in CASES:
            with self.subTest(tag):
                board = boards[tag]["id"]
                self.tenant.sql("insert into board_shares (board_id, shared_with_id, shared_with_email, access_level) "
                                "values ($1, $2, $3, 'edit')", [board, bob["id"], bob["email"]])
                foreign = [i for i, _ in rows or []]
                if rows:
                    body = "[" + ",".join(f'{{"board_id":"{board}","id":"{i}","user_id":"{alice["id"]}",{f}}}'
                                          for i, f in rows) + "]"
                    status, text, _ = standin._request(
                        "POST", self.tenant.url + "/rest/v1/elements",
                        {"apikey": self.tenant.anon_key, "Authorization": "Bearer " + token,
                         "Content-Type": "application/json", "Prefer": "return=minimal"},
                        body.encode(), timeout=180)
                    self.assertEqual(status, 201, text)
                    # Its save of the board, which moves the board's version on.
                    version = self.tenant.sql("select sync_version from boards where id = $1", [board])[0]["sync_version"]
                    status, reply = self.tenant.rest("POST", "/rest/v1/rpc/save_board_delta", token, {
                        "p_board_id": board, "p_board_name": f"Board {tag}", "p_changed_elements": [],
                        "p_expected_sync_version": version, "p_parent_id": None, "p_removed_element_ids": [],
                        "p_settings": {}})
                    self.assertEqual(status, 200, reply)
                else:
                    self.tenant.sql("update boards set sort_key = repeat('!', 150) where id = $1", [board])
                    self.tenant.sql("update boards set sort_key = 'a5' where id = $1", [other["id"]])
                live_before = self.count("board_id = $1 and deleted_at is null", [board])
                self.assertEqual(live_before, 2 + len(foreign))

                a.sync_now()
                if rows is None:
                    self.assertEqual(a.board("Other")["sortKey"], "a5")
                    self.assertNotEqual(a.board(f"Board {tag}")["sortKey"], "!" * 150)

                # The owner's edit of her first note, then two syncs.
                doc = a.doc(board)
                self.assertLessEqual(len(doc["elements"]), 10_000)
                for e in doc["elements"]:
                    if e["id"] == f"{tag}-n0":
                        e["content"] = f"her edit {tag}"
                a.save(doc)
                a.sync_now()
                after = a.sync_now()

                # Nothing deleted that she did not delete; every row of the other client still live.
                self.assertEqual(self.count("board_id = $1 and deleted_at is null", [board]), live_before)
                self.assertEqual(self.count("board_id = $1 and deleted_at is not null", [board]), 0)
                if foreign:
                    self.assertEqual(self.count("board_id = $1 and id = any($2::text[]) and deleted_at is null",
                                                [board, foreign]), len(foreign))
                # Her edit is in the cloud: on the board itself, or (the board being more than a
                # local board holds) on the copy of her local work.
                edits = self.tenant.sql(
                    "select e.board_id from elements e join boards b on b.id = e.board_id where b.user_id = $1 and "
                    "b.deleted_at is null and e.deleted_at is null and e.data ->> 'content' = $2",
                    [alice["id"], f"her edit {tag}"])
                self.assertEqual(len(edits), 1, edits)
                if tag == "many":
                    self.assertNotEqual(edits[0]["board_id"], board)
                    # Named as not up to date, never as synced; the rows stay in the cloud.
                    self.assertEqual(after["status"], "error", after)
                    self.assertIn('"Board many" is not up to date', after["error"] or "", after)
                else:
                    self.assertEqual(edits[0]["board_id"], board)
                    self.assertNotEqual(after["status"], "error", after)
        a.shot("foreign-rows-owner-after-two-syncs")


if __name__ == "__main__":
    unittest.main()
