"""Data the application finds damaged or out of reach at start, in the real window: a board list
that cannot be read is made again from the board files, and a data folder on a read-only file
system still opens a window that reads the boards and says nothing can be saved."""
import json
import os
import unittest

import harness

BOARDS = [("6f1c2a3e-1b2c-4d5e-8f90-0a1b2c3d4e5f", "Moodboard", "2024-03-01T10:00:00+00:00"),
          ("7a2d3b4f-2c3d-4e5f-9a01-1b2c3d4e5f60", "Sketches", "2024-04-01T10:00:00+00:00")]


def data_root(env):
    return os.path.join(env.vars["XDG_DATA_HOME"], "com.tobrel.desktop")


def write_boards(env, list_text):
    local = os.path.join(data_root(env), "local")
    os.makedirs(os.path.join(local, "boards"), exist_ok=True)
    for board_id, name, created in BOARDS:
        record = {"id": board_id, "name": name, "createdAt": created, "updatedAt": created, "syncVersion": 1}
        with open(os.path.join(local, "boards", f"board-{board_id}.json"), "w") as f:
            json.dump({"board": record, "elements": []}, f)
    with open(os.path.join(local, "boards.json"), "w") as f:
        f.write(list_text)
    return local


class UnreadableDataTest(harness.AppStartsTestCase):

    def test_a_board_list_that_is_not_json_is_rebuilt_and_the_user_is_told(self):
        env = harness.Env(self.display)
        self.addCleanup(env.close)
        local = write_boards(env, "{\"boards\": [ not json at all")
        s = self.start(env=env)
        s.wait_for("return document.body.innerText.includes('Board list rebuilt')", 60)
        text = s.execute("return document.body.innerText")
        self.assertIn("made again from the board files: 2 boards found", text)
        self.assertIn("boards.json.unreadable-", text)
        self.assertNotIn("No boards yet", text)
        for _, name, _ in BOARDS:
            self.assertIn(name, text)
        harness.shot(self.display, "board-list-rebuilt")
        aside = [n for n in os.listdir(local) if n.startswith("boards.json.unreadable-")]
        self.assertEqual(len(aside), 1)
        with open(os.path.join(local, aside[0])) as f:
            self.assertEqual(f.read(), "{\"boards\": [ not json at all")

        # A new board joins the rebuilt list, through the sidebar's own create path.
        created = s.run_async("return await window.__TOBREL_TEST__.editing.boards('createNewBoard', 'After the rebuild');")
        self.assertTrue(created and created.get("id"))
        s.wait_for("return document.body.innerText.includes('After the rebuild')", 30)
        self.assertEqual(len(s.invoke("list_boards")["ok"]), 3)
        # Told once: the notice is not waiting any more.
        self.assertEqual(s.invoke("take_data_notices"), {"ok": []})

    def test_a_read_only_data_folder_opens_a_window_that_says_nothing_can_be_saved(self):
        env = harness.Env(self.display)
        self.addCleanup(env.close)
        list_text = json.dumps({"version": "0.5.0", "boards": [
            {"id": i, "name": n, "createdAt": c, "updatedAt": c, "syncVersion": 1} for i, n, c in BOARDS]})
        write_boards(env, list_text)
        root = data_root(env)
        # The data folder as a read-only file system, in a mount namespace of the window's own (so
        # even a privileged run cannot write to it); the driver and the application start inside.
        prefix = ["unshare", "-m", "sh", "-c", 'mount --bind -o ro "$0" "$0" && exec "$@"', root]
        s = harness.Session(self.display, harness.APP_EXE, env=env, prefix=prefix)
        self.addCleanup(s.close)
        s.wait_for_app()
        s.wait_for("return document.body.innerText.includes('Your data folder cannot be written')", 60)
        text = s.execute("return document.body.innerText")
        self.assertIn(f"Tobrel cannot write to {root}, so nothing can be saved", text)
        for _, name, _ in BOARDS:
            self.assertIn(name, text)
        self.assertNotIn("No boards yet", text)
        # A board opens from the read-only folder.
        self.assertTrue(s.run_async("return !!(await window.__TOBREL_TEST__.editing.boards('loadBoardData', arguments[0]));", BOARDS[0][0]))
        harness.shot(self.display, "data-folder-read-only")
        out = s.output()
        self.assertIn("logging to standard error only", out)
        self.assertIn(f"The data folder {root} cannot be written", out)
        self.assertFalse(os.path.exists(os.path.join(root, "logs")))

    def test_a_move_the_last_run_was_stopped_in_is_undone_at_start_and_the_user_is_told(self):
        env = harness.Env(self.display)
        self.addCleanup(env.close)
        list_text = json.dumps({"version": "0.5.0", "boards": [
            {"id": i, "name": n, "createdAt": c, "updatedAt": c, "syncVersion": 1} for i, n, c in BOARDS]})
        write_boards(env, list_text)
        root = data_root(env)
        target = os.path.join(env.root, "new-place")
        os.makedirs(target)
        with open(os.path.join(root, "migration_state.json"), "w") as f:
            json.dump({"inProgress": True, "sourcePath": root, "targetPath": target,
                       "startedAt": "2026-01-01T00:00:00+00:00", "phase": "copying"}, f)
        s = self.start(env=env)
        s.wait_for("return document.body.innerText.includes('Data move undone')", 60)
        text = s.execute("return document.body.innerText")
        self.assertIn(f"Tobrel was stopped while it was moving your data folder to {target}.", text)
        self.assertIn(f"your data stays in {root}", text)
        for _, name, _ in BOARDS:
            self.assertIn(name, text)
        self.assertFalse(os.path.exists(os.path.join(root, "migration_state.json")))
        harness.shot(self.display, "data-move-undone-at-start")


if __name__ == "__main__":
    unittest.main()
