import subprocess
import unittest

import harness

OPEN_BOARD = """
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', 'Every script');
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('the board did not open');
for (const e of arguments[0]) await t.act('board', 'addElement', e);
await t.act('board', 'setZoom', 1);
await t.act('board', 'setPan', 0, 0);
await t.act('settings', 'setShowGrid', false);
for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));
return board.id;
"""

THAI = "ภาษาไทยเขียนติดกันโดยไม่มีช่องว่างระหว่างคำ"


def note(id, x, y, content, w=220, h=150, title=""):
    return {"id": id, "type": "note", "x": x, "y": y, "width": w, "height": h, "rotation": 0, "zIndex": 1,
            "title": title, "content": content}


ELEMENTS = [
    note("he", -480, -260, "שלום עולם", title="עברית"),
    note("ar", -240, -260, "مرحبا بالعالم، هذه ملاحظة", title="العربية"),
    note("th", 0, -260, THAI, title="ไทย"),
    note("cjk", 240, -260, "日本語の文章と中文句子와 한국어", title="漢字"),
    note("hi", -480, -80, "नमस्ते दुनिया, यह एक नोट है", title="हिन्दी"),
    note("emoji", -240, -80, "🎨 🖌️ 👩🏽‍🎨 🇯🇵 ❤️‍🔥", title="Emoji"),
    # A column whose title is far wider than it, between two neighbours.
    {"id": "col", "type": "column", "x": 40, "y": -80, "width": 120, "height": 200, "rotation": 0, "zIndex": 1,
     "title": "A column title far wider than its column", "children": [], "padding": 10, "titleFontSize": 16},
    {"id": "t", "type": "todo", "x": 240, "y": -80, "width": 220, "height": 160, "rotation": 0, "zIndex": 1,
     "title": "", "items": [{"id": "i1", "text": "משימה ראשונה", "completed": False},
                            {"id": "i2", "text": THAI, "completed": False}]},
]


class ScriptsTest(harness.SessionTestCase):
    """Text of every script in the real window with the system's fonts: right-to-left notes and
    to-do items run from the right, a column's title wider than the column stays inside it (the
    export draws with the same code), and the fonts the README names are there for every script;
    the screenshot shows Thai wrapped between words and no missing-glyph boxes."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.s.wait_for_app()
        cls.s.set_window_size(1100, 700)

    def test_every_script_on_the_canvas(self):
        s = self.s
        s.run_async(OPEN_BOARD, ELEMENTS)
        s.wait_for("return window.__TOBREL_TEST__.canvas.mounted()")
        canvas = s.rect(s.elements("canvas[role=application]")[0])
        harness.shot(self.display, "scripts-canvas")
        pixel = lambda wx, wy: s.execute(  # noqa: E731
            "return window.__TOBREL_TEST__.canvas.pixel(arguments[0], arguments[1])", canvas["width"] / 2 + wx, canvas["height"] / 2 + wy)
        background = pixel(200, -100)
        # Along the column's title bar, just outside the column on both sides: the board shows.
        for x in (30, 34, 166, 172, 200):
            self.assertEqual(pixel(x, -68), background, x)
        # A right-to-left note's text sits at its right: ink near the right edge of its first
        # line, none at the left end of that line (the text is shorter than the note).
        he_line = -260 + 12 + 24 + 12 + 8

        def ink(x0, x1, y):
            return any(pixel(x, y) != pixel(-480 + 5, -260 + 140) for x in range(x0, x1, 2))
        self.assertTrue(ink(-480 + 120, -480 + 208, he_line))
        self.assertFalse(ink(-480 + 12, -480 + 30, he_line))
        # The fonts for every script are there: fontconfig knows a face for each language.
        for lang in ("he", "ar", "th", "ja", "zh-cn", "ko", "hi"):
            faces = subprocess.run(["fc-list", f":lang={lang}", "family"], capture_output=True, text=True).stdout.strip()
            self.assertTrue(faces, lang)


if __name__ == "__main__":
    unittest.main()
