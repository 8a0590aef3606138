"""The account's settings tabs in the real window on the stand-in and the real back end: "Optimize
Images" on stored images without thumbnails, the Sync tab's switch in "sync-state.json", the data
export through the desktop's save dialog and the account deletion with its password, the missing
thumbnails of a board's cloud images filled in when it opens, the deletion of a browser-only
account after a stale sign-in, and the Storage tab's move of the data folder."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import account
import harness
import standin
from test_board_images import png

# A board of image elements written through the page's own save, then opened in the window with
# the page's commands recorded from that point on.
OPEN_IMAGE_BOARD = """
const [board, names] = arguments;
const t = window.__TOBREL_TEST__;
const elements = names.map((src, i) => ({id: 'img' + i, type: 'image', x: i * 120 - 180, y: -40, width: 100, height: 75,
  rotation: 0, zIndex: i, src, originalWidth: 64, originalHeight: 48}));
if ((await window.__TOBREL_BRIDGE__.invoke('save_board', {boardData: {board, elements}})) !== true) throw new Error('not written');
t.editing.recordCommands();
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('the board did not open');
return board.id;
"""


class AccountSettings(account.Steps, standin.CloudTestCase):
    """One window for the class. The cases run in name order: signed out first, then as Alice, then
    as a browser-only account, and the data folder's move last, since it changes where all lives."""

    users = {"alice@standin.test": "Alice"}
    own_host = True  # the browser sign-ins send no key

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.handlers = harness.UrlHandlers()
            cls._closers.append(cls.handlers.close)
            cls.s = cls.device(extra=cls.handlers.env)
        except Exception:
            cls.tearDownClass()
            raise

    def setUp(self):
        self.s.test("dismissToasts")

    def tmp(self):
        d = tempfile.mkdtemp(prefix="tobrel-e2e-account-")
        self.addCleanup(shutil.rmtree, d, True)
        return d

    def editing(self, name, *args):
        return self.s.run_async("return await window.__TOBREL_TEST__.editing[arguments[0]](...arguments[1]);", name, list(args))

    def toasts(self, title, timeout=90):
        """The toasts titled `title`, once there is one."""
        deadline = time.time() + timeout
        while True:
            found = [t for t in self.s.test("toasts") if t["title"] == title]
            if found or time.time() > deadline:
                return found
            time.sleep(0.1)

    def signed_in(self, user):
        """Signed in as `user` through the dialog, unless already; boards made while signed out stay apart."""
        s = self.s
        if s.invoke("get_user_context")["ok"] == user["id"]:
            return
        if s.invoke("get_auth_status")["ok"]["isAuthenticated"]:
            self.sign_out(s)
        self.open_sign_in(s)
        self.fill_sign_in(s, user["email"], user["password"])
        self.signed_in_apart(user["email"])

    def signed_in_apart(self, email):
        """Waits for the sign-in to end; the boards made here signed out stay apart from the account."""
        s = self.s
        deadline = time.time() + 90
        while time.time() < deadline and s.execute("return !!document.querySelector('[data-testid=auth-dialog]')"):
            time.sleep(0.1)
        # The question about them comes once the local boards are counted.
        deadline = time.time() + 5
        while time.time() < deadline and not s.execute("return !!document.querySelector('[data-testid=claim-dialog]')"):
            time.sleep(0.1)
        if s.execute("return !!document.querySelector('[data-testid=claim-dialog]')"):
            s.click(s.find_by_name("Keep separate"))
            s.wait_for("return !document.querySelector('[data-testid=claim-dialog]')", 90)
        self.signed_in_as(s, email)
        self.first_sync_done()

    def first_sync_done(self):
        self.s.wait_for("return !document.querySelector('[data-testid=initial-sync-overlay]')", 60)

    def area(self):
        """The data directory's part in use (signed out: "local", else the account's)."""
        status = self.s.invoke("get_auth_status")["ok"]
        if not status["isAuthenticated"]:
            return os.path.join(self.s.data_dir(), "local")
        return os.path.join(self.s.data_dir(), "users", status["userId"])

    def new_board(self, name):
        return self.editing("boards", "createNewBoard", name)

    def test_1_optimize_images_makes_the_missing_thumbnails_of_stored_images(self):
        s = self.s
        images = os.path.join(self.area(), "images")
        os.makedirs(images, exist_ok=True)
        names = []
        for i in range(3):
            names.append(f"stored_{i}.png")
            with open(os.path.join(images, names[-1]), "wb") as f:
                f.write(png(640, 480, (40 * i, 120, 200)))
        board_id = s.run_async(OPEN_IMAGE_BOARD, self.new_board("Stored pictures"), names)
        self.open_settings(s, "Images")
        self.press_named(s, "Optimize Images", "button")
        result = s.find_by_test_id("migration-result", timeout=60)
        self.assertIn("3 thumbnails generated", s.call("GET", f"/session/{s.id}/element/{result}/text"))
        self.shoot(s, "optimize-images")
        for n in names:
            self.assertTrue(os.path.isfile(os.path.join(images, n[:-4] + "_thumb.webp")), n)
        board_file = os.path.join(self.area(), "boards", f"board-{board_id}.json")

        def stored():
            with open(board_file) as f:
                return {e["id"]: (e.get("thumbnailSrc"), e["x"]) for e in json.load(f)["elements"]}

        made = {f"img{i}": f"stored_{i}_thumb.webp" for i in range(3)}
        self.assertEqual({k: v[0] for k, v in stored().items()}, made)
        # The open board's own copy follows, so an edit saved afterwards keeps the thumbnails.
        self.assertEqual({e["id"]: e.get("thumbnailSrc") for e in self.editing("elements")}, made)
        s.test("act", "board", "updateElements", {"img0": {"x": 55}})
        self.editing("boards", "flushPendingSave")
        self.assertEqual(stored()["img0"], ("stored_0_thumb.webp", 55))
        self.assertEqual({k: v[0] for k, v in stored().items()}, made)
        self.press_named(s, "Dismiss", "button")
        self.close_settings(s)

    def test_2_the_sync_switch_is_kept_in_the_sync_state_file(self):
        s = self.s
        self.signed_in(self.user["alice@standin.test"])
        self.open_settings(s, "Sync")
        state = os.path.join(self.area(), "sync-state.json")

        def stored():
            try:
                with open(state) as f:
                    return json.load(f).get("autoDeleteOrphanedBoards")
            except (OSError, ValueError):
                return None

        for want in (True, False):
            s.wait_for("const b = document.querySelector('#auto-delete-orphaned-boards'); return !!b && !b.disabled")
            s.click(s.elements("#auto-delete-orphaned-boards")[0])
            deadline = time.time() + 60
            while stored() is not want and time.time() < deadline:
                time.sleep(0.1)
            self.assertIs(stored(), want)
            self.assertIs(s.execute("return document.querySelector('#auto-delete-orphaned-boards').checked"), want)
            if want:
                self.shoot(s, "sync-switch")
        self.close_settings(s)

    def test_3_export_through_the_save_dialog_and_deletion_with_the_password(self):
        s = self.s
        alice = self.user["alice@standin.test"]
        self.signed_in(alice)
        self.open_settings(s, "Account")
        folder = self.tmp()

        first = os.path.join(folder, "first.json")
        self.press_named(s, "Export My Data", "button", timeout=90)
        harness.answer_save_dialog(self.display, first)
        self.assertTrue(self.toasts("Data export downloaded successfully"), s.test("toasts"))
        with open(first) as f:
            doc = json.load(f)
        self.assertEqual(set(doc), {"exportedAt", "profile", "boards", "elements", "images"})
        self.assertEqual(doc["profile"]["id"], alice["id"])
        # Once a day: the second export is refused, in the back end's words for the server's answer, and writes nothing.
        second = os.path.join(folder, "second.json")
        self.press_named(s, "Export My Data", "button", timeout=90)
        harness.answer_save_dialog(self.display, second)
        self.assertTrue(self.toasts("Export failed"), s.test("toasts"))
        s.wait_for("return [...document.querySelectorAll('[data-sonner-toast]')].some(t => t.innerText.includes("
                   "'Export failed') && t.innerText.includes('Rate limit exceeded. Please try again later.'))")
        self.shoot(s, "export-refused")
        self.assertFalse(os.path.exists(second))

        pending = "select count(*)::int as n from deletion_requests where user_id = $1 and cancelled_at is null"
        self.press_named(s, "Delete My Account", "button")
        s.find_by_test_id("deletion-dialog")
        for password, outcome in (("not-her-password", "Incorrect password."), (alice["password"], None)):
            self.fill(s, (("delete-password", password),))
            self.press_named(s, "Delete My Account", "[data-testid=deletion-dialog] button")
            if outcome:
                s.wait_for("const e = document.querySelector('#delete-password-error'); return !!e && e.innerText === %r" % outcome, 90)
                self.shoot(s, "deletion-wrong-password")
                self.assertEqual(s.execute("return document.querySelector('#delete-password').value"), "")
                self.assertEqual(self.tenant.sql(pending, [alice["id"]])[0]["n"], 0)
        s.wait_for("return !document.querySelector('[data-testid=deletion-dialog]')", 90)
        box = s.find_by_test_id("deletion-scheduled", timeout=90)
        text = s.call("GET", f"/session/{s.id}/element/{box}/text")
        self.assertIn("Account Deletion Scheduled", text)
        self.assertIn("You have 7 days to cancel.", text)  # the stand-in's cool-off
        self.assertTrue(self.toasts("Account deletion scheduled. You have 30 days to cancel."), s.test("toasts"))
        self.assertEqual(self.tenant.sql(pending, [alice["id"]])[0]["n"], 1)
        self.shoot(s, "deletion-scheduled")
        self.press_named(s, "Cancel Deletion", "button")
        s.wait_for("return !document.querySelector('[data-testid=deletion-scheduled]')", 90)
        self.assertTrue(self.toasts("Deletion request cancelled. Your data is safe."), s.test("toasts"))
        self.assertEqual(self.tenant.sql(pending, [alice["id"]])[0]["n"], 0)
        s.find_by_name("Delete My Account", css="button")
        self.close_settings(s)

    def test_4_a_boards_cloud_images_get_their_thumbnails_once_without_an_undo_step(self):
        s = self.s
        alice = self.user["alice@standin.test"]
        self.signed_in(alice)
        board = self.new_board("Cloud pictures")
        deadline = time.time() + 60
        while not self.tenant.sql("select id from boards where id = $1", [board["id"]]) and time.time() < deadline:
            time.sleep(0.5)
        self.assertTrue(self.tenant.sql("select id from boards where id = $1", [board["id"]]), "the board never reached the cloud")
        paths = [f"{alice['id']}/{board['id']}/cloud_{i}.png" for i in range(3)]
        for i, path in enumerate(paths):
            self.tenant.put_object(path, png(900, 600, (200, 40 * i, 90)), "image/png")
            self.tenant.sql("insert into images (board_id, user_id, storage_path, content_type, filename, width, height)"
                            " values ($1, $2, $3, 'image/png', $4, 900, 600)", [board["id"], alice["id"], path, f"cloud_{i}.png"])
        s.run_async(OPEN_IMAGE_BOARD, board, paths)
        s.wait_for("return window.__TOBREL_TEST__.editing.elements().every(e => !!e.thumbnailSrc)", 60)
        calls = self.editing("recordedArgs", "backfill_cloud_thumbnails")
        self.assertEqual(len(calls), 1)
        self.assertEqual(sorted(c["src"] for c in calls[0]["candidates"]), sorted(paths))
        stored = {r["storage_path"]: r["thumbnail_path"] for r in self.tenant.sql(
            "select storage_path, thumbnail_path from images where board_id = $1", [board["id"]])}
        shown = {e["src"]: e["thumbnailSrc"] for e in self.editing("elements")}
        self.assertEqual(shown, stored)
        self.assertTrue(all(stored.values()))
        # Filled in silently: an undo right after takes nothing back.
        canvas = s.elements("canvas[role=application]")[0]
        r = s.rect(canvas)
        s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": "viewport", "x": int(r["x"] + 40), "y": int(r["y"] + r["height"] - 40), "duration": 0},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]})
        s.press("Control", "z")
        time.sleep(0.5)
        self.assertEqual({e["src"]: e["thumbnailSrc"] for e in self.editing("elements")}, stored)
        self.shoot(s, "cloud-thumbnails")
        # Opened again: nothing is asked.
        other = self.new_board("Elsewhere")
        self.editing("boards", "loadBoardData", other["id"])
        self.editing("boards", "loadBoardData", board["id"])
        s.wait_for("return window.__TOBREL_TEST__.editing.board().currentBoard.id === %r && !window.__TOBREL_TEST__.editing.board().isLoading" % board["id"])
        time.sleep(0.5)
        self.assertEqual(len(self.editing("recordedArgs", "backfill_cloud_thumbnails")), 1)

    def test_5_a_browser_only_account_confirms_again_after_a_stale_sign_in(self):
        s = self.s
        if s.invoke("get_auth_status")["ok"]["isAuthenticated"]:
            self.sign_out(s)
        self.tenant.oauth({"user": "gail@standin.test"})
        self.open_sign_in(s)
        self.tenant.browse(self.browser_sign_in())
        self.signed_in_apart("gail@standin.test")
        self.open_settings(s, "Account")
        self.press_named(s, "Delete My Account", "button", timeout=90)
        s.find_by_test_id("deletion-dialog")
        self.tenant.browse(self.browser_sign_in("Sign in again with Google"))
        s.wait_for("const d = document.querySelector('[data-testid=deletion-dialog]'); return d.innerText.includes('You signed in again as gail@standin.test')", 90)
        # Longer than the server's five minutes since that sign-in: it asks for a new one.
        self.tenant.set_clock(6 * 60)
        self.addCleanup(self.tenant.set_clock, 0)
        self.press_named(s, "Delete My Account", "[data-testid=deletion-dialog] button")
        s.wait_for("const d = document.querySelector('[data-testid=deletion-dialog]'); return d.innerText.includes("
                   "'Too much time has passed since you signed in. Please sign in again to confirm.')", 30)
        s.find_by_name("Sign in again with Google", css="[data-testid=deletion-dialog] button")
        s.execute("document.querySelector('[data-testid=deletion-dialog] [data-testid=oauth-block] [role=alert]').scrollIntoView({block: 'center'})")
        self.shoot(s, "deletion-reauth")
        gail = self.tenant.sql("select id::text as id from auth.users where email = 'gail@standin.test'")[0]["id"]
        self.assertEqual(self.tenant.sql("select count(*)::int as n from deletion_requests where user_id = $1", [gail])[0]["n"], 0)
        self.press_named(s, "Cancel", "[data-testid=deletion-dialog] button")
        self.close_settings(s)

    def browser_sign_in(self, button="Continue with Google"):
        """Starts a browser sign-in and answers the address the window opened for it."""
        before = self.opened()
        self.press_named(self.s, button)
        deadline = time.time() + 60
        while len(self.opened()) == len(before) and time.time() < deadline:
            time.sleep(0.1)
        lines = self.opened()
        self.assertEqual(len(lines), len(before) + 1, lines)
        return lines[-1]

    def opened(self):
        if not os.path.exists(self.handlers.opened):
            return []
        with open(self.handlers.opened) as f:
            return [l for l in f.read().splitlines() if "/auth/v1/authorize?" in l]

    def choose_folder(self, path):
        """Answers the desktop's folder chooser with a typed path, as a person would."""
        title = "Select Data Folder"
        deadline = time.time() + 60
        while not any(v for _, _, _, v in harness.windows(self.display, title)):
            self.assertLess(time.time(), deadline, "no folder chooser appeared")
            time.sleep(0.1)
        time.sleep(0.5)  # its widgets are realised after the window is mapped
        # It opens on the recent files, where a typed folder cannot be chosen; from the home
        # folder the typed path and Return choose it.
        self.assertEqual(harness.press_key(self.display, title, "alt+Home"), 0)
        time.sleep(0.5)
        self.assertEqual(harness.press_key(self.display, title, "ctrl+l"), 0)
        self.assertEqual(harness.type_text(self.display, title, path), 0)
        self.assertEqual(harness.press_key(self.display, title, "Return"), 0)
        deadline = time.time() + 60
        while any(v for _, _, _, v in harness.windows(self.display, title)):
            self.assertLess(time.time(), deadline, "the folder chooser did not take " + path)
            time.sleep(0.1)

    def test_6_the_data_folder_refuses_a_read_only_place_and_moves_to_a_writable_one(self):
        s = self.s
        board = self.new_board("Moving along")
        area = os.path.relpath(self.area(), s.data_dir())
        self.open_settings(s, "Storage")
        s.wait_for("return !!document.querySelector('[data-testid=data-location-path]')", 90)
        old = s.execute("return document.querySelector('[data-testid=data-location-path]').innerText")

        readonly = self.tmp()
        mounted = subprocess.run(["mount", "--bind", readonly, readonly], capture_output=True).returncode == 0
        if mounted:
            self.addCleanup(subprocess.run, ["umount", readonly], capture_output=True)
            mounted = subprocess.run(["mount", "-o", "remount,ro,bind", readonly], capture_output=True).returncode == 0
        if mounted:
            self.press_named(s, "Change data location", "button")
            self.choose_folder(readonly)
            s.wait_for("const e = document.querySelector('[data-testid=data-location] [role=alert]');"
                       " return !!e && e.innerText === 'Cannot write to this location. Check folder permissions.'", 30)
            self.shoot(s, "storage-read-only")
        else:
            print("read-only folder case left out: no bind mount here")

        target = os.path.realpath(self.tmp())
        self.press_named(s, "Change data location", "button")
        self.choose_folder(target)
        self.press_named(s, "Move Data", "button", timeout=90)
        s.wait_for("return [...document.querySelectorAll('[data-testid=data-location] [role=status]')].some(e => e.innerText === 'Complete!')", 120)
        s.wait_for("return document.querySelector('[data-testid=data-location-path]').innerText === %r" % target, 90)
        size = s.execute("return document.querySelector('[data-testid=data-location-size]').innerText")
        self.assertRegex(size, r"^\d+(\.\d)? (bytes|KB|MB|GB) \| [1-9]\d* boards$")
        self.assertFalse(size.startswith("0 bytes"), size)
        self.shoot(s, "storage-moved")
        self.assertNotEqual(old, target)
        # Copied there; the old place keeps its copy until the user deletes it.
        name = f"board-{board['id']}.json"
        self.assertTrue(os.path.isfile(os.path.join(target, area, "boards", name)), list(os.walk(target)))
        self.assertTrue(os.path.isfile(os.path.join(s.data_dir(), area, "boards", name)))
        self.close_settings(s)


if __name__ == "__main__":
    unittest.main()
