import json
import os
import time
import unittest

import harness

OPEN_BOARD = """
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', arguments[0]);
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('the board did not open');
for (const e of arguments[1]) await t.act('board', 'addElement', e);
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return board.id;
"""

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
        board_id = self.s.run_async(OPEN_BOARD, name, elements)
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
        for _ in range(3):
            self.s.press("n")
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


if __name__ == "__main__":
    unittest.main()
