"""Pictures as cameras and drawing programs write them, dropped into the real window with real
pointer input: a phone's portrait photo (pixels stored landscape, an EXIF orientation saying turn
a quarter) is placed upright, and a drawing that keeps its colours in style attributes, a
gradient and a class sheet is stored and drawn by the real webview in those colours."""
import os
import struct
import subprocess
import unittest

import harness

OPEN_EMPTY = """
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', arguments[0]);
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('the board did not open');
return board.id;
"""

# The stored file drawn by the webview onto a canvas of its own size; the colours at the given
# points (fractions of the width and height).
DRAW_STORED = r"""
const [name, type, points] = arguments;
const bytes = await window.__TOBREL_BRIDGE__.invoke('load_image', {imagePath: name});
const url = URL.createObjectURL(new Blob([bytes], {type}));
const img = new Image();
img.src = url;
await img.decode();
const canvas = document.createElement('canvas');
canvas.width = img.naturalWidth;
canvas.height = img.naturalHeight;
const g = canvas.getContext('2d');
g.drawImage(img, 0, 0);
URL.revokeObjectURL(url);
return {size: [canvas.width, canvas.height],
        colours: points.map(([fx, fy]) => Array.from(g.getImageData(Math.floor(fx * canvas.width), Math.floor(fy * canvas.height), 1, 1).data))};
"""


def images_on_disk(s):
    folder = os.path.join(s.data_dir(), "local", "images")
    names = os.listdir(folder) if os.path.isdir(folder) else []
    return sorted(n for n in names if not n.startswith(".") and "_thumb" not in n)


def portrait_photo(folder):
    """A 160 x 80 JPEG whose stored top-left quarter is red (the rest grey), tagged with EXIF
    orientation 6, as a phone stores a portrait photo."""
    w, h = 160, 80
    rows = b"".join(b"\x00" + b"".join(bytes((255, 0, 0) if x < w // 4 and y < h // 4 else (128, 128, 128))
                                       for x in range(w)) for y in range(h))
    png_path, jpg_path = os.path.join(folder, "photo.png"), os.path.join(folder, "photo.jpg")
    with open(png_path, "wb") as f:
        f.write(harness._png_of_rows(w, h, rows, 1))
    subprocess.run(["vips", "copy", png_path, jpg_path + "[Q=95,strip]"], check=True)
    with open(jpg_path, "rb") as f:
        jpeg = f.read()
    # Exif APP1 after the start marker: one IFD entry, Orientation (0x0112), SHORT, 6.
    tiff = b"MM\x00\x2a" + struct.pack(">I", 8) + struct.pack(">H", 1) + struct.pack(">HHIHH", 0x0112, 3, 1, 6, 0) + struct.pack(">I", 0)
    payload = b"Exif\x00\x00" + tiff
    with open(jpg_path, "wb") as f:
        f.write(jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload + jpeg[2:])
    return jpg_path


# Left third: a fill in a style attribute; middle: a gradient through style="fill:url(#g)";
# right: a class colour from a <style> sheet. Any outside address is left out.
DRAWING = """<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="90mm" height="30mm" viewBox="0 0 90 30">
  <defs>
    <style type="text/css">.green{fill:#00c000;background:url(https://example.invalid/x.png)}</style>
    <linearGradient id="g"><stop offset="0" style="stop-color:#0000ff"/><stop offset="1" style="stop-color:#0000ff"/></linearGradient>
  </defs>
  <rect x="0" y="0" width="30" height="30" style="fill:#ff0000;stroke:none"/>
  <rect x="30" y="0" width="30" height="30" style="fill:url(#g)"/>
  <rect x="60" y="0" width="30" height="30" class="green"/>
</svg>
"""


class WorldPicturesTest(harness.AppStartsTestCase):
    def test_a_portrait_photo_is_placed_upright(self):
        s = self.start()
        s.run_async(OPEN_EMPTY, "Photo")
        path = portrait_photo(s.env.root)
        self.assertEqual(harness.drag_file(self.display, path, "Tobrel"), 0, s.output())
        s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === 1", 60)
        e = s.execute("return window.__TOBREL_TEST__.editing.elements()[0]")
        # The element has the portrait shape a viewer shows: 80 x 160 as stored, its box alike.
        self.assertEqual((e["originalWidth"], e["originalHeight"]), (80, 160), e)
        self.assertAlmostEqual(e["width"] / e["height"], 0.5, delta=0.01, msg=e)
        names = images_on_disk(s)
        self.assertEqual(len(names), 1, names)
        drawn = s.run_async(DRAW_STORED, names[0], "image/png", [[0.9, 0.05], [0.1, 0.95]])
        self.assertEqual(drawn["size"], [80, 160], drawn)
        top_right, bottom_left = drawn["colours"]
        self.assertTrue(top_right[0] > 200 and top_right[1] < 60, drawn)  # the red corner, turned
        self.assertTrue(abs(bottom_left[0] - 128) < 30 and abs(bottom_left[1] - 128) < 30, drawn)
        harness.shot(self.display, "world-pictures-portrait-photo")

    def test_a_drawing_keeps_its_style_colours(self):
        s = self.start()
        s.run_async(OPEN_EMPTY, "Drawing")
        path = os.path.join(s.env.root, "drawing.svg")
        with open(path, "w") as f:
            f.write(DRAWING)
        self.assertEqual(harness.drag_file(self.display, path, "Tobrel"), 0, s.output())
        s.wait_for("return window.__TOBREL_TEST__.editing.elements().length === 1", 60)
        e = s.execute("return window.__TOBREL_TEST__.editing.elements()[0]")
        # 90 x 30 mm at 96 per inch.
        self.assertEqual((e["originalWidth"], e["originalHeight"]), (340, 113), e)
        names = images_on_disk(s)
        self.assertEqual(len(names), 1, names)
        with open(os.path.join(s.data_dir(), "local", "images", names[0]), "rb") as f:
            stored = f.read()
        self.assertIn(b"<style", stored)
        self.assertNotIn(b"example.invalid", stored)
        drawn = s.run_async(DRAW_STORED, names[0], "image/svg+xml", [[1 / 6, 0.5], [0.5, 0.5], [5 / 6, 0.5]])
        red, blue, green = drawn["colours"]
        self.assertEqual(red[:3], [255, 0, 0], drawn)
        self.assertEqual(blue[:3], [0, 0, 255], drawn)
        self.assertEqual(green[:3], [0, 192, 0], drawn)
        harness.shot(self.display, "world-pictures-drawing")


if __name__ == "__main__":
    unittest.main()
