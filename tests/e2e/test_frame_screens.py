import json
import time
import unittest

import harness

EL = "element-6066-11e4-a52e-4f735466cecf"
NOTICES = "return (document.querySelector('[role=status][aria-live=polite].fixed')?.innerText ?? '')"


class FrameScreensTest(harness.SessionTestCase):
    """The frame's screens in one run of the real window with the real back end: the home board,
    the feedback form (also from the error screen), the update notices with the real updater
    plugin, the settings editors, the template picker and a long board list. The tests run in
    their numbered order on one session."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.s.wait_for_app()
        cls.s.set_window_size(1000, 680)

    def click(self, el):
        """A real click, after scrolling the element into view (dialog bodies scroll)."""
        self.s.execute("arguments[0].scrollIntoView({block: 'nearest'})", {EL: el})
        self.s.click(el)

    def click_named(self, name, css):
        """Finds the element by name and clicks it, finding it again if the page replaced it in
        between (a re-render under a loaded machine)."""
        for attempt in range(3):
            try:
                return self.click(self.s.find_by_name(name, css=css))
            except harness.WebDriverError as e:
                if "stale" not in str(e) or attempt == 2:
                    raise
                time.sleep(0.2)

    def create(self, name, **extra):
        return self.s.invoke("create_board", {"name": name, **extra})["ok"]

    def reload_list(self):
        self.s.run_async("const b = await window.__TOBREL_TEST__.invoke('list_boards'); await window.__TOBREL_TEST__.act('app', 'setBoards', b);")

    def board_list(self):
        return json.loads(self.s.read_data_file("local/boards.json"))["boards"]

    def open_row_menu(self, name):
        row = self.s.find_by_name(name, css="[data-testid=board-row]")
        menu = self.s.execute("return arguments[0].querySelector('[aria-label=\"Board options\"]')", {EL: row})
        # The row's menu button shows (and takes the pointer) while the row is hovered.
        self.s.execute("arguments[0].scrollIntoView({block: 'nearest'})", {EL: row})
        self.s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": {EL: row}, "x": 0, "y": 0, "duration": 0}]})
        self.click(next(iter(menu.values())))

    def current(self):
        return (self.s.test("snapshot")["board"]["currentBoard"] or {}).get("name")

    def test_1_home_board(self):
        s = self.s
        self.create("One")
        self.create("Two")
        self.reload_list()
        # No home board yet: the header offers none.
        self.click_named("One", css="[data-testid=board-row]")
        s.wait_for("return window.__TOBREL_TEST__.snapshot().board?.currentBoard?.name === 'One'")
        self.assertEqual(s.elements("[aria-label='Go to home board'], [aria-label='Already on home board']"), [])
        self.open_row_menu("One")
        self.click_named("Set as Home", css="[role=menuitem]")
        s.wait_for("return window.__TOBREL_TEST__.toasts().some(t => t.title === 'Home Board Set')")
        on_home = s.find_by_name("Already on home board", css="button")
        self.assertFalse(s.call("GET", f"/session/{s.id}/element/{on_home}/enabled"))
        self.click_named("Two", css="[data-testid=board-row]")
        s.wait_for("return window.__TOBREL_TEST__.snapshot().board?.currentBoard?.name === 'Two'")
        self.click_named("Go to home board", css="button")
        s.wait_for("return window.__TOBREL_TEST__.snapshot().board?.currentBoard?.name === 'One'")
        s.find_by_name("Already on home board", css="button")
        # The row shows the home icon, and its menu item is checked off as "Home Board".
        s.find_by_name("Home board", css="[data-testid=board-row] [role=img]")
        self.open_row_menu("One")
        item = s.find_by_name("Home Board", css="[role=menuitem]")
        self.assertEqual(s.call("GET", f"/session/{s.id}/element/{item}/attribute/aria-disabled"), "true")
        s.press("Escape")

    def test_2_feedback_form(self):
        s = self.s
        self.click_named("Help & Feedback", css="button")
        s.find_by_name("Help & Feedback", css="[role=dialog] h2")
        # This build has no backend address: once the back end has said so, the form says so,
        # offers the address, and no Send.
        s.wait_for("return document.querySelector('[role=dialog]').innerText.includes('You can email us instead:')")
        text = s.execute("return document.querySelector('[role=dialog]').innerText")
        self.assertIn("This build has no cloud endpoint configured, so the form cannot send. You can email us instead:", text)
        self.assertIn("support@tobrel.app", text)
        self.assertEqual([b for b in s.elements("[role=dialog] button") if s.call("GET", f"/session/{s.id}/element/{b}/text") == "Send"], [])
        self.assertNotIn("Steps to reproduce", text)
        self.click_named("Bug", css="[role=radio]")
        s.find_by_name("Steps to reproduce", css="textarea")
        s.find_by_name("What did you expect?", css="textarea")
        self.click_named("What happened?", css="textarea")
        s.press(*"It froze")
        self.click_named("See exactly what would be sent", css="button")
        info = json.loads(s.execute("return document.querySelector('[role=dialog] pre').textContent"))
        self.assertEqual((info["platform"], info["os"], info["boardCount"]), ("desktop", "Linux", 2))
        self.assertNotIn("One", json.dumps(info))
        self.click_named("Copy the support email address", css="button")
        s.wait_for("return [...document.querySelectorAll('[role=dialog] button')].some(b => b.innerText === 'Copied')")
        self.assertEqual(s.invoke("plugin:clipboard-manager|read_text"), {"ok": "support@tobrel.app"})
        harness.shot(self.display, "feedback-dialog")
        s.press("Escape")
        s.wait_for("return !document.querySelector('[role=dialog]')")
        # Opened again, the draft starts afresh.
        self.click_named("Help & Feedback", css="button")
        field = s.find_by_name("What happened?", css="textarea")
        self.assertEqual(s.call("GET", f"/session/{s.id}/element/{field}/property/value"), "")
        self.click_named("Cancel", css="[role=dialog] button")
        s.wait_for("return !document.querySelector('[role=dialog]')")

    def test_3_update_notices(self):
        s = self.s
        # A manual check through the real updater plugin, which has no endpoint in this build: the
        # screen says this build does not check for updates, and shows no failure.
        self.click_named("Check for updates", css="button")
        s.wait_for("return window.__TOBREL_TEST__.toasts().some(t => t.title === 'No Update Checks')")
        s.wait_for("return [...document.querySelectorAll('[data-sonner-toast]')].some(t => t.innerText.includes('This build does not check for updates.'))")
        harness.shot(self.display, "update-check-not-in-build")
        self.assertEqual(s.execute(NOTICES), "")
        self.assertFalse(s.test("updater")["checking"])
        self.assertNotIn("endpoint", s.execute("return document.body.innerText"))
        s.test("dismissToasts")
        s.wait_for("return window.__TOBREL_TEST__.toasts().length === 0 && !document.querySelector('[data-sonner-toast]')")
        # The account button of a build without a backend says there is no cloud sync to enable.
        account = s.find_by_name("Cloud sync is not available in this build", css="button")
        self.assertIsNotNone(s.call("GET", f"/session/{s.id}/element/{account}/attribute/disabled"))
        self.assertEqual(s.elements("[role=dialog]"), [])
        harness.shot(self.display, "account-button-no-backend")

        s.test("offerUpdate", {"version": "9.9.9", "currentVersion": "0.1.0", "body": "Faster boards.\nFixes.", "date": "2026-12-01"})
        s.wait_for(NOTICES + ".includes('Update Available: v9.9.9')")
        text = s.execute(NOTICES)
        self.assertIn("Current version: v0.1.0", text)
        self.assertIn("Faster boards.", text)
        harness.shot(self.display, "update-available")
        self.click_named("Later", css="button")
        s.wait_for(NOTICES + " === ''")
        self.assertFalse(s.test("updater")["available"])
        # "Update Now" checks again before downloading; the real plugin's failure is the notice.
        s.test("offerUpdate", {"version": "9.9.9", "currentVersion": "0.1.0", "body": "", "date": "2026-12-01"})
        self.click_named("Update Now", css="button")
        s.wait_for(NOTICES + ".includes('The updater has no endpoint configured.')")
        state = s.test("updater")
        self.assertEqual((state["downloading"], state["installing"]), (False, False))
        self.click_named("Dismiss error", css="button")
        s.wait_for(NOTICES + " === ''")

    def test_4_settings_editors(self):
        s = self.s
        self.click_named("Settings", css="button")
        s.find_by_name("Settings tabs", css="[role=tablist]")
        settings = lambda: s.test("snapshot")["settings"]  # noqa: E731
        theme = s.test("snapshot")["app"]["theme"]

        # Grid size: the slider's thumb moves by keys in steps of 10 and is off while the grid is.
        # The thumb is focused by script: a click on it left the focus on a button of the dialog in
        # most runs here. The step itself is a real key press.
        thumb = s.elements("[role=slider]")[0]
        s.execute("arguments[0].focus()", {EL: thumb})
        s.wait_for("return document.activeElement?.getAttribute('role') === 'slider'")
        s.press("ArrowRight")
        s.wait_for("return window.__TOBREL_TEST__.snapshot().settings.gridSize === 30")
        self.assertEqual(s.execute("return document.querySelector('[data-testid=grid-size-value]').textContent"), "30")
        self.click_named("Show Grid", css="input[type=checkbox]")
        s.wait_for("return window.__TOBREL_TEST__.snapshot().settings.showGrid === false")
        self.assertTrue(s.execute("return document.querySelector('[role=slider]').hasAttribute('data-disabled')"))
        self.click_named("Show Grid", css="input[type=checkbox]")
        s.wait_for("return window.__TOBREL_TEST__.snapshot().settings.showGrid === true")

        # The palette editors: a slot's colour input writes the slot for the current theme, with
        # the text colour that contrasts.
        for tab, key in (("Notes", "noteColorPalette"), ("Todos", "todoColorPalette")):
            self.click_named(tab, css="[role=tab]")
            before = settings()[key]
            self.click_named("Edit color slot 3", css="button")
            s.find_by_name("Pick color for slot 3", css="input")
            # The chooser the colour input opens is a window of its own outside the page; the
            # chosen value is handed to the input as that window would.
            s.execute("""const i = document.querySelector('input[aria-label="Pick color for slot 3"]');
                Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, '#f0e68c');
                i.dispatchEvent(new Event('input', {bubbles: true}));""")
            s.wait_for(f"return window.__TOBREL_TEST__.snapshot().settings.{key}[2].{theme}.background === '#f0e68c'")
            after = settings()[key]
            self.assertEqual(after[2][theme]["text"].lower() in ("#000000", "#000", "black"), True, after[2])
            self.assertEqual([x for i, x in enumerate(after) if i != 2], [x for i, x in enumerate(before) if i != 2])
            other = "light" if theme == "dark" else "dark"
            self.assertEqual(after[2][other], before[2][other])
            slot = s.find_by_name("Edit color slot 3", css="button")
            self.assertIn("#f0e68c", s.call("GET", f"/session/{s.id}/element/{slot}/attribute/title"))
            # Leaving the input closes it.
            self.click_named("Edit color slot 1", css="button")
            s.wait_for("return !document.querySelector('input[aria-label=\"Pick color for slot 3\"]')")

        # External images: off by default, the switch writes through at once.
        self.click_named("Images", css="[role=tab]")
        self.assertFalse(settings()["allowExternalImages"])
        box = s.find_by_name("Load external images (Lets the hosting server see that you opened the board)", css="input[type=checkbox]")
        self.click(box)
        s.wait_for("return window.__TOBREL_TEST__.snapshot().settings.allowExternalImages === true")
        self.click(box)
        s.wait_for("return window.__TOBREL_TEST__.snapshot().settings.allowExternalImages === false")
        self.click_named("Done", css="button")
        s.wait_for("return !document.querySelector('[role=dialog]')")
        # Written through to the page's settings record, so they outlive the dialog.
        stored = json.loads(s.execute("return localStorage.getItem('tobrel-global-settings')"))
        self.assertEqual(stored["gridSize"], 30)

    def test_5_template_picker(self):
        s = self.s
        s.invoke("create_board", {"name": "Moodboard Template", "isTemplate": True})
        self.reload_list()
        self.click_named("More new board options", css="button")
        self.click_named("From Template", css="[role=menuitem]")
        s.find_by_name("New Board from Template", css="[role=dialog] h2")
        s.wait_for("return document.querySelector('[role=dialog]').innerText.includes('Empty template')")
        harness.shot(self.display, "template-picker")
        s.press("Escape")
        s.wait_for("return !document.querySelector('[role=dialog]')")

    def test_6_long_list(self):
        s = self.s
        # 300 boards; only those in view (and a margin) are rows on the page.
        s.run_async("for (let i = 0; i < 300; i++) await window.__TOBREL_TEST__.invoke('create_board', {name: 'Long ' + String(i).padStart(3, '0')});")
        self.reload_list()
        s.wait_for("return +document.querySelector('[role=tree]').dataset.rowCount > 300")
        drawn = len(s.elements("[data-testid=board-row]"))
        self.assertLess(drawn, 60)
        names = lambda: s.execute("return [...document.querySelectorAll('[data-testid=board-row]')].map(r => r.getAttribute('aria-label'))")  # noqa: E731
        drawn_js = "return [...document.querySelectorAll('[data-testid=board-row]')].some(r => r.getAttribute('aria-label') === %s)"
        # The tree's order: every board here is at the top level with a key.
        boards = [b for b in s.test("snapshot")["app"]["boards"] if not b.get("isTemplate")]
        order = [b["name"] for b in sorted(boards, key=lambda b: (b["sortKey"], b["id"]))]
        self.assertEqual(names(), order[:drawn])

        # Tab walks on past the drawn rows (two stops a row: name and menu): the list follows the focus.
        first = s.find_by_name(order[0], css="[data-testid=board-row] button")
        s.execute("arguments[0].focus()", {EL: first})
        s.actions({"type": "key", "id": "keyboard", "actions": [a for _ in range(150) for a in (
            {"type": "keyDown", "value": "\ue004"}, {"type": "keyUp", "value": "\ue004"})]})
        focused = s.execute("return document.activeElement.closest('[data-testid=board-row]')?.getAttribute('aria-label') ?? null")
        self.assertIn(focused, order)
        self.assertGreaterEqual(order.index(focused), 70, focused)

        # Rename a row far down the list, reached by scrolling.
        s.execute("const l = document.querySelector('[data-testid=board-list]'); l.scrollTop = l.scrollHeight;")
        s.wait_for(drawn_js % json.dumps(order[-1]))
        s.wait_for("return !" + (drawn_js % json.dumps(order[0]))[len("return "):])
        # Rows a little above the list's bottom edge (the edge's last rows lie under the footer's
        # shadow for the driver).
        before, target, last = order[-8:-5]
        # A double click on the name starts the rename.
        name = s.find_by_name(target, css="[data-testid=board-row] button")
        s.execute("arguments[0].scrollIntoView({block: 'nearest'})", {EL: name})
        s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": {EL: name}, "x": 0, "y": 0, "duration": 0},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
            {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]})
        s.find_by_name("Board name", css="[data-testid=board-row] input")
        s.press(*"Far", "Enter")
        s.wait_for("return [...document.querySelectorAll('[data-testid=board-row]')].some(r => r.getAttribute('aria-label') === 'Far')")
        self.assertIn("Far", [b["name"] for b in self.board_list()])

        # Drag in the scrolled list: the row after "Far" into its top zone goes before it. While the
        # button is down the drop line along the top of "Far" is in sight on the screen: the drag
        # image leaves it uncovered.
        source = s.find_by_name(last, css="[data-testid=board-row]")
        dest = s.find_by_name("Far", css="[data-testid=board-row]")
        a, t = s.rect(source), s.rect(dest)
        drag, (ox, oy) = harness.held_drag(self.display, "Tobrel", (a["x"] + 40, a["y"] + a["height"] / 2),
                                           (t["x"] + 40, t["y"] + t["height"] * 0.1), 5000)
        try:
            line = "return getComputedStyle(arguments[0]).borderTopColor"
            deadline = time.time() + 20
            # On its way the pointer crosses the bottom zone too; the top edge's line is opaque once shown.
            while not (colour := s.execute(line, {EL: dest})).startswith("rgb("):
                self.assertLess(time.time(), deadline, "no drop line shown")
                time.sleep(0.05)
            rgb = [int(v) for v in colour[4:-1].split(",")]
            # The line's two rows of pixels, short of the rounded ends. The style is set before the
            # frame that shows it is on the screen, so the screen is read again until it is (a drag
            # image over the line would cover it in every frame).
            xs = range(int(ox + t["x"] + 8), int(ox + t["x"] + t["width"] - 8))
            deadline = time.time() + 5
            while True:
                width, _, pixels = harness.screen_pixels(self.display)
                seen = [pixels[((oy + int(t["y"]) + dy) * width + x) * 3:][:3] for dy in (0, 1) for x in xs]
                covered = [p for p in seen if max(abs(p[i] - rgb[i]) for i in range(3)) > 24]
                if len(covered) <= len(seen) // 50 or time.time() > deadline:
                    break
                time.sleep(0.1)
            harness.shot(self.display, "board-list-drop-line")
            self.assertLessEqual(len(covered), len(seen) // 50, (rgb, covered[:5], len(covered), len(seen)))
        finally:
            self.assertEqual(drag.wait(60), 0)
            drag.stdout.close()
        s.wait_for("const n = [...document.querySelectorAll('[data-testid=board-row]')].map(r => r.getAttribute('aria-label'));"
                   f"return n.indexOf({json.dumps(last)}) === n.indexOf('Far') - 1")
        deadline = time.time() + 60
        while time.time() < deadline:
            keys = {b["name"]: b.get("sortKey") for b in self.board_list()}
            if keys[before] and keys[last] and keys[before] < keys[last] < keys["Far"]:
                break
            time.sleep(0.1)
        self.assertTrue(keys[before] < keys[last] < keys["Far"], (before, last, keys[before], keys[last], keys["Far"]))

    def test_7_error_screen_reports_the_problem(self):
        s = self.s
        s.test("crash")
        s.find_by_name("Application Error", css="h1")
        self.click_named("Report this problem", css="button")
        s.find_by_name("Help & Feedback", css="[role=dialog] h2")
        bug = s.find_by_name("Bug", css="[role=radio]")
        self.assertEqual(s.call("GET", f"/session/{s.id}/element/{bug}/attribute/aria-checked"), "true")
        field = s.elements("[role=dialog] textarea")[0]
        self.assertEqual(s.call("GET", f"/session/{s.id}/element/{field}/property/value"), "Render failure requested by the test")
        s.find_by_name("Steps to reproduce", css="textarea")
        s.press("Escape")
        s.wait_for("return !document.querySelector('[role=dialog]')")
        s.find_by_name("Application Error", css="h1")
        self.click_named("Reload Application", css="button")
        s.wait_for_app()


if __name__ == "__main__":
    unittest.main()
