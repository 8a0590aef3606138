import json
import os
import time
import unittest

import harness

SHIFT = "\ue008"
CONTROL = "\ue009"


def note(id, x, y, w=200, h=150, z=1, **extra):
    return dict({"id": id, "type": "note", "x": x, "y": y, "width": w, "height": h, "rotation": 0, "zIndex": z,
                 "title": "", "content": id}, **extra)


def image(id, x, y, w, h, z=1):
    return {"id": id, "type": "image", "x": x, "y": y, "width": w, "height": h, "rotation": 0, "zIndex": z,
            "src": "missing.png", "originalWidth": w, "originalHeight": h}


class BoardEditorTest(harness.SessionTestCase):
    """The board editor in the real window with real pointer and key input: creation by key at the
    cascade, Shift rules, resize under a covering note, delete and undo, menus and their release
    guard, z-order by key, saving by key and Space-panning; results read from the board file and
    the page's stores."""

    url_handlers = True

    def open(self, name, elements):
        self.s.wait_for_app()
        board_id = self.s.run_async(harness.OPEN_BOARD, name, elements)
        self.s.wait_for("return window.__TOBREL_TEST__.canvas.mounted()")
        self.s.test("act", "board", "setZoom", 1)
        self.s.test("act", "board", "setPan", 0, 0)
        self.s.test("act", "settings", "setShowGrid", False)
        # Toasts of earlier boards (an image that could not load) would cover the menus.
        self.s.test("dismissToasts")
        self.frames()
        canvas = self.s.elements("canvas[role=application]")[0]
        self.rect = self.s.rect(canvas)
        return board_id

    def frames(self, n=2):
        self.s.run_async("for (let i = 0; i < arguments[0]; i++) await new Promise((r) => requestAnimationFrame(r));", n)

    def at(self, wx, wy):
        """The viewport point of a board point at zoom 1 with the view centred on (0, 0)."""
        r = self.rect
        return int(r["x"] + r["width"] / 2 + wx), int(r["y"] + r["height"] / 2 + wy)

    def move(self, wx, wy, duration=0):
        x, y = self.at(wx, wy)
        return {"type": "pointerMove", "origin": "viewport", "x": x, "y": y, "duration": duration}

    def pointer(self, *actions):
        return {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": list(actions)}

    def with_shift(self, *pointer_actions):
        """Pointer actions with Shift held throughout (one tick per action)."""
        keys = [{"type": "keyDown", "value": SHIFT}] + [{"type": "pause", "duration": 0}] * len(pointer_actions) + [{"type": "keyUp", "value": SHIFT}]
        self.s.actions({"type": "key", "id": "keyboard", "actions": keys},
                       self.pointer({"type": "pause", "duration": 0}, *pointer_actions, {"type": "pause", "duration": 0}))

    def elements(self, *ids):
        return {e["id"]: e for e in self.s.execute("return window.__TOBREL_TEST__.editing.elements(arguments[0])", list(ids) or None)}

    def selection(self):
        return sorted(self.s.execute("return window.__TOBREL_TEST__.editing.selection()"))

    def board_file(self, board_id):
        return json.loads(self.s.read_data_file(os.path.join("local", "boards", f"board-{board_id}.json")))

    def test_n_three_times_puts_three_notes_at_the_cascade_on_disk(self):
        board_id = self.open("Cascade", [])
        self.s.actions(self.pointer(self.move(100, 100), self.move(100, 100)))
        # Each new note opens for typing; Escape leaves it for the next.
        for _ in range(3):
            self.s.press("n")
            self.s.wait_for("return !!document.querySelector('[data-testid=note-editor]')")
            self.s.press("Escape")
            self.s.wait_for("return !document.querySelector('[data-testid=note-editor]')")
        deadline = time.time() + 60
        while True:
            notes = [e for e in self.board_file(board_id).get("elements", []) if e["type"] == "note"]
            if len(notes) == 3 or time.time() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(sorted((n["x"], n["y"]) for n in notes), [(100, 100), (130, 130), (160, 160)])
        harness.shot(self.display, "editor-cascade")

    def test_shift_click_deselects_and_a_shift_press_moved_4px_drags_the_selection(self):
        self.open("Shift", [note("a", 0, 0), note("b", 300, 0)])
        self.s.test("act", "board", "selectElements", ["a", "b"])
        self.with_shift(self.move(100, 75), {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0})
        self.assertEqual(self.selection(), ["b"])
        self.s.test("act", "board", "selectElements", ["a", "b"])
        self.with_shift(self.move(100, 75), {"type": "pointerDown", "button": 0}, self.move(103, 75, 50), self.move(106, 75, 50),
                        {"type": "pointerUp", "button": 0})
        self.assertEqual(self.selection(), ["a", "b"])
        e = self.elements("a", "b")
        self.assertEqual((e["a"]["x"], e["b"]["x"]), (6, 306))

    def test_a_press_on_a_selected_images_corner_under_a_note_resizes_the_image(self):
        self.open("Resize", [image("i", 0, 0, 200, 100), note("n", 190, 90, 100, 100, z=5)])
        self.s.test("act", "board", "selectElements", ["i"])
        self.s.actions(self.pointer(self.move(198, 98), {"type": "pointerDown", "button": 0}, self.move(248, 98, 150),
                                    {"type": "pointerUp", "button": 0}))
        e = self.elements("i", "n")
        self.assertEqual((e["i"]["width"], e["i"]["height"]), (250, 125))
        self.assertEqual((e["n"]["x"], e["n"]["y"]), (190, 90))
        self.assertEqual(self.selection(), ["i"])
        harness.shot(self.display, "editor-resized-image")

    def test_delete_removes_and_ctrl_z_brings_the_same_id_back(self):
        self.open("Undo", [note("d", 0, 0)])
        time.sleep(0.7)
        self.s.actions(self.pointer(self.move(100, 75), {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}))
        self.assertEqual(self.selection(), ["d"])
        self.s.press("Delete")
        self.assertEqual(self.elements(), {})
        time.sleep(0.7)
        self.s.press("Control", "z")
        self.s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === 1")
        self.assertEqual(list(self.elements()), ["d"])

    def test_a_right_press_released_over_an_item_chooses_nothing_and_a_held_mouse_opens_no_menu(self):
        self.open("Menu", [note("m", 0, 0), note("o", 400, 0)])
        before = self.elements("m")["m"]
        # Real X input for the right button (the driver's synthetic right release arrives as a left
        # one): a first right click shows where the menu lands, Escape closes it.
        press_at = self.at(100, 75)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", press_at, press_at, button=3), 0)
        self.s.find_by_test_id("context-menu")
        r = self.s.rect(self.s.find_by_name("Color 2", css="[role=menuitem]"))
        self.s.press("Escape")
        self.s.wait_for("return !document.querySelector('[data-testid=context-menu]')")
        # Pressed on the note, released over the item: nothing is chosen and the menu stays.
        over = (r["x"] + r["width"] / 2, r["y"] + r["height"] / 2)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", press_at, over, button=3), 0)
        self.frames()
        harness.shot(self.display, "editor-element-menu")
        self.assertEqual(self.elements("m")["m"].get("color"), before.get("color"))
        self.assertTrue(self.s.elements("[data-testid=context-menu]"))
        self.assertEqual(self.selection(), ["m"])
        # A press of its own on the item chooses it.
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", over, over), 0)
        self.s.wait_for("return !document.querySelector('[data-testid=context-menu]')")
        self.assertNotEqual(self.elements("m")["m"].get("color"), before.get("color"))
        self.assertEqual(self.elements("m")["m"].get("colorSlotIndex"), 1)
        # A mouse press held for a second opens no menu.
        self.s.actions(self.pointer(self.move(100, 75), {"type": "pointerDown", "button": 0}, {"type": "pause", "duration": 1000},
                                    {"type": "pointerUp", "button": 0}))
        self.assertEqual(self.s.elements("[data-testid=context-menu]"), [])

    def test_a_right_click_on_an_unselected_element_selects_it_alone(self):
        self.open("Right click", [note("p", -260, 0, 150, 100), note("q", -60, 0, 150, 100), note("r", 140, 0, 120, 100)])
        self.s.test("act", "board", "selectElements", ["p", "q"])
        # On a selected element the selection stays, and the menu offers to arrange it.
        at = self.at(15, 50)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", at, at, button=3), 0)
        self.s.find_by_test_id("context-menu")
        self.assertEqual(self.selection(), ["p", "q"])
        self.s.find_by_name("Align Left", css="[role=menuitem]")
        self.s.press("Escape")
        self.s.wait_for("return !document.querySelector('[data-testid=context-menu]')")
        # On an unselected one it alone is selected, and the menu's rows are for it alone.
        at = self.at(200, 50)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", at, at, button=3), 0)
        self.s.find_by_test_id("context-menu")
        self.assertEqual(self.selection(), ["r"])
        self.frames()
        harness.shot(self.display, "editor-right-click-unselected")
        self.assertEqual(self.s.execute("return [...document.querySelectorAll('[data-testid=context-menu] [role=menuitem]')]"
                                        ".filter((i) => i.getAttribute('aria-label') === 'Align Left' || i.textContent.trim() === 'Align Left').length"), 0)
        self.s.click(self.s.find_by_name("Delete", css="[role=menuitem]"))
        self.s.wait_for("return !document.querySelector('[data-testid=context-menu]')")
        self.assertEqual(sorted(self.elements()), ["p", "q"])

    def connectors(self):
        return [e for e in self.s.execute("return window.__TOBREL_TEST__.editing.elements()") if e["type"] == "connector"]

    def canvas_pixel(self, wx, wy):
        """The canvas pixel at a board point (zoom 1, view centred on (0, 0))."""
        return self.s.execute(
            "return window.__TOBREL_TEST__.canvas.pixel(arguments[0], arguments[1])", self.rect["width"] / 2 + wx, self.rect["height"] / 2 + wy)

    def test_connectors_by_drag_and_by_clicks_on_bodies_attach_and_follow_and_escape_cancels(self):
        self.open("Connect", [note("a", -250, -100, 150, 100), note("b", 100, -100, 150, 100)])
        attached = lambda end: (end["kind"], end.get("elementId"), end.get("anchor"))  # noqa: E731
        # Pressed inside a near its right edge, dragged into b near its left edge, released.
        self.s.press("j")
        self.s.actions(self.pointer(self.move(-110, -50), {"type": "pointerDown", "button": 0}, self.move(0, -50, 100),
                                    self.move(110, -50, 100), {"type": "pointerUp", "button": 0}))
        self.frames()
        (first,) = self.connectors()
        self.assertEqual((attached(first["startEndpoint"]), attached(first["endEndpoint"])),
                         (("attached", "a", "right-center"), ("attached", "b", "left-center")))
        self.assertEqual(self.s.execute("return window.__TOBREL_TEST__.editing.canvasMode()"), "default")
        # Two clicks on the bodies, each more than 20 px from every anchor dot.
        self.s.press("j")
        click = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
        self.s.actions(self.pointer(self.move(-200, -20), *click, self.move(0, 40, 100), self.move(200, -20, 100), *click))
        self.frames()
        second = [c for c in self.connectors() if c["id"] != first["id"]]
        self.assertEqual(len(second), 1)
        self.assertEqual((attached(second[0]["startEndpoint"]), attached(second[0]["endEndpoint"])),
                         (("attached", "a", "bottom-left"), ("attached", "b", "bottom-right")))
        # Escape drops a line in progress and leaves the tool: a later press on the board draws nothing.
        self.s.press("j")
        self.s.actions(self.pointer(self.move(-200, 150), *click, self.move(0, 200, 100)))
        self.s.press("Escape")
        self.frames()
        harness.shot(self.display, "editor-connector-escaped")
        self.assertEqual(self.s.execute("return window.__TOBREL_TEST__.editing.canvasMode()"), "default")
        self.s.actions(self.pointer(self.move(100, 200), *click))
        self.assertEqual(len(self.connectors()), 2)
        # The first line runs through (0, -50); once b is dragged 150 down it runs through (0, 25).
        background = self.canvas_pixel(0, -180)
        self.assertNotEqual(self.canvas_pixel(0, -50), background)
        self.s.actions(self.pointer(self.move(200, -80), {"type": "pointerDown", "button": 0}, self.move(200, 0, 100),
                                    self.move(200, 70, 100), {"type": "pointerUp", "button": 0}))
        self.frames(3)
        self.assertEqual(self.elements("b")["b"]["y"], 50)
        harness.shot(self.display, "editor-connectors-follow")
        self.assertEqual(self.canvas_pixel(0, -50), background)
        self.assertNotEqual(self.canvas_pixel(0, 25), background)

    def test_rotated_elements_of_every_kind_are_drawn_turned(self):
        # Five 200 x 40 elements turned a quarter: each covers a 40 x 200 upright strip.
        common = {"y": -20, "width": 200, "height": 40, "rotation": 90, "zIndex": 1}
        kinds = [
            dict(common, id="n", type="note", title="", content="turned note"),
            dict(common, id="t", type="todo", items=[{"id": "i", "text": "turned", "completed": False}]),
            dict(common, id="s", type="swatch", color="#336699"),
            dict(common, id="l", type="link", linkType="url", label="Turned", url="https://example.org/"),
            dict(common, id="c", type="column", title="Turned", children=[], padding=16, titleFontSize=16),
        ]
        for i, e in enumerate(kinds):
            e["x"] = -200 + 100 * i - 100
        self.open("Turned", kinds)
        self.frames(3)
        harness.shot(self.display, "editor-rotated-kinds")
        background = self.canvas_pixel(0, 200)
        for i, e in enumerate(kinds):
            cx = -200 + 100 * i
            with self.subTest(kind=e["type"]):
                # Inside the turned strip, well away from the upright box's band.
                self.assertNotEqual(self.canvas_pixel(cx, 70), background)
                self.assertNotEqual(self.canvas_pixel(cx, -70), background)
                # Inside the upright box only: the board shows through.
                self.assertEqual(self.canvas_pixel(cx + 50, 0), background)

    def test_settings_tabs_and_export_formats_move_no_control(self):
        self.s.set_window_size(1040, 700)
        self.addCleanup(self.s.set_window_size, 800, 600)
        time.sleep(0.5)
        self.open("Steady", [note("a", 0, 0)])
        box = ("const r = arguments[0].getBoundingClientRect(); return [Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];")
        where = lambda el: self.s.execute(box, {"element-6066-11e4-a52e-4f735466cecf": el})  # noqa: E731
        self.s.click(self.s.find_by_name("Settings", css="button"))
        tabs = self.s.find_by_name("Settings tabs", css="[role=tablist]")
        self.s.settle()
        first = (where(tabs), where(self.s.find_by_name("Done", css="button")))
        names = self.s.execute("return [...document.querySelectorAll('[role=tablist][aria-label=\"Settings tabs\"] [role=tab]')].map((t) => t.textContent.trim())")
        self.assertGreaterEqual(len(names), 4)
        for name in names[1:] + names[:1]:
            self.s.click(self.s.find_by_name(name, css="[role=tab]"))
            self.frames()
            now = (where(self.s.find_by_name("Settings tabs", css="[role=tablist]")), where(self.s.find_by_name("Done", css="button")))
            for a, b in zip(now, first):
                self.assertTrue(all(abs(x - y) <= 2 for x, y in zip(a, b)), (name, now, first))
            harness.shot(self.display, f"settings-tab-{name.lower()}")
        self.s.press("Escape")
        self.s.wait_for("return !document.querySelector('[role=dialog]')")
        self.s.click(self.s.find_by_name("Export board", css="button"))
        self.s.find_by_test_id("export-dialog")
        self.s.settle()
        export = lambda: self.s.execute("const b = [...document.querySelectorAll('[data-testid=export-dialog] button')].find((x) => x.textContent.trim() === 'Export');" + box.replace("arguments[0]", "b"))  # noqa: E731
        start = export()
        for fmt in ("JPEG", "PDF", "PNG"):
            radio = self.s.execute("return [...document.querySelectorAll('[data-testid=export-dialog] [role=radio]')].find((x) => x.textContent.startsWith(arguments[0]))", fmt)
            self.s.click(next(iter(radio.values())))
            self.frames()
            self.assertTrue(all(abs(x - y) <= 2 for x, y in zip(export(), start)), (fmt, export(), start))
            harness.shot(self.display, f"export-format-{fmt.lower()}")
        self.s.press("Escape")

    def test_compact_mode_hides_the_element_toolbar(self):
        self.open("Compact", [note("a", 0, 0)])
        shown = "return !!document.querySelector('[aria-label=\"Element creation tools\"]')?.checkVisibility()"
        self.assertTrue(self.s.execute(shown))
        self.s.press("Control", "Shift", "m")
        self.s.wait_for("return window.__TOBREL_TEST__.snapshot().app.compactMode === true")
        self.frames()
        harness.shot(self.display, "editor-compact-mode")
        self.assertFalse(self.s.execute(shown))
        self.s.press("Control", "Shift", "m")
        self.s.wait_for("return window.__TOBREL_TEST__.snapshot().app.compactMode === false")
        self.assertTrue(self.s.execute(shown))

    def test_focus_coming_back_to_a_button_shows_no_tooltip(self):
        self.open("Tips", [note("a", 0, 0)])
        self.s.click(self.s.find_by_name("Settings", css="button"))
        self.s.find_by_name("Settings tabs", css="[role=tablist]")
        # The pointer leaves the button; closing the dialog gives the button its focus back.
        self.s.actions(self.pointer(self.move(200, 200)))
        self.s.press("Escape")
        self.s.wait_for("return !document.querySelector('[role=dialog]')")
        self.s.wait_for("return document.activeElement?.getAttribute('aria-label') === 'Settings'")
        time.sleep(0.8)
        harness.shot(self.display, "editor-focus-back-no-tooltip")
        self.assertEqual(self.s.elements("[role=tooltip]"), [])

    def test_pick_color_samples_the_canvas_into_the_swatch(self):
        swatch = lambda id, x, color: {"id": id, "type": "swatch", "x": x, "y": 0, "width": 80, "height": 80, "rotation": 0,
                                       "zIndex": 1, "color": color}
        self.open("Pick", [swatch("from", -150, "#336699"), swatch("to", 50, "#2c7a7b")])
        at = self.at(90, 40)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", at, at, button=3), 0)
        r = self.s.rect(self.s.find_by_name("Pick Color", css="[role=menuitem]"))
        item = (r["x"] + r["width"] / 2, r["y"] + r["height"] / 2)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", item, item), 0)
        self.s.wait_for("return !document.querySelector('[data-testid=context-menu]')")
        self.s.actions(self.pointer(self.move(-110, 40), {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}))
        self.assertEqual(self.elements("to")["to"]["color"].lower(), "#336699")
        self.assertEqual(self.selection(), [])

    def test_a_double_click_on_a_board_link_of_a_view_only_board_opens_its_target(self):
        target = self.s.run_async("return (await window.__TOBREL_TEST__.editing.boards('createNewBoard', 'Target')).id;")
        link = {"id": "l", "type": "link", "x": 0, "y": 0, "width": 200, "height": 100, "rotation": 0, "zIndex": 1,
                "linkType": "board", "label": "Go", "targetBoardId": target}
        self.open("Linking", [link])
        self.s.test("act", "board", "setSharedBoardAccess", {"accessLevel": "view", "ownerEmail": "o@example.com"})
        click = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
        self.s.actions(self.pointer(self.move(100, 50), *click, *click))
        self.s.wait_for("return window.__TOBREL_TEST__.editing.board().currentBoard?.id === arguments[0]".replace("arguments[0]", repr(target)))

    def test_a_web_links_open_url_item_opens_its_address_with_the_desktops_handler(self):
        link = {"id": "w", "type": "link", "x": 0, "y": 0, "width": 200, "height": 100, "rotation": 0, "zIndex": 1,
                "linkType": "url", "label": "Docs", "url": "https://example.org/board-help"}
        self.open("Web link", [link])
        at = self.at(100, 50)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", at, at, button=3), 0)
        r = self.s.rect(self.s.find_by_name("Open URL", css="[role=menuitem]"))
        item = (r["x"] + r["width"] / 2, r["y"] + r["height"] / 2)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", item, item), 0)
        self.assertIn("https://example.org/board-help", self.handlers.wait_opened("https://example.org/board-help"))

    def test_ctrl_shift_bracket_brings_to_front_and_ctrl_s_saves_before_autosave(self):
        board_id = self.open("Layers", [note("low", 0, 0, z=1), note("high", 50, 50, z=2)])
        self.s.test("act", "board", "selectElements", ["low"])
        self.s.press("Control", "Shift", "]")
        self.assertEqual(self.elements("low")["low"]["zIndex"], 3)
        time.sleep(1.2)
        self.s.execute("window.__TOBREL_TEST__.editing.recordCommands()")
        # The change and the key are timed in the page: the save must be on its way before the
        # automatic save's 500 ms.
        self.s.execute("""
            window.__changedAt = performance.now();
            window.__TOBREL_TEST__.act('board', 'updateElement', 'high', {x: 77});
            window.__savedAt = null;
            const poll = () => {
              const r = window.__TOBREL_TEST__.editing.recorded();
              if (r.some((c) => c.name === 'save_elements_patch' || c.name === 'save_board')) window.__savedAt = performance.now();
              else requestAnimationFrame(poll);
            };
            poll();
        """)
        self.s.press("Control", "s")
        self.s.wait_for("return window.__savedAt !== null")
        took = self.s.execute("return window.__savedAt - window.__changedAt")
        self.assertLess(took, 500)
        self.s.wait_for("return window.__TOBREL_TEST__.editing.recorded().some((c) => c.reply === true)")
        saved = {e["id"]: e for e in self.board_file(board_id)["elements"]}
        self.assertEqual((saved["high"]["x"], saved["low"]["zIndex"]), (77, 3))

    def test_space_held_while_dragging_pans_and_releases_cleanly(self):
        self.open("Pan", [note("p", 0, 0)])
        space = "\ue00d"
        self.s.actions(
            {"type": "key", "id": "keyboard", "actions": [{"type": "keyDown", "value": space}] + [{"type": "pause", "duration": 0}] * 3 +
             [{"type": "keyUp", "value": space}]},
            self.pointer(self.move(-100, -100), {"type": "pointerDown", "button": 0}, self.move(-220, -140, 200),
                         {"type": "pointerUp", "button": 0}, {"type": "pause", "duration": 0}))
        self.frames()
        viewport = self.s.execute("return window.__TOBREL_TEST__.editing.viewport()")
        self.assertEqual((viewport["panX"], viewport["panY"]), (120, 40))
        self.assertEqual(self.elements("p")["p"]["x"], 0)
        # Space is let go: a press selects and drags again.
        self.s.actions(self.pointer(self.move(-20, 10), {"type": "pointerDown", "button": 0}, self.move(0, 10, 100),
                                    {"type": "pointerUp", "button": 0}))
        self.assertEqual(self.selection(), ["p"])
        self.assertEqual(self.elements("p")["p"]["x"], 20)

    # Real key values for the table's named keys.
    KEY_VALUES = {"delete": "\ue017", "backspace": "\ue003", "escape": "\ue00c", "f2": "\ue032"}
    MODIFIER_VALUES = {"ctrl": CONTROL, "shift": SHIFT, "alt": "\ue00a", "meta": "\ue03d"}

    def click_toolbar_export(self):
        self.s.click(self.s.find_by_name("Export board", css="button"))

    def state(self):
        """Everything a board key could change: the elements, the selection, the view, the canvas
        mode and the settings, pin and shell flags."""
        return self.s.execute("""
            const t = window.__TOBREL_TEST__, snap = t.snapshot();
            return {elements: t.editing.elements(), selection: t.editing.selection().sort(), viewport: t.editing.viewport(),
                    mode: t.editing.canvasMode(), settings: snap.settings, pin: snap.pin,
                    shell: {sidebar: snap.app.sidebarOpen, compact: snap.app.compactMode}};""")

    def press_every_shortcut(self):
        """Presses every key of the shortcut table with its modifiers, Escape last, as real keys."""
        records = self.s.execute("return window.__TOBREL_TEST__.editing.shortcutKeys()")
        chords = []
        for r in records:
            for k in [r["key"]] + r["alternateKeys"]:
                chords.append([self.MODIFIER_VALUES[m] for m in r["modifiers"]] + [self.KEY_VALUES.get(k.lower(), k)])
        escape = [c for c in chords if c[-1] == self.KEY_VALUES["escape"]]
        self.assertTrue(len(chords) > 35 and escape)
        for chord in [c for c in chords if c not in escape] + escape:
            self.s.actions({"type": "key", "id": "keyboard", "actions":
                            [{"type": "keyDown", "value": c} for c in chord] + [{"type": "keyUp", "value": c} for c in reversed(chord)]})

    def test_no_board_key_reaches_the_board_under_settings_export_or_a_menu(self):
        # Wide enough for the toolbar's export button to show without scrolling the tools.
        self.s.set_window_size(1040, 700)
        self.addCleanup(self.s.set_window_size, 800, 600)
        time.sleep(0.5)
        self.open("Guarded", [note("a", 0, 0), note("b", 300, 0), image("i", -300, 0, 200, 100)])
        self.s.test("act", "board", "selectElements", ["i"])
        # On the board itself L locks the selected image and a second L unlocks it.
        self.s.press("l")
        self.assertTrue(self.elements("i")["i"].get("locked"))
        self.s.press("l")
        self.assertFalse(self.elements("i")["i"].get("locked"))
        before = self.state()
        surfaces = [
            ("settings", lambda: self.s.click(self.s.find_by_name("Settings", css="button")), "[role=dialog]"),
            ("export", self.click_toolbar_export, "[data-testid=export-dialog]"),
            ("help menu", lambda: self.s.click(self.s.find_by_name("Help", css="button")), "[role=menu]"),
        ]
        for name, open_it, css in surfaces:
            with self.subTest(surface=name):
                open_it()
                self.s.find_by_test_id("export-dialog") if name == "export" else self.s.wait_for(f"return !!document.querySelector('{css}')")
                self.s.settle()
                harness.shot(self.display, f"editor-keys-under-{name.replace(' ', '-')}")
                self.press_every_shortcut()
                # Escape, pressed last, closed the surface and nothing else.
                self.s.wait_for(f"return !document.querySelector('{css}')")
                self.frames()
                after = self.state()
                for part in before:
                    self.assertEqual(after[part], before[part], part)
        # Ctrl+A in a dialog's text field selects the field's text, not the board.
        self.s.test("act", "board", "setEditingTitle", self.elements("i")["i"])
        field = self.s.find_by_name("Title", css="input")
        self.s.click(field)
        self.s.press("x", "y", "z")
        self.s.press("Control", "a")
        picked = self.s.execute("const i = document.activeElement; return [i.tagName, i.value, i.selectionStart, i.selectionEnd];")
        self.assertEqual(picked, ["INPUT", "xyz", 0, 3])
        self.assertEqual(self.selection(), ["i"])
        self.s.press("Escape")
        self.s.wait_for("return !document.querySelector('[role=dialog]')")
        self.assertEqual(self.state()["elements"], before["elements"])


if __name__ == "__main__":
    unittest.main()
