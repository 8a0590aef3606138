import json
import os

import harness

SCREEN = "board-load-error"
CURRENT = "return (window.__TOBREL_TEST__.editing.board().currentBoard || {}).name || null"


class BoardOpenErrorTest(harness.AppStartsTestCase):
    """A board whose file cannot be read, in the real window: the reason is shown where the board
    would be, at start-up and when it is chosen in the list, and the board opens once mended."""

    def screen_text(self, s):
        return s.execute(f"const e = document.querySelector('[data-testid={SCREEN}]'); return e ? e.innerText : null")

    def test_an_unreadable_board_says_which_why_and_what_to_do(self):
        env = harness.Env(self.display)
        self.addCleanup(env.close)
        first = harness.Session(self.display, harness.APP_EXE, env=env)
        self.addCleanup(first.close)
        first.wait_for_app()
        ids = first.run_async("""const t = window.__TOBREL_TEST__;
            const good = await t.editing.boards('createNewBoard', 'Good board');
            const broken = await t.editing.boards('createNewBoard', 'Broken board');
            await t.editing.boards('loadBoardData', broken.id);
            return [good.id, broken.id];""")
        first.wait_for(CURRENT + " === 'Broken board'")
        first.close()
        path = os.path.join(env.vars["XDG_DATA_HOME"], "com.tobrel.desktop", "local", "boards", f"board-{ids[1]}.json")
        with open(path, "rb") as f:
            intact = f.read()
        with open(path, "wb") as f:
            f.write(b'{"board": {"id": ')

        # At start-up the last board opened cannot be read: the canvas says so.
        s = harness.Session(self.display, harness.APP_EXE, env=env)
        self.addCleanup(s.close)
        s.wait_for_app()
        s.wait_for(f"return !!document.querySelector('[data-testid={SCREEN}]')", 90)
        text = self.screen_text(s)
        self.assertIn("“Broken board” could not be opened", text)
        self.assertIn("Failed to parse board file", text)
        self.assertIn(f"board-{ids[1]}.json", text)
        self.assertIn("Try again", text)
        self.assertNotIn("Back to", text)
        self.assertIsNone(s.execute(CURRENT))
        harness.shot(self.display, "board-open-error-start")

        # Another board opens from the list and the screen goes.
        s.click(s.find_by_name("Good board", css="[role=treeitem], button, a, [role=button]"))
        s.wait_for(CURRENT + " === 'Good board'")
        s.wait_for(f"return !document.querySelector('[data-testid={SCREEN}]')")

        # Choosing the broken board keeps the good one open beneath, with a way back to it.
        s.click(s.find_by_name("Broken board", css="[role=treeitem], button, a, [role=button]"))
        s.wait_for(f"return !!document.querySelector('[data-testid={SCREEN}]')")
        self.assertIn("Back to “Good board”", self.screen_text(s))
        self.assertEqual(s.execute(CURRENT), "Good board")
        harness.shot(self.display, "board-open-error-over-open-board")
        s.click(s.find_by_name("Back to “Good board”"))
        s.wait_for(f"return !document.querySelector('[data-testid={SCREEN}]')")
        self.assertEqual(s.execute(CURRENT), "Good board")

        # Once the file is put back, "Try again" opens it.
        s.click(s.find_by_name("Broken board", css="[role=treeitem], button, a, [role=button]"))
        s.wait_for(f"return !!document.querySelector('[data-testid={SCREEN}]')")
        with open(path, "wb") as f:
            f.write(intact)
        s.click(s.find_by_name("Try again"))
        s.wait_for(CURRENT + " === 'Broken board'")
        s.wait_for(f"return !document.querySelector('[data-testid={SCREEN}]')")
        self.assertEqual(json.loads(intact)["board"]["name"], "Broken board")
