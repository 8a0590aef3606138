"""Teams and publishing on the stand-in in real windows: adding a synced board to the team, the
team boards as a member and an admin sees them, a remove confirmed after the admin was demoted,
a restore from the trash; then a team board published, re-published after a pushed edit, moved,
refused past the quota and unpublished."""
import json
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

import harness
import standin
from collab import EL, Window


def note(id, x, y):
    return {"id": id, "type": "note", "x": x, "y": y, "width": 200, "height": 150, "rotation": 0, "zIndex": 1, "title": "", "content": id}


class CollabTeams(standin.CloudTestCase):
    users = {"alice@standin.test": "Alice", "bob@standin.test": "Bob", "carol@standin.test": "Carol"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        alice, bob, carol = (cls.user[e]["id"] for e in ("alice@standin.test", "bob@standin.test", "carol@standin.test"))
        cls.team = cls.tenant.sql("insert into teams (name, owner_id) values ('Studio', $1) returning id", [alice])[0]["id"]
        for uid, role in ((alice, "owner"), (bob, "admin"), (carol, "member")):
            cls.tenant.sql("insert into team_members (team_id, user_id, role, status) values ($1, $2, $3, 'active')", [cls.team, uid, role])

    def public_page(self, slug):
        """The public site's copy of a publication: (status, JSON or None)."""
        port = urllib.parse.urlparse(self.tenant.url).port
        req = urllib.request.Request(f"http://127.0.0.1:{port}/b/{slug}.json", headers={"Host": f"{self.tenant.id}.pub.standin.localhost:{port}"})
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status, json.loads(r.read())
        except urllib.error.HTTPError as e:
            return e.code, None

    def team_row(self, board_id):
        return self.tenant.sql("select deleted_at from team_boards where board_id = $1", [board_id])

    def test_1_team_boards(self):
        alice = Window.of(self, self.user["alice@standin.test"])
        alice.s.invoke("create_board", {"name": "Not yet synced"})
        alice.reload_list()
        alice.open_row_menu("Not yet synced")
        alice.s.wait_for("return !!document.querySelector('[role=menuitem]')")
        item = alice.s.execute("const i = Array.from(document.querySelectorAll('[role=menuitem]')).find(e => e.textContent.startsWith('Add to Team'));"
                               " return i && [i.textContent, i.getAttribute('aria-disabled')]")
        self.assertEqual(item, ["Add to TeamSync this board first", "true"])
        harness.shot(self.display, "team-add-disabled")
        alice.press("Escape")
        plan = alice.create_synced("Team plan")
        cloud = plan.get("cloudId") or plan["id"]
        alice.open_row_menu("Team plan")
        alice.click_named("Add to Team", css="[role=menuitem]")
        alice.s.find_by_name("Add \u201cTeam plan\u201d to your team?", css="h2")
        harness.shot(self.display, "team-add-confirmation")
        alice.click_named("Add to Team")
        alice.toast("Added to your team")
        self.assertEqual(len(self.team_row(cloud)), 1)

        carol = Window.of(self, self.user["carol@standin.test"])
        own = carol.create_synced("Carol's sketches")
        self.assertIn("ok", carol.s.invoke("create_team_board", {"teamId": self.team, "boardId": own.get("cloudId") or own["id"]}))
        carol.s.execute("location.reload()")
        carol.s.wait_for_app()
        carol.s.wait_for("return document.querySelectorAll('[data-testid=team-boards] li').length === 2", timeout=120)
        carol.s.find_by_name("Options for Carol's sketches", css="button")
        self.assertEqual(carol.s.elements("[aria-label='Options for Team plan']"), [])
        harness.shot(self.display, "team-boards-member")
        carol.close()

        # Bob, an admin, asks to remove alice's board; alice demotes him before he confirms.
        bob = Window.of(self, self.user["bob@standin.test"])
        bob.s.wait_for("return !!document.querySelector('[aria-label=\"Options for Team plan\"]')", timeout=120)
        bob.click_named("Options for Team plan")
        bob.click_named("Remove from Team", css="[role=menuitem]")
        bob.s.find_by_name("Remove \u201cTeam plan\u201d from your team?", css="h2")
        self.assertIn("ok", alice.s.invoke("demote_team_member", {"teamId": self.team, "userId": self.user["bob@standin.test"]["id"]}))
        bob.click_named("Remove from Team")
        bob.toast("Could not remove Team plan")
        shown = bob.s.execute("return document.body.innerText")
        self.assertIn("You can only remove boards you own. Ask a team admin to remove this one.", shown)
        self.assertEqual(self.team_row(cloud)[0]["deleted_at"], None)
        bob.close()

        # The owner restores a trashed board from the team dialog's trash.
        self.assertIn("ok", alice.s.invoke("soft_delete_team_board", {"teamId": self.team, "boardId": cloud}))
        alice.click_named("Settings")
        alice.click_named("Team", css="[role=tab]")
        harness.shot(self.display, "settings-team-tab")
        alice.click_named("Manage Team")
        alice.s.find_by_test_id("team-panel")
        alice.click_starting("[role=tab]", "Trash")
        alice.s.find_by_test_id("team-trash-row")
        harness.shot(self.display, "team-panel-trash")
        alice.click_named("Restore Team plan")
        alice.toast("Board restored")
        self.assertEqual(self.team_row(cloud)[0]["deleted_at"], None)
        alice.click_named("Members", css="[role=tab]")
        alice.s.wait_for("return document.querySelectorAll('[data-testid=team-member]').length === 3")
        harness.shot(self.display, "team-panel-members")

    def test_2_publishing(self):
        alice = Window.of(self, self.user["alice@standin.test"])
        board = alice.create_synced("Launch wall")
        cloud = board.get("cloudId") or board["id"]
        self.assertIn("ok", alice.s.invoke("create_team_board", {"teamId": self.team, "boardId": cloud}))
        alice.click_named("Launch wall", css="[data-testid=board-row]")
        alice.s.wait_for("return window.__TOBREL_TEST__.snapshot().board?.currentBoard?.name === 'Launch wall'")
        alice.open_row_menu("Launch wall")
        alice.click_named("Share", css="[role=menuitem]")
        alice.s.find_by_test_id("publish-section")
        alice.s.wait_for("return !!document.querySelector('#publish-switch:not([disabled])')", timeout=90)
        alice.s.click(alice.s.elements("#publish-switch")[0])
        alice.toast("Board published", timeout=120)
        status, page = self.public_page("launch-wall")
        self.assertEqual(status, 200)
        self.assertIn("Launch wall", json.dumps(page))
        harness.shot(self.display, "publish-published")

        # A new address.
        field = alice.s.find_by_name("Address", css="input")
        alice.s.execute("arguments[0].select()", {EL: field})
        alice.press("Backspace")
        alice.type_into(field, "launch-2027")
        alice.click_named("Save address")
        alice.toast("Moved to /b/launch-2027", timeout=120)
        self.assertEqual(self.public_page("launch-2027")[0], 200)
        alice.press("Escape")

        # The team's quota used up: another board shows the gate, with the admin's way out.
        self.tenant.sql("insert into publication_quotas (team_id, quota, seats) values ($1, 1, 1) on conflict (team_id) do update set quota = 1, seats = 1", [self.team])
        other = alice.create_synced("Second wall")
        self.assertIn("ok", alice.s.invoke("create_team_board", {"teamId": self.team, "boardId": other.get("cloudId") or other["id"]}))
        alice.open_row_menu("Second wall")
        alice.click_named("Share", css="[role=menuitem]")
        alice.s.wait_for("return Array.from(document.querySelectorAll('[data-testid=publish-section] button')).some(b => b.textContent === 'Team publications')", timeout=90)
        harness.shot(self.display, "publish-quota-full")
        alice.press("Escape")

        # Unpublishing takes the page down.
        alice.open_row_menu("Launch wall")
        alice.click_named("Share", css="[role=menuitem]")
        alice.s.wait_for("return !!document.querySelector('#publish-switch[data-state=checked]:not([disabled])')", timeout=90)
        alice.s.click(alice.s.elements("#publish-switch")[0])
        alice.click_named("Unpublish")
        alice.toast("Board unpublished", timeout=120)
        self.assertIn(self.public_page("launch-2027")[0], (404, 410))


    def test_3_republish_after_a_pushed_edit(self):
        alice = Window.of(self, self.user["alice@standin.test"])
        if "not found" in json.dumps(alice.s.invoke("sync_all")):
            self.skipTest("this back end has no full sync, so no edit is pushed by the sync")
        board = alice.create_synced("Live wall")
        cloud = board.get("cloudId") or board["id"]
        self.assertIn("ok", alice.s.invoke("create_team_board", {"teamId": self.team, "boardId": cloud}))
        self.tenant.sql("delete from publication_quotas where team_id = $1", [self.team])
        alice.click_named("Live wall", css="[data-testid=board-row]")
        alice.s.wait_for("return window.__TOBREL_TEST__.snapshot().board?.currentBoard?.name === 'Live wall'")
        alice.open_row_menu("Live wall")
        alice.click_named("Share", css="[role=menuitem]")
        alice.s.wait_for("return !!document.querySelector('#publish-switch:not([disabled])')", timeout=90)
        alice.s.click(alice.s.elements("#publish-switch")[0])
        alice.toast("Board published", timeout=120)
        # An edit saved and pushed by the sync: "updating" shows, and the page follows once a full
        # sync has pushed it (a save alone re-publishes nothing: the page is made from the cloud
        # copy). Counted from the page's recorded calls and the request log, never from the clock.
        recorded = "return window.__TOBREL_TEST__.editing.recorded().map(c => [c.name, c.reply])"
        calls_before = len(alice.s.execute(recorded))
        seq_before = max((r["seq"] for r in self.tenant.requests()), default=0)
        alice.s.run_async("await window.__TOBREL_TEST__.act('board', 'addElement', arguments[0]);", note("fresh-note", 40, 40))
        alice.s.wait_for("return (document.querySelector('[data-testid=publish-status]')?.textContent ?? '') === 'Published · updating…'", timeout=180)
        harness.shot(self.display, "publish-updating")
        deadline = time.time() + 300
        while "fresh-note" not in json.dumps(self.public_page("live-wall")[1]):
            if time.time() > deadline:
                self.fail("the public page never showed the pushed edit")
            time.sleep(1)
        calls = alice.s.execute(recorded)[calls_before:]
        names = [name for name, _ in calls]
        self.assertIn("regenerate_published_board", names)
        first = names.index("regenerate_published_board")
        self.assertTrue(any(name == "sync_all" and (reply or {}).get("success") for name, reply in calls[:first]), names)
        # The push itself: a board write (a whole board or only its changes) carrying the note.
        after = self.tenant.requests(since=seq_before)
        self.assertTrue(any(r["method"] == "POST" and "/rpc/" in r["path"] and "fresh-note" in (r.get("body") or "") for r in after),
                        [(r["method"], r["path"].split("?")[0], "fresh-note" in (r.get("body") or "")) for r in after])
        alice.s.wait_for("return /^Published · updated/.test(document.querySelector('[data-testid=publish-status]')?.textContent ?? '')", timeout=90)



if __name__ == "__main__":
    unittest.main()
