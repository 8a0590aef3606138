import os

import harness

CURRENT = "return (window.__TOBREL_TEST__.editing.board().currentBoard || {}).name || null"
NOTE_SHOWN = "return window.__TOBREL_TEST__.toasts().some(t => t.title === '1 element of this board is not shown.')"
HOLOGRAM = b'{ "type": "hologram", "id": "h1", "x": 40, "y": 40, "beam": {"colors": ["#ff00ff", 2.50]} }'


class BoardNewerKindsTest(harness.AppStartsTestCase):
    """A board file holding an element a newer version made, in the real window: the board opens
    with the elements this version knows, the page says one is not shown, and the user's edits
    are saved with that element kept in the file exactly as it was."""

    def test_an_element_of_a_newer_kind_is_kept_and_said(self):
        env = harness.Env(self.display)
        self.addCleanup(env.close)
        first = harness.Session(self.display, harness.APP_EXE, env=env)
        self.addCleanup(first.close)
        first.wait_for_app()
        board_id = first.run_async("""const t = window.__TOBREL_TEST__;
            const b = await t.editing.boards('createNewBoard', 'Newer board');
            await t.editing.boards('loadBoardData', b.id);
            await t.act('board', 'addElement', {type: 'note', id: 'n1', x: 0, y: 0, width: 200, height: 150,
                rotation: 0, zIndex: 1, title: 'Kept', content: 'a note this version knows'});
            await t.editing.boards('saveBoardData', b.id);
            return b.id;""")
        first.wait_for(CURRENT + " === 'Newer board'")
        first.close()
        path = os.path.join(env.vars["XDG_DATA_HOME"], "com.tobrel.desktop", "local", "boards", f"board-{board_id}.json")
        with open(path, "rb") as f:
            text = f.read()
        at = text.index(b'"elements":[') + len(b'"elements":[')
        with open(path, "wb") as f:
            f.write(text[:at] + HOLOGRAM + b"," + text[at:])

        # The board opens at start-up with its note, and the page says what it does not show.
        s = harness.Session(self.display, harness.APP_EXE, env=env)
        self.addCleanup(s.close)
        s.wait_for_app()
        s.wait_for(CURRENT + " === 'Newer board'", 90)
        s.wait_for(NOTE_SHOWN)
        self.assertEqual(s.execute("return window.__TOBREL_TEST__.editing.board().count"), 1)
        harness.shot(self.display, "board-newer-kind-not-shown")

        # An edit of the board is saved; the other element stays in the file as it was.
        s.run_async("""const t = window.__TOBREL_TEST__;
            const id = t.editing.board().currentBoard.id;
            await t.act('board', 'addElement', {type: 'note', id: 'n2', x: 300, y: 0, width: 200, height: 150,
                rotation: 0, zIndex: 2, title: 'New', content: 'added after the newer one'});
            return await t.editing.boards('saveBoardData', id);""")
        with open(path, "rb") as f:
            saved = f.read()
        self.assertIn(HOLOGRAM, saved)
        self.assertIn(b'"added after the newer one"', saved)
