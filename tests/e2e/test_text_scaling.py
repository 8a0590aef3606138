import unittest

import harness

OPEN_BOARD = """
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', 'Scaled');
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('the board did not open');
await t.act('board', 'addElement', {id: 'n', type: 'note', x: -150, y: -100, width: 300, height: 200, rotation: 0,
                                    zIndex: 1, title: 'Sharp at any scale', content: 'Small text, drawn at device pixels.'});
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return board.id;
"""

# The canvas's size in CSS pixels and in its own pixels, and the page's zoom as the shell gives it.
MEASURE = """
const c = document.querySelector('canvas[role=application]');
return {css: c.clientWidth, cssHeight: c.clientHeight, width: c.width, height: c.height, dpr: devicePixelRatio,
        zoom: window.__TOBREL_BRIDGE__.pageZoom(), inner: innerWidth};
"""


class TextScalingTest(harness.AppStartsTestCase):
    """The window under the desktop's scalings: with text scaling (GDK_DPI_SCALE) WebKit zooms the
    page without counting it in devicePixelRatio; the shell gives the page that zoom, and the canvas
    is drawn at the device's pixels, not at CSS pixels stretched. A table of scalings."""

    def test_the_canvas_is_drawn_at_device_pixels(self):
        for env, ratio in [({}, 1), ({"GDK_DPI_SCALE": "1.5"}, 1.5), ({"GDK_SCALE": "2"}, 2)]:
            with self.subTest(env=env):
                s = self.start(env=harness.Env(self.display, env))
                s.set_window_size(900, 640)
                s.run_async(OPEN_BOARD)
                s.wait_for("return window.__TOBREL_TEST__.canvas.mounted()")
                s.run_async("for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));")
                m = s.execute(MEASURE)
                self.assertAlmostEqual(m["dpr"] * m["zoom"], ratio, places=3, msg=m)
                self.assertLessEqual(abs(m["width"] - round(m["css"] * ratio)), 1, m)
                self.assertLessEqual(abs(m["height"] - round(m["cssHeight"] * ratio)), 1, m)
                harness.shot(self.display, f"text-scaling-{ratio}")
                s.close()
                s.env.close()


if __name__ == "__main__":
    unittest.main()
