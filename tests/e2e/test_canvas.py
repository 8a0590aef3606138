import base64
import os
import time
import unittest

import harness

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden", "canvas")
# Set to write the golden images afresh from this window (then look at each once).
UPDATE = os.environ.get("TOBREL_UPDATE_GOLDEN") == "1"


def note(i, x, y, **extra):
    return dict({"id": f"n{i}", "type": "note", "x": x, "y": y, "width": 200, "height": 150, "rotation": 0,
                 "zIndex": i, "title": "", "content": f"note {i}"}, **extra)


class CanvasTest(harness.SessionTestCase):
    """The board canvas in the real window: pixels read back in the page, the grid at the minor
    threshold, every kind in both themes against golden images, the view reaching the store once
    per frame, and a real pan with Space and the pointer."""

    def canvas(self, name, *args):
        return self.s.execute(f"return window.__TOBREL_TEST__.canvas.{name}(...arguments)", *args)

    def frames(self, n=2):
        self.s.run_async("for (let i = 0; i < arguments[0]; i++) await new Promise((r) => requestAnimationFrame(r));", n)

    def open(self, name, elements, theme="dark"):
        self.s.wait_for_app()
        self.s.test("act", "app", "setTheme", theme)
        self.s.run_async(harness.OPEN_BOARD, name, elements)
        self.s.wait_for("return window.__TOBREL_TEST__.canvas.mounted()")
        self.s.test("act", "board", "setZoom", 1)
        self.s.test("act", "board", "setPan", 0, 0)
        self.frames()

    def test_empty_backgrounds_are_transparent_and_an_unloaded_image_is_dark_grey(self):
        self.open("Backgrounds", [{"id": "i1", "type": "image", "x": -50, "y": -50, "width": 100, "height": 100, "rotation": 0,
                                   "zIndex": 1, "src": "missing.png", "originalWidth": 100, "originalHeight": 100}], theme="light")
        self.s.test("act", "settings", "setShowGrid", False)
        size = self.canvas("size")
        cx, cy = size["cssWidth"] / 2, size["cssHeight"] / 2
        self.assertEqual(self.canvas("pixel", cx, cy), [0x2D, 0x2D, 0x2D, 255])
        self.assertEqual(self.canvas("pixel", 10, 10), [0xFA, 0xFA, 0xF9, 255])
        self.canvas("setStoredCanvasBackground", "")
        self.frames()
        self.assertEqual(self.canvas("pixel", 10, 10)[3], 0)
        self.s.test("act", "settings", "setCanvasBackground", "light", "#FAFAF9")
        self.s.test("act", "settings", "setCanvasBackground", "dark", "#121314")
        self.s.test("act", "settings", "setShowGrid", True)

    def test_minor_grid_lines_show_from_zoom_half(self):
        self.open("Grid", [])
        size = self.canvas("size")
        cx, cy = size["cssWidth"] / 2, size["cssHeight"] / 2
        background = [0x12, 0x13, 0x14, 255]

        def lines_at(zoom):
            self.s.test("act", "board", "setZoom", zoom)
            self.frames()
            # A row between horizontal lines, across 100 CSS pixels from the centre.
            row = self.canvas("row", cy + 5, cx, cx + 100)
            runs, inside = 0, False
            for px in row:
                on = px != background
                runs += on and not inside
                inside = on
            return runs

        self.assertIn(lines_at(0.49), (2, 3))
        self.assertGreaterEqual(lines_at(0.5), 9)

    def test_each_kind_in_both_themes_matches_its_golden_image(self):
        # Drawn directly, and drawn from the kept element bitmaps (the frames of a pan).
        self.s.wait_for_app()
        failures = []
        for theme in ("light", "dark"):
            for kind in self.canvas("kinds"):
                path = os.path.join(GOLDEN, f"{kind}-{theme}.png")
                if UPDATE:
                    with open(path, "wb") as f:
                        f.write(base64.b64decode(self.canvas("renderKind", kind, theme)))
                    continue
                with open(path, "rb") as f:
                    golden = base64.b64encode(f.read()).decode()
                for from_sprites in (False, True):
                    differ = self.s.run_async("return await window.__TOBREL_TEST__.canvas.compareKind(...arguments);",
                                              kind, theme, golden, from_sprites)
                    if differ > 0.01:
                        failures.append((kind, theme, from_sprites, differ))
        self.assertEqual(failures, [])

    def test_a_hundred_wheel_events_in_one_frame_are_one_store_write(self):
        self.open("Wheel", [note(1, 0, 0)])
        self.canvas("countViewportWrites")
        self.s.execute("""
            const c = document.querySelector('canvas[role=application]');
            const r = c.getBoundingClientRect();
            for (let i = 0; i < 100; i++)
              c.dispatchEvent(new WheelEvent('wheel', {deltaY: 1, deltaMode: 0, clientX: r.left + 10, clientY: r.top + 10, bubbles: true, cancelable: true}));
        """)
        self.frames(3)
        self.assertEqual(self.canvas("viewportWrites"), 1)
        self.assertEqual(self.s.test("snapshot")["board"]["elementCount"], 1)
        viewport = self.s.execute("return window.__TOBREL_TEST__.editing.viewport()")
        self.assertEqual((viewport["zoom"], viewport["panX"], viewport["panY"]), (1, 0, 100))

    def test_space_and_a_real_pointer_drag_pan_the_view(self):
        self.open("Pan", [note(1, 0, 0)])
        canvas = self.s.elements("canvas[role=application]")[0]
        origin = {"element-6066-11e4-a52e-4f735466cecf": canvas}
        space = "\ue00d"
        self.s.actions(
            {"type": "key", "id": "keyboard", "actions": [{"type": "keyDown", "value": space}, {"type": "pause", "duration": 0},
                                                          {"type": "pause", "duration": 0}, {"type": "pause", "duration": 0},
                                                          {"type": "keyUp", "value": space}]},
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "origin": origin, "x": 0, "y": 0, "duration": 0},
                {"type": "pointerDown", "button": 0},
                {"type": "pointerMove", "origin": origin, "x": -120, "y": -40, "duration": 200},
                {"type": "pointerUp", "button": 0}, {"type": "pause", "duration": 0}]})
        self.frames()
        viewport = self.s.execute("return window.__TOBREL_TEST__.editing.viewport()")
        self.assertEqual((viewport["panX"], viewport["panY"]), (120, 40))
        # Nothing was selected by the pan's press.
        self.assertEqual(self.s.execute("return window.__TOBREL_TEST__.editing.selection()"), [])

    def test_a_zero_height_canvas_draws_every_element_without_error(self):
        self.open("Flat", [note(i, i * 300, 0) for i in range(1, 13)])
        self.s.execute("document.querySelector('[data-testid=canvas-slot]').style.flex = '0 0 0px';")
        self.s.wait_for("return window.__TOBREL_TEST__.canvas.size().cssHeight === 0")
        self.canvas("forceRender")
        self.frames()
        counters = self.canvas("counters")
        self.assertEqual((counters["lastDrawn"], counters["errors"]), (12, 0))
        self.s.execute("document.querySelector('[data-testid=canvas-slot]').style.flex = '';")


if __name__ == "__main__":
    unittest.main()
