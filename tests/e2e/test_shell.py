import json
import os
import time
import unittest

import harness

class ShellTest(harness.AppStartsTestCase):
    """The window's frame and board list with the real back end: drag and drop, inline creation,
    deletion, templates, the narrow drawer, compact mode, history and settings."""

    def start(self, env=None):
        s = super().start(env)
        s.set_window_size(1000, 680)
        return s

    def create(self, s, name, elements=None):
        board = s.invoke("create_board", {"name": name})["ok"]
        if elements is not None:
            self.assertEqual(s.invoke("save_board", {"boardData": {"board": board, "elements": elements}}), {"ok": True})
        return board

    def reload_list(self, s):
        s.run_async("const b = await window.__TOBREL_TEST__.invoke('list_boards'); window.__TOBREL_TEST__.act('app', 'setBoards', b);")

    def rows(self, s):
        return s.execute("return [...document.querySelectorAll('[data-testid=board-row]')].map(r => r.getAttribute('aria-label'))")

    def row(self, s, name):
        return s.find_by_name(name, css="[data-testid=board-row]")

    def board_list(self, s):
        return json.loads(s.read_data_file("local/boards.json"))["boards"]

    def shot(self, s, name):
        harness.shot(self.display, name)

    def drag(self, s, source, target, y_fraction):
        """Real pointer input: press on `source`, move, release at `y_fraction` of `target`'s height."""
        a, t = s.rect(source), s.rect(target)
        start = (a["x"] + 40, a["y"] + a["height"] / 2)
        end = (t["x"] + 40, t["y"] + t["height"] * y_fraction)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", start, end), 0)

    def test_drag_into_the_top_zone_places_the_board_before(self):
        s = self.start()
        a = self.create(s, "Alpha")
        b = self.create(s, "Beta")
        child = self.create(s, "Child")
        s.invoke("update_board_parent", {"boardId": child["id"], "parentId": b["id"]})
        self.reload_list(s)
        s.wait_for("return document.querySelectorAll('[data-testid=board-row]').length === 3")
        self.assertEqual(self.rows(s), ["Alpha", "Beta", "Child"])
        self.shot(s, "sidebar-dark")
        self.drag(s, self.row(s, "Beta"), self.row(s, "Alpha"), 0.1)
        s.wait_for("return [...document.querySelectorAll('[data-testid=board-row]')][0].getAttribute('aria-label') === 'Beta'")
        keys = {x["id"]: x.get("sortKey") for x in self.board_list(s)}
        self.assertLess(keys[b["id"]], keys[a["id"]])
        # A centre drop on its own descendant changes nothing on disk.
        on_disk = s.read_data_file("local/boards.json")
        self.drag(s, self.row(s, "Beta"), self.row(s, "Child"), 0.5)
        time.sleep(1.0)
        self.assertEqual(s.read_data_file("local/boards.json"), on_disk)

    def test_inline_create_delete_and_templates(self):
        s = self.start()
        s.click(s.find_by_name("New Board", css="button"))
        field = s.find_by_name("New board name", css="input")
        s.press(" ", " ", " ", "Enter")
        time.sleep(0.5)
        self.assertEqual(self.board_list(s) if os.path.exists(os.path.join(s.data_dir(), "local/boards.json")) else [], [])
        s.click(s.find_by_name("New Board", css="button"))
        field = s.find_by_name("New board name", css="input")
        s.press(*"<b>", "Enter")
        s.wait_for("return window.__TOBREL_TEST__.toasts().some(t => t.title === 'Invalid board name')")
        s.press("Escape")
        s.click(s.find_by_name("New Board", css="button"))
        field = s.find_by_name("New board name", css="input")
        del field
        s.press(*"?Trip", "Enter")
        s.wait_for("return window.__TOBREL_TEST__.snapshot().board?.currentBoard?.name === '?Trip'")
        self.assertEqual([x["name"] for x in self.board_list(s)], ["?Trip"])
        self.assertEqual(s.test("counters").get("dialog", 0), 0)
        self.shot(s, "empty-board-dark")

        # Delete only with the exact name.
        row = self.row(s, "?Trip")
        s.click(row)
        menu = s.execute("return arguments[0].querySelector('[aria-label=\"Board options\"]')", {"element-6066-11e4-a52e-4f735466cecf": row})
        s.click(next(iter(menu.values())))
        s.click(s.find_by_name("Delete", css="[role=menuitem]"))
        s.find_by_name("Type ?Trip to confirm deletion", css="input")
        s.press(*"?Tri", "Enter")
        time.sleep(0.5)
        self.assertEqual(len(self.board_list(s)), 1)
        s.press("p", "Enter")
        s.wait_for("return document.querySelectorAll('[data-testid=board-row]').length === 0")
        self.assertEqual(self.board_list(s), [])

    def test_templates_copy_layout_with_fresh_ids(self):
        s = self.start()
        img, note, col, con = ("11111111-1111-4111-8111-11111111111" + c for c in "1234")
        elements = [
            {"type": "image", "id": img, "x": 0, "y": 0, "width": 100, "height": 80, "rotation": 0, "zIndex": 0,
             "src": "photo.webp", "originalWidth": 100, "originalHeight": 80, "parentColumn": col},
            {"type": "note", "id": note, "x": 300, "y": 0, "width": 200, "height": 100, "rotation": 0, "zIndex": 1,
             "title": "", "content": "hello"},
            {"type": "column", "id": col, "x": -200, "y": 0, "width": 240, "height": 400, "rotation": 0, "zIndex": 2,
             "title": "Col", "children": [img], "padding": 12, "titleFontSize": 14},
            {"type": "connector", "id": con, "x": 10, "y": 20, "width": 1, "height": 1, "rotation": 0, "zIndex": 3,
             "startEndpoint": {"kind": "attached", "elementId": img, "anchor": "right-center"},
             "endEndpoint": {"kind": "attached", "elementId": note, "anchor": "left-center"}},
        ]
        board = self.create(s, "Mood", elements)
        self.reload_list(s)
        row = self.row(s, "Mood")
        menu = s.execute("return arguments[0].querySelector('[aria-label=\"Board options\"]')", {"element-6066-11e4-a52e-4f735466cecf": row})
        s.click(next(iter(menu.values())))
        s.click(s.find_by_name("Save as Template", css="[role=menuitem]"))
        name = s.find_by_name("Template name", css="input")
        self.assertEqual(s.call("GET", f"/session/{s.id}/element/{name}/property/value"), "Mood Template")
        self.shot(s, "save-template-dark")
        s.click(s.find_by_name("Save Template", css="button"))
        s.wait_for("return !document.getElementById('template-name')")
        # The dialog's closing is not left to say it worked: a toast confirms the saved template.
        s.wait_for("return window.__TOBREL_TEST__.toasts().some((t) => t.type === 'success' && t.title === 'Template Saved')")
        template = [x for x in self.board_list(s) if x.get("isTemplate")][0]
        self.assertEqual(template["name"], "Mood Template")
        doc = json.loads(s.read_data_file(f"local/boards/board-{template['id']}.json"))
        by_type = {e["type"]: e for e in doc["elements"]}
        self.assertEqual(by_type["image"]["src"], "")
        self.assertTrue(by_type["image"]["isPlaceholder"])
        old = {img, note, col, con}
        self.assertFalse(old & {e["id"] for e in doc["elements"]})
        self.assertEqual(by_type["column"]["children"], [by_type["image"]["id"]])
        self.assertEqual(by_type["image"]["parentColumn"], by_type["column"]["id"])
        self.assertEqual(by_type["connector"]["startEndpoint"]["elementId"], by_type["image"]["id"])
        self.assertEqual(by_type["connector"]["endEndpoint"]["elementId"], by_type["note"]["id"])
        del board

        # "Moodboard Template" makes "Moodboard".
        s.invoke("create_board", {"name": "Moodboard Template", "isTemplate": True})
        self.reload_list(s)
        s.click(s.find_by_name("More new board options", css="button"))
        s.click(s.find_by_name("From Template", css="[role=menuitem]"))
        self.shot(s, "template-picker-dark")
        s.click(s.find_by_name("Moodboard Template", css="button"))
        s.wait_for("return window.__TOBREL_TEST__.snapshot().board?.currentBoard?.name === 'Moodboard'")
        self.assertIn("Moodboard", [x["name"] for x in self.board_list(s) if not x.get("isTemplate")])

    def test_narrow_drawer_compact_mode_history_and_settings(self):
        s = self.start()
        one = self.create(s, "One")
        two = self.create(s, "Two")
        self.reload_list(s)
        s.click(self.row(s, "One"))
        s.wait_for("return window.__TOBREL_TEST__.snapshot().board?.currentBoard?.name === 'One'")
        s.click(self.row(s, "Two"))
        s.wait_for("return window.__TOBREL_TEST__.snapshot().board?.currentBoard?.name === 'Two'")
        self.shot(s, "board-open-dark")
        s.click(s.find_by_name("Go to previous board", css="button"))
        s.wait_for("return window.__TOBREL_TEST__.snapshot().board?.currentBoard?.name === 'One'")
        s.find_by_name("No previous board", css="button")
        del one, two

        # "?" typed in the title's rename field stays there.
        s.click(s.find_by_name("Board name: One, press Enter or F2 to rename", css="button"))
        s.press("Enter")
        s.find_by_name("Board name", css="input")
        s.press("?", "Escape")
        self.assertEqual(s.test("counters").get("dialog", 0), 0)

        # Compact mode: Tab never reaches the header or the sidebar.
        s.press("Control", "Shift", "M")
        s.wait_for("return window.__TOBREL_TEST__.snapshot().app.compactMode === true")
        for _ in range(30):
            s.press("Tab")
            inside = s.execute("const a = document.activeElement; return !!(a && a.closest('[data-testid=app-header], [data-testid=sidebar-slot]'))")
            self.assertFalse(inside)
        self.shot(s, "compact-dark")
        s.click(s.find_by_name("Exit compact mode", css="button"))

        # Narrow: the drawer replaces the sidebar, the footer hides, Escape closes the drawer.
        s.set_window_size(700, 800)
        s.wait_for("return !document.querySelector('[data-testid=sidebar-slot]')")
        self.assertEqual(s.elements("[data-testid=app-footer]"), [])
        s.click(s.find_by_name("Open sidebar", css="button"))
        s.find_by_test_id("sidebar-drawer")
        self.shot(s, "narrow-drawer-dark")
        s.press("Escape")
        s.wait_for("return !document.querySelector('[data-testid=sidebar-drawer]')")
        s.set_window_size(1000, 680)
        s.find_by_test_id("app-footer")

        # Settings: Reset to Defaults restores grid 20, the grid shown, pan and medium.
        s.test("act", "settings", "setGridSize", 70)
        s.test("act", "settings", "setWheelMode", "zoom")
        s.test("act", "settings", "setInitialImageSize", "large")
        s.test("act", "app", "setTheme", "light")
        s.click(s.find_by_name("Settings", css="button"))
        s.find_by_name("Settings tabs", css="[role=tablist]")
        self.shot(s, "settings-light")
        s.click(s.find_by_name("Reset to Defaults", css="button"))
        settings = s.test("snapshot")["settings"]
        self.assertEqual((settings["gridSize"], settings["showGrid"], settings["wheelMode"], settings["initialImageSize"]), (20, True, "pan", "medium"))
        s.click(s.find_by_name("Done", css="button"))
        self.shot(s, "board-open-light")


if __name__ == "__main__":
    unittest.main()
