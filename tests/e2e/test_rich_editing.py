import json
import os
import subprocess
import time
import unittest

import harness
from test_board_images import png

CLICK = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]


def note(id, x, y, w=300, h=100, content="Double-click to edit"):
    return {"id": id, "type": "note", "x": x, "y": y, "width": w, "height": h, "rotation": 0, "zIndex": 1,
            "title": "", "content": content}


class RichEditingTest(harness.SessionTestCase):
    """Typing into notes and to-do lists on the real canvas: real pointer double-clicks, real X key
    presses into the fields laid over the canvas, results read from the board files on disk."""

    def open(self, name, elements):
        self.s.wait_for_app()
        # A dialog a failed case left open would cover the canvas of the next.
        if self.s.execute("return !!document.querySelector('[role=dialog]')"):
            harness.press_key(self.display, "Tobrel", "Escape")
            self.s.wait_for("return !document.querySelector('[role=dialog]')")
        board_id = self.s.run_async(harness.OPEN_BOARD, name, elements)
        self.s.wait_for("return window.__TOBREL_TEST__.canvas.mounted()")
        self.s.test("act", "board", "setZoom", 1)
        self.s.test("act", "board", "setPan", 0, 0)
        self.s.test("act", "settings", "setShowGrid", False)
        self.s.test("dismissToasts")
        self.s.run_async("for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));")
        self.rect = self.s.rect(self.s.elements("canvas[role=application]")[0])
        return board_id

    def at(self, wx, wy):
        r = self.rect
        return int(r["x"] + r["width"] / 2 + wx), int(r["y"] + r["height"] / 2 + wy)

    def double_click(self, wx, wy):
        x, y = self.at(wx, wy)
        self.s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": "viewport", "x": x, "y": y, "duration": 0}, *CLICK, *CLICK]})

    def board_file(self, board_id):
        return json.loads(self.s.read_data_file(os.path.join("local", "boards", f"board-{board_id}.json")))

    def wait_file(self, board_id, check, timeout=15):
        deadline = time.time() + timeout
        while True:
            doc = self.board_file(board_id)
            if check(doc) or time.time() > deadline:
                return doc
            time.sleep(0.2)

    def content_of(self, board_id, id):
        doc = self.board_file(board_id)
        return next((e.get("content") for e in doc.get("elements", []) if e["id"] == id), None)

    def test_typing_into_a_new_note_and_escape_writes_the_text_to_the_board_file(self):
        board_id = self.open("Typing", [note("n", -150, -50)])
        self.double_click(0, 0)
        self.s.wait_for("return !!document.querySelector('[data-testid=note-editor]')")
        self.assertEqual(self.s.execute("return document.querySelector('[data-testid=note-editor]').value"), "")
        self.assertEqual(harness.type_text(self.display, "Tobrel", "plan a -> b"), 0)
        harness.shot(self.display, "note-editing")
        self.assertEqual(harness.press_key(self.display, "Tobrel", "Escape"), 0)
        self.s.wait_for("return !document.querySelector('[data-testid=note-editor]')")
        doc = self.wait_file(board_id, lambda d: any(e.get("content") == "plan a -\u203a b" for e in d.get("elements", [])))
        self.assertEqual(self.content_of(board_id, "n"), "plan a -\u203a b")
        # Undo takes the whole edit back in one step.
        self.s.test("act", "board", "deselectAll")
        self.assertEqual(harness.press_key(self.display, "Tobrel", "ctrl+z"), 0)
        self.s.wait_for("return window.__TOBREL_TEST__.editing.elements(['n'])[0].content === 'Double-click to edit'")

    def test_keys_right_after_n_are_the_new_notes_text_and_bold_and_italic_switch_while_typing(self):
        board_id = self.open("Typing at once", [])
        self.s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": "viewport", "x": self.at(-150, -50)[0], "y": self.at(-150, -50)[1], "duration": 0}]})
        # One burst of real keys: N makes the note, the rest is its text (before, "t" made a list
        # and "k" opened the link dialog).
        self.assertEqual(harness.type_text(self.display, "Tobrel", "nAutumn palette, k t"), 0)
        self.s.wait_for("return document.querySelector('[data-testid=note-editor]')?.value === 'Autumn palette, k t'")
        # Ctrl+B, "bold", Ctrl+B, " plain": the second press steps over the closing marker; Ctrl+I
        # twice with nothing typed between leaves nothing behind.
        for step in (("key", "Return"), ("key", "ctrl+b"), ("type", "bold"), ("key", "ctrl+b"), ("type", " plain"),
                     ("key", "ctrl+i"), ("key", "ctrl+i"), ("type", "."), ("key", "Escape")):
            run = harness.press_key if step[0] == "key" else harness.type_text
            self.assertEqual(run(self.display, "Tobrel", step[1]), 0)
        self.s.wait_for("return !document.querySelector('[data-testid=note-editor]')")
        doc = self.wait_file(board_id, lambda d: any("plain" in (e.get("content") or "") for e in d.get("elements", [])))
        self.assertEqual([(e["type"], e.get("content")) for e in doc["elements"]], [("note", "Autumn palette, k t\n**bold** plain.")])
        self.assertFalse(self.s.execute("return !!document.querySelector('[role=dialog]')"))

    def test_a_board_switch_right_after_typing_keeps_the_typed_text_on_disk(self):
        other = self.s.run_async("return (await window.__TOBREL_TEST__.editing.boards('createNewBoard', 'Elsewhere')).id;")
        board_id = self.open("Switching", [note("s", -150, -50)])
        self.double_click(0, 0)
        self.s.wait_for("return !!document.querySelector('[data-testid=note-editor]')")
        self.assertEqual(harness.type_text(self.display, "Tobrel", "kept"), 0)
        row = self.s.find_by_name("Elsewhere", css="[data-testid=board-row] button")
        self.s.click(row)
        self.s.wait_for("return window.__TOBREL_TEST__.editing.board().currentBoard?.id === %s" % json.dumps(other))
        self.wait_file(board_id, lambda d: any(e.get("content") == "kept" for e in d.get("elements", [])))
        self.assertEqual(self.content_of(board_id, "s"), "kept")

    def test_a_new_to_do_list_takes_typed_items_and_an_untouched_one_disappears(self):
        board_id = self.open("Lists", [])
        self.s.run_async("document.dispatchEvent(new CustomEvent('tobrel:toolbar-tool', {detail: {toolId: 'todo', position: {x: -150, y: -100}}}));"
                         "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
        self.s.wait_for("return document.activeElement?.getAttribute('aria-label') === 'Todo item 1'")
        self.assertEqual(harness.type_text(self.display, "Tobrel", "milk"), 0)
        self.assertEqual(harness.press_key(self.display, "Tobrel", "Return"), 0)
        self.s.wait_for("return document.activeElement?.getAttribute('aria-label') === 'Todo item 2'")
        self.assertEqual(harness.type_text(self.display, "Tobrel", "eggs"), 0)
        self.assertEqual(harness.press_key(self.display, "Tobrel", "Tab"), 0)
        harness.shot(self.display, "todo-editing")
        self.assertEqual(harness.press_key(self.display, "Tobrel", "Escape"), 0)
        # Enter already wrote the items once (with the new one empty); wait for the saved edit.
        doc = self.wait_file(board_id, lambda d: any(e["type"] == "todo" and any(i["text"] == "eggs" for i in e["items"])
                                                     for e in d.get("elements", [])))
        items = [e for e in doc["elements"] if e["type"] == "todo"][0]["items"]
        self.assertEqual([(i["text"], i.get("indent", 0)) for i in items], [("milk", 0), ("eggs", 1)])

        self.s.run_async("document.dispatchEvent(new CustomEvent('tobrel:toolbar-tool', {detail: {toolId: 'todo', position: {x: 200, y: -100}}}));"
                         "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));")
        self.s.wait_for("return document.activeElement?.getAttribute('aria-label') === 'Todo item 1'")
        self.assertEqual(harness.press_key(self.display, "Tobrel", "Escape"), 0)
        self.s.wait_for("return window.__TOBREL_TEST__.editing.elements().filter((e) => e.type === 'todo').length === 1")

    def click(self, wx, wy):
        x, y = self.at(wx, wy)
        self.s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": "viewport", "x": x, "y": y, "duration": 0}, *CLICK]})

    def test_two_clicks_in_connector_mode_draw_a_connector_and_a_click_near_an_anchor_attaches(self):
        board_id = self.open("Connecting", [note("target", 100, -50, 200, 100, content="target")])
        self.s.test("act", "board", "setCanvasMode", "connector-drawing")
        self.click(-200, -100)
        self.click(-100, 50)
        self.s.wait_for("return window.__TOBREL_TEST__.editing.elements().some((e) => e.type === 'connector')")
        # Back in the default mode: the drawing cursor is gone.
        self.s.wait_for("return document.querySelector('canvas[role=application]').style.cursor !== 'crosshair'")
        self.s.test("act", "board", "setZoom", 2)
        self.s.test("act", "board", "setCanvasMode", "connector-drawing")
        # At zoom 2 the board point (-100, -25) is 200 px left of centre; the note's left-middle
        # anchor (100, 0) lies 9 units (18 px) from the click at (91, 0), inside 20 / zoom = 10.
        self.click(-200, -50)
        self.click(182, 0)
        doc = self.wait_file(board_id, lambda d: len([e for e in d.get("elements", []) if e["type"] == "connector"]) == 2)
        found = sorted((e for e in doc["elements"] if e["type"] == "connector"), key=lambda e: e["zIndex"])
        self.assertEqual(found[0]["startEndpoint"], {"kind": "free", "x": -200, "y": -100})
        self.assertEqual(found[0]["endEndpoint"], {"kind": "free", "x": -100, "y": 50})
        self.assertEqual(found[1]["endEndpoint"]["kind"], "attached")
        self.assertEqual(found[1]["endEndpoint"]["elementId"], "target")
        self.assertEqual(found[1]["startEndpoint"], {"kind": "free", "x": -100, "y": -25})
        harness.shot(self.display, "connectors-drawn")

    def test_a_note_dragged_into_a_column_joins_it_the_plus_button_adds_and_a_drag_out_leaves(self):
        column = {"id": "col", "type": "column", "x": -350, "y": -200, "width": 300, "height": 300, "rotation": 0,
                  "zIndex": 1, "title": "Refs", "children": [], "padding": 16, "titleFontSize": 18}
        board_id = self.open("Columns", [column, note("loose", 100, -150, 200, 80, content="loose")])
        # Held over the column (driver pointer, so the highlight can be looked at), then let go.
        x0, y0 = self.at(200, -110)
        x1, y1 = self.at(-200, -100)
        self.s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
            {"type": "pointerMove", "origin": "viewport", "x": x0, "y": y0, "duration": 0}, {"type": "pointerDown", "button": 0},
            {"type": "pointerMove", "origin": "viewport", "x": (x0 + x1) // 2, "y": y1, "duration": 100},
            {"type": "pointerMove", "origin": "viewport", "x": x1, "y": y1, "duration": 100}]})
        self.s.run_async("for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));")
        harness.shot(self.display, "column-drop-hover")
        self.s.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [{"type": "pointerUp", "button": 0}]})
        doc = self.wait_file(board_id, lambda d: any(e["id"] == "col" and e["children"] == ["loose"] for e in d["elements"]))
        placed = next(e for e in doc["elements"] if e["id"] == "loose")
        # 268 wide in the column, its height following its shape: 268 × 80 / 200.
        self.assertEqual((placed["x"], placed["y"], placed["width"], placed["height"]), (-334, -156, 268, 107.2))
        # The plus button of the hovered column, pressed and released with the real pointer.
        self.s.test("act", "board", "deselectAll")
        plus = self.at(-350 + 150, -200 + 300 - 16 - 12)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", plus, plus), 0)
        self.s.find_by_test_id("context-menu")
        harness.shot(self.display, "column-add-menu")
        r = self.s.rect(self.s.find_by_name("Note", css="[role=menuitem]"))
        item = (r["x"] + r["width"] / 2, r["y"] + r["height"] / 2)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", item, item), 0)
        self.s.wait_for("return !!document.querySelector('[data-testid=note-editor]')")
        self.assertEqual(harness.type_text(self.display, "Tobrel", "second"), 0)
        self.assertEqual(harness.press_key(self.display, "Tobrel", "Escape"), 0)
        doc = self.wait_file(board_id, lambda d: any(e.get("content") == "second" for e in d["elements"]))
        added = next(e for e in doc["elements"] if e.get("content") == "second")
        self.assertEqual((added["x"], round(added["y"], 6)), (-334, round(-156 + 107.2 + 8, 6)))
        self.assertEqual(next(e for e in doc["elements"] if e["id"] == "col")["children"], ["loose", added["id"]])
        # Dragged out by the real pointer, the first note leaves the column.
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", self.at(-200, -120), self.at(200, -120)), 0)
        doc = self.wait_file(board_id, lambda d: any(e["id"] == "col" and e["children"] == [added["id"]] for e in d["elements"]))
        self.assertEqual(next(e for e in doc["elements"] if e["id"] == "col")["children"], [added["id"]])

    def test_in_the_crop_dialog_x_switches_orientation_and_enter_in_a_custom_field_does_not_apply(self):
        folder = os.path.join(self.s.data_dir(), "local", "images")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "crop-e2e.png"), "wb") as f:
            f.write(png(400, 300, (40, 120, 200)))
        picture = {"id": "pic", "type": "image", "x": -200, "y": -150, "width": 400, "height": 300, "rotation": 0, "zIndex": 1,
                   "src": "crop-e2e.png", "originalWidth": 400, "originalHeight": 300}
        board_id = self.open("Cropping", [picture])
        self.s.wait_for("return window.__TOBREL_TEST__.images().caches.main.size >= 1 || window.__TOBREL_TEST__.images().caches.full.size >= 1", timeout=30)
        at = self.at(0, 0)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", at, at, button=3), 0)
        r = self.s.rect(self.s.find_by_name("Crop\u2026", css="[role=menuitem]"))
        item = (r["x"] + r["width"] / 2, r["y"] + r["height"] / 2)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", item, item), 0)
        self.s.find_by_test_id("crop-frame")
        toggle = "return document.querySelector('[data-testid=crop-orientation-toggle]').getAttribute('aria-label')"
        self.assertEqual(self.s.execute(toggle), "Switch to portrait")
        self.assertEqual(harness.press_key(self.display, "Tobrel", "x"), 0)
        self.s.wait_for(toggle + " === 'Switch to landscape'")
        harness.shot(self.display, "crop-dialog")
        # Under "Free" there are no ratio fields to read as its figures.
        self.assertFalse(self.s.elements("input[aria-label='Custom ratio width']"))
        # The free crop turned to portrait shape: 0.75 × 0.75 of 4:3 becomes 3:4 pixels.
        self.assertEqual(harness.press_key(self.display, "Tobrel", "Return"), 0)
        self.s.wait_for("return !document.querySelector('[data-testid=image-crop-editor]')")
        doc = self.wait_file(board_id, lambda d: any(e["id"] == "pic" and "crop" in e for e in d["elements"]))
        pic = next(e for e in doc["elements"] if e["id"] == "pic")
        crop = pic["crop"]
        self.assertAlmostEqual(crop["width"] * 400 / (crop["height"] * 300), 3 / 4, places=3)
        self.assertAlmostEqual(pic["width"], crop["width"] * 400, places=3)
        # Enter in a custom field (shown once "Custom" is chosen) only leaves the field.
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", at, at, button=3), 0)
        r = self.s.rect(self.s.find_by_name("Crop\u2026", css="[role=menuitem]"))
        item = (r["x"] + r["width"] / 2, r["y"] + r["height"] / 2)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", item, item), 0)
        self.s.find_by_test_id("crop-frame")
        self.s.click(self.s.find_by_name("Custom", css="[data-testid=image-crop-editor] button"))
        field = self.s.rect(self.s.find_by_name("Custom ratio width", css="input"))
        spot = (field["x"] + field["width"] / 2, field["y"] + field["height"] / 2)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", spot, spot), 0)
        self.s.wait_for("return document.activeElement?.getAttribute('aria-label') === 'Custom ratio width'")
        harness.shot(self.display, "crop-dialog-custom")
        self.assertEqual(harness.press_key(self.display, "Tobrel", "Return"), 0)
        self.s.wait_for("return document.activeElement?.dataset.testid === 'image-crop-editor'")
        self.assertTrue(self.s.elements("[data-testid=image-crop-editor]"))
        self.assertEqual(self.s.execute("return window.__TOBREL_TEST__.editing.elements(['pic'])[0].crop"), crop)
        self.assertEqual(harness.press_key(self.display, "Tobrel", "Escape"), 0)
        self.s.wait_for("return !document.querySelector('[data-testid=image-crop-editor]')")

    def menu_item(self, wx, wy, label):
        """Opens the element menu at a board point with the real right button and chooses `label`."""
        at = self.at(wx, wy)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", at, at, button=3), 0)
        r = self.s.rect(self.s.find_by_name(label, css="[role=menuitem]"))
        item = (r["x"] + r["width"] / 2, r["y"] + r["height"] / 2)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", item, item), 0)

    def click_field(self, name):
        r = self.s.rect(self.s.find_by_name(name, css="input"))
        spot = (r["x"] + r["width"] / 2, r["y"] + r["height"] / 2)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", spot, spot), 0)

    def test_colour_title_and_link_dialogs_take_typed_values_and_refuse_a_data_address(self):
        swatch = {"id": "sw", "type": "swatch", "x": -300, "y": -50, "width": 100, "height": 100, "rotation": 0, "zIndex": 1,
                  "color": "#112233"}
        link = {"id": "ln", "type": "link", "x": 0, "y": -50, "width": 300, "height": 100, "rotation": 0, "zIndex": 1,
                "linkType": "url", "label": "Site", "url": "https://example.com/"}
        board_id = self.open("Dialogs", [swatch, link])
        self.menu_item(-250, 0, "Edit Color")
        self.s.wait_for("return document.activeElement?.getAttribute('aria-label') === 'Hex color value'")
        for step in ("ctrl+a", "BackSpace"):
            self.assertEqual(harness.press_key(self.display, "Tobrel", step), 0)
        self.assertEqual(harness.type_text(self.display, "Tobrel", "abc"), 0)
        self.assertEqual(harness.press_key(self.display, "Tobrel", "Return"), 0)
        self.wait_file(board_id, lambda d: any(e["id"] == "sw" and e["color"] == "#aabbcc" for e in d["elements"]))

        self.menu_item(-250, 0, "Add Title")
        self.s.wait_for("return document.activeElement?.id === 'element-title'")
        self.assertEqual(harness.type_text(self.display, "Tobrel", "Palette"), 0)
        self.assertEqual(harness.press_key(self.display, "Tobrel", "Return"), 0)
        self.wait_file(board_id, lambda d: any(e["id"] == "sw" and e.get("title") == "Palette" for e in d["elements"]))

        self.menu_item(150, 0, "Edit Link")
        self.s.wait_for("return !!document.getElementById('link-url')")
        self.click_field("URL")
        for step in ("ctrl+a", "BackSpace"):
            self.assertEqual(harness.press_key(self.display, "Tobrel", step), 0)
        self.assertEqual(harness.type_text(self.display, "Tobrel", "data:text/html,x"), 0)
        self.assertEqual(harness.press_key(self.display, "Tobrel", "Return"), 0)
        self.s.wait_for("return document.body.textContent.includes('Please enter a valid URL')")
        harness.shot(self.display, "link-dialog-refused")
        for step in ("ctrl+a", "BackSpace"):
            self.assertEqual(harness.press_key(self.display, "Tobrel", step), 0)
        self.assertEqual(harness.type_text(self.display, "Tobrel", "https://tobrel.test/a"), 0)
        self.assertEqual(harness.press_key(self.display, "Tobrel", "Return"), 0)
        doc = self.wait_file(board_id, lambda d: any(e["id"] == "ln" and e.get("url") == "https://tobrel.test/a" for e in d["elements"]))
        self.assertEqual(next(e for e in doc["elements"] if e["id"] == "ln")["url"], "https://tobrel.test/a")

    def test_a_middle_press_with_text_in_the_primary_selection_adds_and_saves_nothing(self):
        board_id = self.open("Middle", [note("m", -150, -50, content="kept")])
        self.wait_file(board_id, lambda d: len(d.get("elements", [])) == 1)
        saved = os.stat(os.path.join(self.s.data_dir(), "local", "boards", f"board-{board_id}.json")).st_mtime_ns
        clip = subprocess.Popen(["xclip", "-selection", "primary", "-i"], stdin=subprocess.PIPE,
                                env=dict(os.environ, DISPLAY=self.display.name))
        clip.stdin.write(b"pasted by a middle click")
        clip.stdin.close()
        self.addCleanup(lambda: harness.stop(clip))
        time.sleep(0.5)
        at = self.at(250, 150)
        self.assertEqual(harness.drag_pointer(self.display, "Tobrel", at, at, button=2), 0)
        time.sleep(1.5)
        self.assertEqual([e["id"] for e in self.s.execute("return window.__TOBREL_TEST__.editing.elements()")], ["m"])
        path = os.path.join(self.s.data_dir(), "local", "boards", f"board-{board_id}.json")
        self.assertEqual(os.stat(path).st_mtime_ns, saved)
        self.assertEqual([e["id"] for e in self.board_file(board_id)["elements"]], ["m"])


if __name__ == "__main__":
    unittest.main()
