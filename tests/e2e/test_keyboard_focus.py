import json
import os
import time
import unittest

import harness

EL = "element-6066-11e4-a52e-4f735466cecf"
NO_CLOUD = "Cloud sync is not available in this build"

# Where the focus is, as a user's assistive tool would name it.
ACTIVE = """const a = document.activeElement;
if (!a || a === document.body) return 'body';
if (a.matches('canvas[role=application]')) return 'canvas';
const text = a.tagName === 'INPUT' || a.tagName === 'TEXTAREA' ? a.value : a.getAttribute('aria-label') ? '' : a.textContent;
return (a.getAttribute('aria-label') || a.getAttribute('role') || a.tagName.toLowerCase()) + ':' + (text ?? '').trim().slice(0, 40);"""


def note(id, x, y, w=240, h=120, content="Palette"):
    return {"id": id, "type": "note", "x": x, "y": y, "width": w, "height": h, "rotation": 0, "zIndex": 1,
            "title": "", "content": content}


class KeyboardFocusTest(harness.SessionTestCase):
    """The window from the keyboard, with real X keys and pointer: Enter confirms the prefilled
    dialogs, the menu key opens the selection's menu, the shortcut list scrolls, settings tabs take
    the arrows, the focus comes back to where the user was (or the board) after menus, dialogs, the
    welcome screen and a new board, tooltips go with the pointer, a narrow window keeps the board's
    title, and a dragged row forgets its hover. The tests run in their numbered order on one
    session."""

    def setUp(self):
        # A dialog or menu a failed case left open would cover the next.
        for _ in range(3):
            if not self.s.execute("return !!document.querySelector('[role=dialog]:not([data-testid=welcome]), [role=menu]')"):
                break
            harness.press_key(self.display, "Tobrel", "Escape")
            time.sleep(0.3)

    def key(self, combo, title="Tobrel"):
        self.assertEqual(harness.press_key(self.display, title, combo), 0)

    def active(self):
        return self.s.execute(ACTIVE)

    def wait_active(self, wanted, timeout=15):
        deadline = time.time() + timeout
        while (got := self.active()) != wanted:
            self.assertLess(time.time(), deadline, f"focus on {got!r}, not {wanted!r}")
            time.sleep(0.05)

    def click(self, el):
        self.s.execute("arguments[0].scrollIntoView({block: 'nearest'})", {EL: el})
        self.s.click(el)

    def click_named(self, name, css):
        for attempt in range(3):
            try:
                return self.click(self.s.find_by_name(name, css=css))
            except harness.WebDriverError as e:
                if "stale" not in str(e) or attempt == 2:
                    raise
                time.sleep(0.2)

    def centre(self, el):
        r = self.s.rect(el)
        return r["x"] + r["width"] / 2, r["y"] + r["height"] / 2

    def board_list(self):
        return json.loads(self.s.read_data_file("local/boards.json"))["boards"]

    def current(self):
        return (self.s.test("snapshot")["board"]["currentBoard"] or {}).get("name")

    def open_board(self, name, elements):
        board_id = self.s.run_async(harness.OPEN_BOARD, name, elements)
        self.s.wait_for("return window.__TOBREL_TEST__.canvas.mounted()")
        self.s.test("act", "board", "setZoom", 1)
        self.s.test("act", "board", "setPan", 0, 0)
        self.s.test("dismissToasts")
        return board_id

    def wait_gone(self, css):
        self.s.wait_for(f"return !document.querySelector({json.dumps(css)})")

    def test_0_after_the_welcome_screen_the_board_has_the_focus(self):
        s = self.s
        s.wait_for_app(onboarding=True)
        s.find_by_test_id("welcome")
        self.wait_active("button:Open the sample board")
        self.key("Tab")
        self.key("Return")
        s.wait_for("return !document.querySelector('[data-testid=welcome]') && !!window.__TOBREL_TEST__.editing.board().currentBoard", 60)
        self.wait_active("canvas")
        s.wait_for_app()

    def test_1_enter_confirms_the_prefilled_dialogs(self):
        s = self.s
        s.set_window_size(1000, 700)
        # Enough boards that a new one sorts below the rows in view.
        for i in range(40):
            s.invoke("create_board", {"name": f"Board {i:02d}"})
        s.run_async("const b = await window.__TOBREL_TEST__.invoke('list_boards'); await window.__TOBREL_TEST__.act('app', 'setBoards', b);")
        self.open_board("Mood board", [note("a", -1500, -200), note("b", 1500, 300)])

        # Save as Template, from the row's menu: the proposed name selected, Enter saves.
        row = s.find_by_name("Mood board", css="[data-testid=board-row]")
        s.execute("arguments[0].scrollIntoView({block: 'nearest'})", {EL: row})
        # The row's menu, from its button with the keyboard.
        s.execute("arguments[0].querySelector('[aria-label=\"Board options\"]').focus()", {EL: row})
        self.key("Return")
        self.click_named("Save as Template", css="[role=menuitem]")
        s.find_by_name("Save as Template", css="[role=dialog] h2")
        self.wait_active("input:Mood board Template")
        self.assertEqual(s.execute("const a = document.activeElement; return [a.selectionStart, a.selectionEnd];"), [0, len("Mood board Template")])
        harness.shot(self.display, "save-as-template-focused")
        self.key("Return")
        self.wait_gone("[role=dialog]")
        deadline = time.time() + 30
        while not any(b["name"] == "Mood board Template" and b.get("isTemplate") for b in self.board_list()):
            self.assertLess(time.time(), deadline, "no template saved")
            time.sleep(0.1)
        # The focus is back on the menu's button of the row it came from.
        self.wait_active("Board options:")
        self.assertEqual(s.execute("return document.activeElement.closest('[data-testid=board-row]').getAttribute('aria-label')"), "Mood board")

        # New Board from Template: the first template focused, Enter makes the board, which opens
        # fitted to what it holds with its row in view.
        self.click_named("More new board options", css="button")
        self.click_named("From Template", css="[role=menuitem]")
        s.find_by_name("New Board from Template", css="[role=dialog] h2")
        self.wait_active("Mood board Template:")
        before = s.execute("return window.__TOBREL_TEST__.editing.board().currentBoard.id")
        self.key("Return")
        self.wait_gone("[role=dialog]")
        s.wait_for("const b = window.__TOBREL_TEST__.editing.board().currentBoard; return !!b && b.id !== %s;" % json.dumps(before), 30)
        made = self.current()
        made_id = s.execute("return window.__TOBREL_TEST__.editing.board().currentBoard.id")
        s.wait_for("return window.__TOBREL_TEST__.editing.viewport().zoom < 0.5")
        in_view = """const row = document.querySelector('[data-testid=board-row][data-board-id="' + arguments[0] + '"]');
            const list = document.querySelector('[data-testid=board-list]').getBoundingClientRect();
            if (!row) return false;
            const r = row.getBoundingClientRect();
            return r.top >= list.top - 1 && r.bottom <= list.bottom + 1;"""
        s.wait_for(in_view.replace("arguments[0]", json.dumps(made_id)))
        self.assertEqual(s.execute("return window.__TOBREL_TEST__.editing.elements().length"), 2, made)
        harness.shot(self.display, "board-from-template-fitted")

        # Import PureRef board: Enter is "Choose file…", which opens the desktop's chooser.
        self.click_named("More new board options", css="button")
        self.click_named("Import PureRef board\u2026", css="[role=menuitem]")
        s.find_by_name("Import PureRef board", css="[role=dialog] h2")
        self.wait_active("button:Choose file\u2026")
        self.key("Return")
        deadline = time.time() + 30
        while not [w for w in harness.windows(self.display, "Import PureRef board") if w[3] == 1]:
            self.assertLess(time.time(), deadline, "no file chooser")
            time.sleep(0.1)
        time.sleep(0.5)
        harness.shot(self.display, "pureref-chooser-from-enter")
        self.key("Escape", title="Import PureRef board")
        while [w for w in harness.windows(self.display, "Import PureRef board") if w[3] == 1]:
            self.assertLess(time.time(), deadline, "the file chooser stayed")
            time.sleep(0.1)
        if s.execute("return !!document.querySelector('[role=dialog]')"):
            self.key("Escape")
            self.wait_gone("[role=dialog]")

        # Export: Enter exports.
        self.click_named("Export board", css="button")
        s.find_by_test_id("export-dialog")
        self.wait_active("button:Export")
        self.key("Return")
        out = os.path.join(s.data_dir(), "exported-by-enter.png")
        harness.answer_save_dialog(self.display, out)
        deadline = time.time() + 60
        while not (os.path.exists(out) and os.path.getsize(out) > 0):
            self.assertLess(time.time(), deadline, "nothing exported")
            time.sleep(0.2)

    def test_2_the_menu_key_opens_the_selections_menu_at_its_box(self):
        s = self.s
        swatch = {"id": "sw", "type": "swatch", "x": -300, "y": -200, "width": 80, "height": 80, "rotation": 0, "zIndex": 1, "color": "#2c7a7b"}
        self.open_board("Menus", [note("a", 100, 50), swatch])
        canvas = s.elements("canvas[role=application]")[0]
        s.execute("arguments[0].focus()", {EL: canvas})
        s.test("act", "board", "selectElements", ["a"])
        self.key("shift+F10")
        s.find_by_test_id("context-menu")
        labels = s.execute("return [...document.querySelectorAll('[data-testid=context-menu] [role=menuitem]')].map((i) => i.textContent.trim())")
        self.assertIn("Bring to Front", labels)
        self.assertNotIn("Add Note", labels)
        # Opened at the note's box, which lies right of and below the view's centre.
        box = s.rect(canvas)
        menu = s.rect(s.find_by_test_id("context-menu"))
        centre = (box["x"] + box["width"] / 2, box["y"] + box["height"] / 2)
        # (Kept inside the window, the menu may stand above its anchor; it stays over the box.)
        self.assertTrue(centre[0] + 100 <= menu["x"] <= centre[0] + 340, (menu, centre))
        self.assertLessEqual(menu["y"], centre[1] + 170)
        self.assertGreaterEqual(menu["y"] + menu["height"], centre[1] + 50)
        harness.shot(self.display, "menu-key-selection-menu")
        self.key("Escape")
        self.wait_gone("[data-testid=context-menu]")
        self.wait_active("canvas")
        # Without a selection the Menu key opens the board's menu; an item's dialog gives the
        # focus back to the board when it closes.
        s.test("act", "board", "deselectAll")
        self.key("Menu")
        s.find_by_test_id("context-menu")
        self.assertIn("Add Note", s.execute("return [...document.querySelectorAll('[data-testid=context-menu] [role=menuitem]')].map((i) => i.textContent.trim())"))
        self.key("Escape")
        self.wait_gone("[data-testid=context-menu]")
        self.wait_active("canvas")
        s.test("act", "board", "selectElements", ["sw"])
        self.key("shift+F10")
        self.click(s.find_by_name("Add Title", css="[role=menuitem]"))
        s.find_by_name("Title", css="input")
        self.key("Escape")
        self.wait_gone("[role=dialog]")
        self.wait_active("canvas")
        # A right click's menu closed with Escape leaves the focus on the board too.
        at = self.centre(canvas)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", (at[0] - 200, at[1] - 100), (at[0] - 200, at[1] - 100), button=3), 0)
        s.find_by_test_id("context-menu")
        self.key("Escape")
        self.wait_gone("[data-testid=context-menu]")
        self.wait_active("canvas")

    def test_3_the_shortcut_list_scrolls_to_its_end_from_the_keyboard(self):
        s = self.s
        s.set_window_size(800, 500)
        self.addCleanup(s.set_window_size, 1000, 700)
        time.sleep(0.5)
        self.click_named("Keyboard shortcuts", css="button")
        s.find_by_test_id("shortcut-help")
        self.wait_active("Shortcut list:")
        body = "const b = document.querySelector('[aria-label=\"Shortcut list\"]');"
        self.assertGreater(s.execute(body + "return b.scrollHeight - b.clientHeight;"), 50)
        self.key("End")
        s.wait_for(body + "return Math.abs(b.scrollTop - (b.scrollHeight - b.clientHeight)) < 2;")
        harness.shot(self.display, "shortcut-list-at-its-end")
        self.key("Home")
        s.wait_for(body + "return b.scrollTop === 0;")
        self.key("Escape")
        self.wait_gone("[role=dialog]")
        self.wait_active("Keyboard shortcuts:")

    def test_4_settings_tabs_take_the_arrow_keys_and_ctrl_a_selects_nothing_behind(self):
        s = self.s
        self.click_named("Settings", css="button")
        s.find_by_name("Settings tabs", css="[role=tablist]")
        tabs = s.execute("return [...document.querySelectorAll('[role=tab]')].map((t) => t.textContent.trim())")
        self.assertGreaterEqual(len(tabs), 3)
        selected = "return document.querySelector('[role=tab][aria-selected=true]').textContent.trim()"
        self.wait_active("tab:" + tabs[0])
        for combo, index in (("Right", 1), ("Right", 2), ("End", len(tabs) - 1), ("Home", 0), ("Left", len(tabs) - 1)):
            self.key(combo)
            self.wait_active("tab:" + tabs[index])
            self.assertEqual(s.execute(selected), tabs[index])
        self.key("ctrl+a")
        time.sleep(0.2)
        self.assertEqual(s.execute("return String(window.getSelection())"), "")
        self.key("Escape")
        self.wait_gone("[role=dialog]")

    def test_5_a_tooltip_goes_when_the_pointer_moves_to_the_next_control(self):
        s = self.s
        self.open_board("Tips", [])
        first = self.centre(s.find_by_name("Add Note (N)", css="button"))
        second = self.centre(s.find_by_name("Add Todo (T)", css="button"))
        tips = "return [...document.querySelectorAll('[role=tooltip]')].map((t) => t.textContent)"
        harness.move_pointer(self.display, s, *first)
        s.wait_for(tips + ".some((t) => t.includes('Add Note'))")
        harness.move_pointer(self.display, s, *second)
        s.wait_for(tips + ".some((t) => t.includes('Add Todo'))")
        s.wait_for(tips + ".every((t) => !t.includes('Add Note'))")
        harness.shot(self.display, "tooltip-follows-the-pointer")
        harness.move_pointer(self.display, s, first[0], first[1] + 200)

    def test_6_a_board_named_in_the_list_takes_the_focus_to_its_canvas(self):
        s = self.s
        self.click_named("New Board", css="button")
        s.find_by_name("New board name", css="input")
        self.assertEqual(harness.type_text(self.display, "Tobrel", "Fresh"), 0)
        self.key("Return")
        s.wait_for("return window.__TOBREL_TEST__.editing.board().currentBoard?.name === 'Fresh'", 30)
        self.wait_active("canvas")

    def test_7_a_narrow_window_keeps_the_title_and_has_no_sideways_scrollbar(self):
        s = self.s
        s.set_window_size(480, 700)
        self.addCleanup(s.set_window_size, 1000, 700)
        time.sleep(0.5)
        self.open_board("Mood board", [note("n", -100, -50)])
        s.wait_for("return window.innerWidth <= 480")
        icon = s.find_by_name(NO_CLOUD, css="[role=img]")
        self.assertLessEqual(s.rect(icon)["width"], 40)
        self.assertFalse(s.execute(f"return [...document.querySelectorAll('header *')].some((e) => e.childElementCount === 0 && e.textContent.includes({json.dumps(NO_CLOUD)}))"))
        title = s.execute("""const h = [...document.querySelectorAll('header *')].find((e) => e.childElementCount === 0 && e.textContent.trim() === 'Mood board');
            return h ? [h.scrollWidth, h.clientWidth] : null;""")
        self.assertIsNotNone(title)
        self.assertLessEqual(title[0], title[1])
        # Nothing in the page scrolls sideways with a bar of its own.
        bars = s.execute("""return [...document.querySelectorAll('*')].filter((e) => {
            const st = getComputedStyle(e);
            return (st.overflowX === 'auto' || st.overflowX === 'scroll') && e.scrollWidth > e.clientWidth && e.offsetHeight - e.clientHeight > 2;
          }).map((e) => e.getAttribute('data-testid') || e.id || e.className.toString().slice(0, 60));""")
        harness.shot(self.display, "narrow-480-header-and-tools")
        self.assertEqual(bars, [])
        # The tool row scrolls (its chevrons say so), and the web view's overlay bar, drawn along
        # its bottom edge whatever the styles say, lies outside what its clip shows.
        s.find_by_name("Scroll tools right", css="button")
        row, clip = (s.rect(s.elements(css)[0]) for css in ("#toolbar-content", "[data-testid=toolbar-row-clip]"))
        self.assertGreaterEqual(row["y"] + row["height"] - (clip["y"] + clip["height"]), 12, (row, clip))

    def test_8_a_dragged_row_keeps_no_hover(self):
        s = self.s
        for name in ("Drag one", "Drag two"):
            s.invoke("create_board", {"name": name})
        s.run_async("const b = await window.__TOBREL_TEST__.invoke('list_boards'); await window.__TOBREL_TEST__.act('app', 'setBoards', b);")
        source = s.find_by_name("Drag one", css="[data-testid=board-row]")
        dest = s.find_by_name("Drag two", css="[data-testid=board-row]")
        s.execute("arguments[0].scrollIntoView({block: 'center'})", {EL: dest})
        a, t = s.rect(source), s.rect(dest)
        # Dropped before the other row; then the pointer goes on to the board. The web view sends
        # the row no pointer-leave after a drag.
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", (a["x"] + 40, a["y"] + a["height"] / 2),
                                              (t["x"] + 40, t["y"] + t["height"] * 0.1)), 0)
        s.wait_for("const n = [...document.querySelectorAll('[data-testid=board-row]')].map(r => r.getAttribute('aria-label'));"
                   "return n.indexOf('Drag one') === n.indexOf('Drag two') - 1")
        harness.move_pointer(self.display, s, *self.centre(s.elements("canvas[role=application]")[0]))
        time.sleep(1)
        harness.shot(self.display, "board-list-after-a-drag")
        hovered = s.execute("return [...document.querySelectorAll('[data-testid=board-row][data-hover]')].map((r) => r.getAttribute('aria-label'))")
        self.assertNotIn("Drag one", hovered)
        source = s.find_by_name("Drag one", css="[data-testid=board-row]")
        self.assertEqual(s.execute("return getComputedStyle(arguments[0].querySelector('[aria-label=\"Board options\"]')).opacity", {EL: source}), "0")


if __name__ == "__main__":
    unittest.main()
