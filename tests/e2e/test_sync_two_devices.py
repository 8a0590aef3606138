"""Two devices of one account on the stand-in, each with its own data directory and keyring, and
the real `sync_all` between them: a board made on A appears on B when B's window gains the focus;
both edit one board and B's sync lists "1 conflict", settled in the resolver (Keep Both, Keep Cloud,
Keep Local) with what each device then holds; a board deleted on A is the orphan warning and the
sidebar mark on B; an image the cloud refuses is a warning with its advice; the open board takes
the cloud paths a push wrote for its images; a board deleted on A while B edits it is offered on B
to be kept as a new board, which reaches A. The realtime socket refuses joins here, so the
periodic and focus pulls run (a live socket would stand in for them)."""
import json
import os
import sys
import time
import unittest

import harness
import standin
from sync_device import EL, PULL_EVERY, Device, note


class TwoDevices(standin.CloudTestCase):
    users = {"alice@standin.test": "Alice"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.tenant._c("POST", "/realtime/settings", {"refuseJoins": True})
            cls.a = Device(cls, "A")
            cls.b = Device(cls, "B")
            # Each window has a board open, so its footer (and the sync button) shows.
            for d in (cls.a, cls.b):
                desk = d.create("Desk " + d.name, [])
                d.open(desk["id"])
                d.wait_status("idle", "pending", "conflict", timeout=120)
        except Exception:
            cls.tearDownClass()
            raise

    def cloud_row(self, board_id):
        rows = self.tenant.sql("select name, sync_version, deleted_at from boards where id = $1", [board_id])
        return rows[0] if rows else None

    def cloud_texts(self, board_id):
        rows = self.tenant.sql("select data from elements where board_id = $1 and deleted_at is null and element_type = 'note'", [board_id])
        return [(r["data"] if isinstance(r["data"], dict) else json.loads(r["data"])).get("content") for r in rows]

    def in_both(self, *boards):
        """Boards (name, elements) made on A, pushed, and brought to B by B's next periodic pull,
        after which B has a minute without another."""
        made = [self.a.create(name, elements) for name, elements in boards]
        self.assertEqual(self.a.sync_now()["status"], "idle")
        for board in made:
            self.assertIsNotNone(self.cloud_row(board["id"]))
        self.b.after_periodic_pull()
        self.window_pulls = self.b.calls("sync_from_cloud")
        for name, _ in boards:
            self.b.wait_board(name)
        return made

    def before_next_pull(self, case):
        """Runs case(suffix for the boards' names). A conflict B lists lasts only until B's next
        pull, so everything from the pull `in_both` waits for to the last choice in the resolver
        must fit in the minute before the next periodic one. When a periodic pull came first (a
        slow machine) the case runs again on new boards; a failure with no pull between is a
        failure."""
        for n in range(1, 4):
            try:
                return case("" if n == 1 else f" {n}")
            except (AssertionError, harness.WebDriverError):
                if n == 3 or self.b.calls("sync_from_cloud") == self.window_pulls:
                    raise
                print("B pulled before the resolver: the case once more on new boards", file=sys.stderr)
            for _ in range(2):
                self.b.s.press("Escape")
            self.b.dismiss_toasts()

    def test_1_a_board_made_on_a_appears_on_b_when_b_gains_the_focus(self):
        a, b = self.a, self.b
        for attempt in range(1, 4):
            a.focus()
            # Right after B's periodic pull the next is a minute away: a pull B starts before then
            # is the focus's.
            next_periodic = b.after_periodic_pull() + PULL_EVERY
            name = f"Made on A {attempt}"
            board = a.create(name, [note("n1", "hello from A")])
            self.assertEqual(a.sync_now()["label"], "Synced")
            self.assertIsNone(b.board(name))
            pulls = b.calls("sync_from_cloud")
            b.focus()
            # The pull follows the focus by a second.
            b.s.wait_for("return window.__TOBREL_TEST__.editing.recorded().filter(c => c.name === 'sync_from_cloud').length > %d" % pulls, 90)
            if time.time() < next_periodic - 5:
                break
            # Too slow a machine to tell the focus's pull from the periodic one: once more.
            print("the focus pull came too near the periodic one: once more", file=sys.stderr)
        else:
            self.fail("no focus pull came well before the next periodic one")
        b.s.wait_for("return window.__TOBREL_TEST__.editing.recorded().filter(c => c.name === 'sync_from_cloud')[%d].reply !== null" % pulls, 90)
        reply = b.replies("sync_from_cloud")[pulls]
        self.assertTrue(reply["success"] and reply["itemsSynced"] >= 1, reply)
        # The list shows the board without a restart.
        b.s.wait_for("return Array.from(document.querySelectorAll('[data-testid=board-row]')).some(r => r.textContent.includes(%s))" % json.dumps(name), 90)
        self.assertEqual(b.board(name)["id"], board["id"])
        self.assertEqual(b.texts(board["id"]), ["hello from A"])

    def conflict_on_b(self, boards, label):
        """A edits each board and syncs first, then B edits them and syncs: B's footer shows the
        conflicts. Answers B's status."""
        a, b = self.a, self.b
        for board in boards:
            a.edit_note(board["id"], "edited on A")
        self.assertEqual(a.sync_now()["status"], "idle")
        for board in boards:
            self.assertEqual(self.cloud_texts(board["id"]), ["edited on A"])
            b.edit_note(board["id"], "edited on B")
        st = b.sync_now()
        self.assertEqual((st["status"], st["label"]), ("conflict", label), st)
        return st

    def open_resolver(self, name):
        b = self.b
        if not b.s.execute("return !!document.querySelector('[data-testid=conflict-list]')"):
            b.s.click(b.s.find_by_test_id("sync-status"))
        b.s.find_by_test_id("conflict-list", timeout=60)
        b.click_named(f"Resolve conflict for {name}")
        return b.s.find_by_test_id("conflict-resolver", timeout=60)

    def test_2_both_edit_one_board_and_keep_both(self):
        a, b = self.a, self.b

        def case(suffix):
            name = "Moodboard" + suffix
            [board] = self.in_both((name, [note("m1", "base")]))
            copies_before = len(b.boards())
            self.conflict_on_b([board], "1 conflict")
            # The sync kept B's version as a listed copy and took the cloud's into the board.
            copy = b.board(f"{name} (Conflict Copy)")
            self.assertIsNotNone(copy)
            self.assertEqual(len(b.boards()), copies_before + 1)
            self.assertEqual(b.texts(copy["id"]), ["edited on B"])
            self.assertEqual(b.texts(board["id"]), ["edited on A"])

            b.s.click(b.s.find_by_test_id("sync-status"))
            listing = b.s.find_by_test_id("conflict-list", timeout=60)
            text = b.s.execute("return arguments[0].textContent", {EL: listing})
            for part in ("Sync Conflicts", name, "Modified on both devices", "Detected "):
                self.assertIn(part, text)
            b.shot("two-devices-conflict-list")
            resolver = self.open_resolver(name)
            text = b.s.execute("return arguments[0].textContent", {EL: resolver})
            for part in ("Sync Conflict Detected", f'"{name}" was modified both locally and on another device.',
                         "Local Version", "Cloud Version", "Keep Local", "Keep Cloud", "Keep Both"):
                self.assertIn(part, text)
            b.shot("two-devices-conflict-resolver")
            b.dismiss_toasts()
            b.click_named("Keep Both")
            toast = b.wait_toast(f'Your version of "{name}" was kept as a copy.')
            self.assertEqual(toast["message"], f'Another device saved "{name}" first, so it now holds that version. '
                                               f'Yours is in the board list as "{name} (Conflict Copy)".')
            b.shot("two-devices-copy-kept")
            self.assertEqual(b.wait_status("idle", "pending")["status"], "idle")
            return name, board, copy

        name, board, copy = self.before_next_pull(case)
        self.assertEqual(b.texts(board["id"]), ["edited on A"])
        self.assertEqual(b.texts(copy["id"]), ["edited on B"])
        # B's next sync takes the copy to the cloud, and A's next sync brings it there.
        b.sync_now()
        self.assertIsNotNone(self.cloud_row(copy["id"]))
        a.sync_now()
        self.assertEqual(a.texts(a.wait_board(f"{name} (Conflict Copy)")["id"]), ["edited on B"])
        self.assertEqual(a.texts(board["id"]), ["edited on A"])

    def test_3_keep_cloud_and_keep_local(self):
        a, b = self.a, self.b

        def case(suffix):
            palette, sketches = self.in_both(("Palette" + suffix, [note("p1", "base")]), ("Sketches" + suffix, [note("s1", "base")]))
            self.conflict_on_b([palette, sketches], "2 conflicts")
            b.dismiss_toasts()

            self.open_resolver(palette["name"])
            b.click_named("Keep Cloud")
            self.assertEqual(b.wait_label("1 conflict")["status"], "conflict")
            # B holds what A holds; B's own edit stays in the copy the sync made.
            self.assertEqual(b.texts(palette["id"]), a.texts(palette["id"]))
            self.assertEqual(b.texts(b.board(palette["name"] + " (Conflict Copy)")["id"]), ["edited on B"])

            version = self.cloud_row(sketches["id"])["sync_version"]
            self.assertIsNotNone(b.board(sketches["name"] + " (Conflict Copy)"))
            self.open_resolver(sketches["name"])
            b.click_named("Keep Local")
            self.assertEqual(b.wait_status("idle", "pending")["status"], "idle")
            return sketches, version

        sketches, version = self.before_next_pull(case)
        # B's own version, kept in the copy, is the board again and went over the cloud's; the copy
        # is gone, and A's next sync takes B's version.
        self.assertEqual(b.texts(sketches["id"]), ["edited on B"])
        self.assertIsNone(b.board(sketches["name"] + " (Conflict Copy)"))
        self.assertEqual(self.cloud_texts(sketches["id"]), ["edited on B"])
        pushed = self.cloud_row(sketches["id"])["sync_version"]
        self.assertGreater(pushed, version)
        a.sync_now()
        self.assertEqual(a.texts(sketches["id"]), ["edited on B"])
        self.assertEqual(a.board(sketches["name"])["syncVersion"], pushed)
        self.assertEqual([t for t in b.toasts() if "kept as a copy" in t["title"]], [])

    def test_4_a_board_deleted_on_a_is_the_orphan_warning_and_mark_on_b(self):
        a, b = self.a, self.b
        gone = a.create("Ephemeral", [note("e1", "short-lived")])
        a.sync_now()
        b.sync_now()
        b.wait_board("Ephemeral")
        a.editing("boards", "deleteBoardById", gone["id"])
        a.sync_now()
        self.assertIsNotNone(self.cloud_row(gone["id"])["deleted_at"])
        b.dismiss_toasts()
        b.sync_now()
        toast = b.wait_toast('Board "Ephemeral" was deleted in the cloud.')
        self.assertIn("This board still exists locally.", toast["message"])
        self.assertEqual(toast["type"], "warning")
        b.s.wait_for("return Array.from(document.querySelectorAll('[data-testid=board-row]')).some(r => "
                     "r.textContent.includes('Ephemeral') && !!r.querySelector('[aria-label=\"This board was deleted from the cloud\"]'))", 90)
        self.assertEqual(b.texts(gone["id"]), ["short-lived"])
        b.shot("two-devices-orphan")

    def test_7_a_board_deleted_on_a_while_b_edits_it_is_kept_on_b_as_a_new_board(self):
        a, b = self.a, self.b
        # The board an earlier case left deleted in the cloud goes from B, so that this one is the
        # only board B is told of.
        for left in [x for x in b.boards() if x["name"] == "Ephemeral"]:
            b.editing("boards", "deleteBoardById", left["id"])
        field = a.create("Field notes", [note("f1", "written on A")])
        a.sync_now()
        b.sync_now()
        b.wait_board("Field notes")
        b.open(field["id"])
        a.editing("boards", "deleteBoardById", field["id"])
        a.sync_now()
        self.assertIsNotNone(self.cloud_row(field["id"])["deleted_at"])
        b.edit_note(field["id"], "edited on B after A deleted it")
        b.dismiss_toasts()
        b.sync_now()
        toast = b.wait_toast('Board "Field notes" was deleted in the cloud.')
        self.assertEqual(toast["type"], "warning")
        self.assertEqual(toast["message"], "This board still exists locally. Keep it as a new board to upload it "
                                           "to the cloud again, or delete it here.")
        shown = [t["title"] + " " + (t.get("message") or "") for t in b.toasts()]
        self.assertFalse([t for t in shown if "auto-delete" in t.lower() or field["id"] in t], shown)
        b.shot("two-devices-deleted-while-edited-offer")
        b.click_named("Keep as a new board", css="[data-sonner-toast] button")
        b.wait_toast('"Field notes" is kept as a new board.')
        kept = b.wait_board("Field notes")
        self.assertNotEqual(kept["id"], field["id"])
        self.assertNotIn("cloudId", kept)
        self.assertEqual(b.editing("board")["currentBoard"]["id"], kept["id"])
        self.assertEqual(b.texts(kept["id"]), ["edited on B after A deleted it"])
        b.s.wait_for("return Array.from(document.querySelectorAll('[data-testid=board-row]')).some(r => "
                     "r.textContent.includes('Field notes') && !r.querySelector('[aria-label=\"This board was deleted from the cloud\"]'))", 30)
        b.shot("two-devices-deleted-while-edited-kept")
        b.sync_now()
        # The one upload: the refused image of an earlier case still leaves the footer at an error.
        errors = b.replies("sync_all")[-1]["errors"]
        self.assertEqual([e for e in errors if e.get("itemId") in (kept["id"], field["id"])], [], errors)
        self.assertEqual(self.cloud_texts(kept["id"]), ["edited on B after A deleted it"])
        self.assertIsNotNone(self.cloud_row(field["id"])["deleted_at"])
        a.sync_now()
        self.assertEqual(a.texts(a.wait_board("Field notes")["id"]), ["edited on B after A deleted it"])

    def image(self, element_id, src):
        return {"id": element_id, "type": "image", "x": 0, "y": 0, "width": 160, "height": 120, "rotation": 0,
                "zIndex": 0, "src": src, "originalWidth": 64, "originalHeight": 48}

    def write_image(self, d, name, rgb):
        folder = os.path.join(d.s.data_dir(), "users", self.user["alice@standin.test"]["id"], "images")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(harness.png(64, 48, rgb))

    def test_5_a_refused_image_warns_with_its_advice(self):
        b = self.b
        self.write_image(b, "refused.png", (200, 40, 40))
        self.tenant.settings({"completeUnsupported": True})
        try:
            b.create("Refused image", [self.image("i1", "refused.png")])
            b.dismiss_toasts()
            b.sync_now()
            toast = b.wait_toast('An image on "Refused image" cannot be uploaded.')
        finally:
            self.tenant.settings({"completeUnsupported": False})
        self.assertEqual(toast["type"], "warning")
        self.assertTrue(toast["message"].startswith('"refused.png" '), toast)
        self.assertIn("Nothing was deleted and the file is still on this computer", toast["message"])
        self.assertTrue(toast["message"].endswith("Re-saving it as a JPEG or PNG, at a smaller size, will fix it."), toast)
        b.shot("two-devices-refused-image")

    def test_6_the_open_board_takes_the_cloud_paths_its_push_wrote(self):
        b = self.b
        self.write_image(b, "kept.png", (40, 160, 40))
        board = b.create("Pictures", [self.image("i1", "kept.png")])
        b.open(board["id"])
        # The board's own first save after opening (its images measured) is done before the sync.
        b.s.wait_for("const s = window.__TOBREL_TEST__.editing.autoSave(); return !s.dirty && !s.saving", 90)
        history = b.editing("history")
        saves = b.calls("save_board") + b.calls("save_elements_patch")
        b.sync_now()
        on_disk = [e["src"] for e in b.doc(board["id"])["elements"]]
        self.assertNotEqual(on_disk, ["kept.png"])
        self.assertIn(board["id"], on_disk[0])
        b.s.wait_for("return window.__TOBREL_TEST__.editing.elements()[0].src === arguments[0]".replace("arguments[0]", json.dumps(on_disk[0])), 90)
        # Taken in as the saved state: no undo step, nothing unsaved, no save of its own.
        self.assertEqual(b.editing("history"), history)
        state = b.editing("autoSave")
        self.assertFalse(state["dirty"], state)
        self.assertFalse(state["notSaved"], state)
        time.sleep(2)  # past the auto-save's delay
        self.assertEqual(b.calls("save_board") + b.calls("save_elements_patch"), saves)

if __name__ == "__main__":
    unittest.main()
