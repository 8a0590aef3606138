import json
import os
import unittest

import harness

# axe-core, the accessibility engine from the front end's npm packages, injected into the live page.
AXE = os.path.join(os.path.dirname(__file__), "..", "..", "ui", "node_modules", "axe-core", "axe.min.js")
EL = "element-6066-11e4-a52e-4f735466cecf"

# The violations of the rules a user meets at once: critical and serious, with the nodes named.
RUN_AXE = """
const result = await window.axe.run(document, {resultTypes: ['violations']});
return result.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious').map((v) => ({
  id: v.id, impact: v.impact, help: v.help,
  nodes: v.nodes.slice(0, 5).map((n) => ({target: n.target.join(' '), html: n.html.slice(0, 300), summary: n.failureSummary})),
}));
"""


def base(id, kind, x, y, w, h, **extra):
    return dict({"id": id, "type": kind, "x": x, "y": y, "width": w, "height": h, "rotation": 0, "zIndex": 1}, **extra)


ELEMENTS = [
    base("n", "note", -420, -160, 200, 150, title="Note", content="Palette and **light**"),
    base("t", "todo", -180, -160, 220, 160, title="To do", items=[{"id": "i1", "text": "Sketch", "completed": False},
                                                                 {"id": "i2", "text": "Ink", "completed": True}]),
    base("c", "column", 80, -160, 260, 320, title="References", children=[], padding=10, titleFontSize=14),
    base("s", "swatch", -420, 40, 120, 120, color="#c0392b"),
    base("l", "link", -180, 60, 240, 80, linkType="url", url="https://example.org/", label="Example"),
]


THEMES = ("dark", "light")


class AccessibilityTest(harness.SessionTestCase):
    """axe-core in the real window over the main screens, in both themes: the board list with an
    open board, a row's menu, renaming and the delete confirmation, the element's context menu with
    its slider, the settings and export dialogs and toasts of every kind. No critical or serious
    violation on any of them."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.s.wait_for_app()
        cls.s.set_window_size(1000, 680)
        with open(AXE, encoding="utf-8") as f:
            cls.axe_source = f.read()

    def setUp(self):
        self.found = {}

    def tearDown(self):
        if self.found:
            self.fail(json.dumps(self.found, indent=1))

    def check(self, screen):
        """Runs axe over the page as it is; what it finds is reported at the test's end."""
        self.s.settle()
        if not self.s.execute("return !!window.axe"):
            self.s.execute(self.axe_source + "\n;window.axe = axe;")
        harness.shot(self.display, "axe-" + screen)
        found = self.s.run_async(RUN_AXE)
        if found:
            self.found[screen] = found

    def set_theme(self, theme):
        self.s.test("act", "app", "setTheme", theme)
        self.s.wait_for(f"return document.documentElement.dataset.theme === '{theme}'")

    def close_all(self):
        self.s.press("Escape")
        self.s.wait_for("return !document.querySelector('[role=dialog], [role=menu]')")

    def hover(self, el):
        self.s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": {EL: el}, "x": 0, "y": 0, "duration": 0}]})

    def test_1_board_list_and_open_board(self):
        s = self.s
        for name in ("Mood board", "Second board"):
            s.invoke("create_board", {"name": name})
        s.run_async("const b = await window.__TOBREL_TEST__.invoke('list_boards'); await window.__TOBREL_TEST__.act('app', 'setBoards', b);")
        s.run_async(harness.OPEN_BOARD, "Every kind", ELEMENTS)
        s.wait_for("return window.__TOBREL_TEST__.canvas.mounted()")
        s.test("dismissToasts")
        for theme in THEMES:
            self.set_theme(theme)
            self.check(f"board-{theme}")

    def test_2_row_menu_rename_and_delete(self):
        s = self.s
        row = s.find_by_name("Mood board", css="[data-testid=board-row]")
        for theme in THEMES:
            self.set_theme(theme)
            menu = s.execute("return arguments[0].querySelector('[aria-label=\"Board options\"]')", {EL: row})
            self.hover(row)
            s.click(next(iter(menu.values())))
            s.wait_for("return !!document.querySelector('[role=menu]')")
            self.check(f"row-menu-{theme}")
            s.click(s.find_by_name("Rename", css="[role=menuitem]"))
            s.wait_for("return document.activeElement?.getAttribute('aria-label') === 'Board name'")
            self.check(f"row-rename-{theme}")
            s.press("Escape")
            self.hover(row)
            menu = s.execute("return arguments[0].querySelector('[aria-label=\"Board options\"]')", {EL: row})
            s.click(next(iter(menu.values())))
            s.click(s.find_by_name("Delete", css="[role=menuitem]"))
            field = s.find_by_name("Type Mood board to confirm deletion", css="input")
            # The name typed: the Delete button is on, white on the destructive red.
            s.click(field)
            s.wait_for("return document.activeElement?.getAttribute('aria-label') === 'Type Mood board to confirm deletion'")
            for key in "Mood board":
                s.press(key)
            s.wait_for("return document.activeElement?.value === 'Mood board'")
            s.wait_for("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Delete' && !b.disabled)")
            self.check(f"row-delete-{theme}")
            s.click(s.find_by_name("Cancel", css="button"))

    def test_3_context_menu_with_its_slider(self):
        s = self.s
        s.test("act", "board", "setZoom", 1)
        s.test("act", "board", "setPan", 0, 0)
        canvas = s.rect(s.elements("canvas[role=application]")[0])
        # The note's middle, with the view centred on the board's origin.
        at = (int(canvas["x"] + canvas["width"] / 2 - 320), int(canvas["y"] + canvas["height"] / 2 - 85))
        for theme in THEMES:
            self.set_theme(theme)
            self.assertEqual(harness.drag_pointer(self.display, "Tobrel", at, at, button=3), 0)
            s.find_by_test_id("context-menu")
            self.check(f"context-menu-{theme}")
            # The opacity row is an item of the menu: Left and Right step its value.
            opacity = s.execute("return window.__TOBREL_TEST__.editing.elements(['n'])[0].opacity ?? 1")
            item = s.find_by_name(f"Opacity {round(opacity * 100)}%", css="[role=menuitem]")
            self.hover(item)
            s.wait_for("return document.activeElement?.getAttribute('aria-label')?.startsWith('Opacity')")
            s.press("\ue012")  # ArrowLeft
            s.wait_for(f"return window.__TOBREL_TEST__.editing.elements(['n'])[0].opacity === {round(opacity - 0.05, 2)}")
            s.find_by_name(f"Opacity {round(opacity * 100) - 5}%", css="[role=menuitem]")
            self.close_all()

    def test_4_settings_and_export_dialogs(self):
        s = self.s
        for theme in THEMES:
            self.set_theme(theme)
            s.click(s.find_by_name("Settings", css="button"))
            s.find_by_name("Settings tabs", css="[role=tablist]")
            for tab in s.execute("return [...document.querySelectorAll('[role=tablist][aria-label=\"Settings tabs\"] [role=tab]')]"
                                 ".map((t) => t.textContent.trim())"):
                s.click(s.find_by_name(tab, css="[role=tab]"))
                self.check(f"settings-{tab.lower()}-{theme}")
            self.close_all()
            s.execute("window.__TOBREL_TEST__.editing.openExport()")
            s.find_by_test_id("export-dialog")
            pressed = s.execute("return [...document.querySelectorAll('[data-testid=export-dialog] [aria-pressed]')]"
                                ".map((b) => [b.textContent.trim(), b.getAttribute('aria-pressed')])")
            self.assertIn(["1x", "true"], pressed)
            self.assertIn(["2x", "false"], pressed)
            self.check(f"export-{theme}")
            self.close_all()

    def test_5_toasts_of_every_kind(self):
        s = self.s
        for theme in THEMES:
            self.set_theme(theme)
            s.test("dismissToasts")
            s.test("toast", "success", "Saved", "The board was saved.")
            s.test("toast", "info", "Tip", "Drag to pan.")
            s.test("toast", "warning", "Some files were skipped", "Two of the files are not images the board can show.")
            s.test("toast", "error", "Failed to rename board", "Please try again.")
            s.wait_for("const t = [...document.querySelectorAll('[data-sonner-toast]')];"
                       "return t.length === 4 && t.every(e => e.dataset.mounted === 'true' && e.getAnimations().length === 0)")
            # Only the error is said at once.
            alerts = s.execute("return [...document.querySelectorAll('[data-sonner-toast] [role=alert]')].map((e) => e.textContent)")
            self.assertEqual(alerts, ["Failed to rename board", "Please try again."])
            # Stacked toasts show only the front one: spread them so each is checked.
            self.hover(s.elements("[data-sonner-toast]")[0])
            s.wait_for("return [...document.querySelectorAll('[data-sonner-toast]')].every((e) => e.dataset.expanded === 'true')")
            self.check(f"toasts-{theme}")
        s.test("dismissToasts")

    def test_6_help_shortcuts_and_templates(self):
        s = self.s
        for theme in THEMES:
            self.set_theme(theme)
            s.click(s.find_by_name("Help", css="button"))
            s.wait_for("return !!document.querySelector('[role=menu]')")
            self.check(f"help-menu-{theme}")
            s.click(s.find_by_name("Keyboard shortcuts", css="[role=menuitem]"))
            s.wait_for("return !!document.querySelector('[role=dialog]')")
            self.check(f"shortcuts-{theme}")
            self.close_all()
            row = s.find_by_name("Second board", css="[data-testid=board-row]")
            self.hover(row)
            menu = s.execute("return arguments[0].querySelector('[aria-label=\"Board options\"]')", {EL: row})
            s.click(next(iter(menu.values())))
            s.click(s.find_by_name("Save as Template", css="[role=menuitem]"))
            s.wait_for("return !!document.querySelector('[role=dialog]')")
            self.check(f"save-template-{theme}")
            self.close_all()


if __name__ == "__main__":
    unittest.main()
