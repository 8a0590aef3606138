import base64
import os
import time
import unittest

import harness


png = harness.png


# Writes a board of image elements whose files are in the images folder, then opens it with the
# page's commands recorded from that point on.
OPEN_IMAGE_BOARD = """
const [name, names, columns, side] = arguments;
const t = window.__TOBREL_TEST__;
const board = await t.editing.boards('createNewBoard', name);
const elements = names.map((src, i) => ({id: 'img' + i, type: 'image', x: (i % columns) * (side + 4) - columns * (side + 4) / 2,
  y: Math.floor(i / columns) * (side + 4) - 200, width: side, height: side * 0.75, rotation: 0, zIndex: i,
  src, originalWidth: 64, originalHeight: 48}));
if ((await window.__TOBREL_BRIDGE__.invoke('save_board', {boardData: {board, elements}})) !== true) throw new Error('not written');
t.editing.recordCommands();
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('the board did not open');
// Fit to content: every image is in view.
await t.act('board', 'resetViewport');
return board.id;
"""


# Saves each picture through the real bridge (the back end makes its WebP thumbnail), then opens a
# board of them, zoomed out over all of them from the start, with the page's commands recorded.
SAVE_AND_OPEN_AT_FIT = """
const [pictures, columns] = arguments;
const t = window.__TOBREL_TEST__, bridge = window.__TOBREL_BRIDGE__;
const elements = [];
for (let i = 0; i < pictures.length; i++) {
  const bytes = Uint8Array.from(atob(pictures[i]), (c) => c.charCodeAt(0));
  const saved = await bridge.invoke('save_image', bytes,
    {headers: {'x-image-id': 'small' + i, 'x-image-format': 'original', 'x-background-conversion': 'false'}});
  elements.push({id: 'img' + i, type: 'image', x: (i % columns) * 440, y: Math.floor(i / columns) * 340, width: 400, height: 300,
    rotation: 0, zIndex: i, src: saved.path, thumbnailSrc: saved.thumbnail_path, originalWidth: 400, originalHeight: 300});
}
const board = await t.editing.boards('createNewBoard', 'Small pictures');
const viewport = {zoom: 0.1, panX: columns * 220, panY: Math.ceil(pictures.length / columns) * 170};
if ((await bridge.invoke('save_board', {boardData: {board, elements, viewport}})) !== true) throw new Error('not written');
t.editing.recordCommands();
if (!(await t.editing.boards('loadBoardData', board.id))) throw new Error('the board did not open');
return t.editing.viewport();
"""

# The canvas's colour at the centres of the given pictures (device pixels of the board's canvas).
COLOURS_AT = """
const [fit, which, columns] = arguments;
const canvas = document.querySelector('canvas');
const g = canvas.getContext('2d');
const r = canvas.width / canvas.getBoundingClientRect().width;
return which.map((i) => {
  const x = (i % columns) * 440 + 200, y = Math.floor(i / columns) * 340 + 150;
  const px = Math.round(((x - fit.panX) * fit.zoom + canvas.width / r / 2) * r);
  const py = Math.round(((y - fit.panY) * fit.zoom + canvas.height / r / 2) * r);
  return Array.from(g.getImageData(px, py, 1, 1).data.slice(0, 3));
});
"""


class BoardImagesTest(harness.AppStartsTestCase):
    """Images of the open board in the real window: the unscaled budgets WebKit leaves, the
    bounded number of image reads in flight, and the cloud fallback for a missing local copy."""

    def test_budgets_are_unscaled_without_device_memory(self):
        s = self.start()
        figures = s.test("images")
        self.assertIsNone(figures["deviceMemory"])
        self.assertEqual(figures["budgets"]["full"], 268_435_456)
        self.assertEqual(figures["caches"]["full"]["maxBytes"], 268_435_456)
        self.assertEqual(figures["mip"]["budget"], 64 * 1024 * 1024)

    def test_200_small_pictures_without_thumbnails_are_read_as_small_pixels_a_bounded_number_at_once(self):
        # As boards of older versions and other programs are: no thumbnails. Drawn small, each is
        # made small by the back end from its own file; no whole picture is decoded in the page.
        s = self.start()
        folder = os.path.join(s.data_dir(), "local", "images")
        os.makedirs(folder, exist_ok=True)
        names = []
        for i in range(200):
            names.append(f"e2e_{i}.png")
            with open(os.path.join(folder, names[-1]), "wb") as f:
                f.write(png(64, 48, (i % 256, 80, 160)))
        s.run_async(OPEN_IMAGE_BOARD, "Two hundred images", names, 20, 60)
        s.wait_for("const f = window.__TOBREL_TEST__.images(); return f.small.size === 200 && f.loader.drawable === 200", timeout=120)
        recorded = s.execute("return window.__TOBREL_TEST__.editing.recorded()")
        self.assertEqual([c for c in recorded if c["name"] == "load_image"], [])
        small = s.execute("return window.__TOBREL_TEST__.editing.recordedArgs('load_image_pixels')")
        self.assertEqual({a["imagePath"] for a in small}, set(names))
        most = s.execute("return window.__TOBREL_TEST__.editing.maxInFlight('load_image_pixels')")
        self.assertGreaterEqual(most, 2)
        self.assertLessEqual(most, 32)
        self.assertEqual(s.test("toasts"), [])

    def test_zoomed_out_pictures_are_drawn_from_small_pixels_of_their_thumbnails(self):
        s = self.start()
        colours = [((i * 53) % 256, (i * 97 + 80) % 256, (i * 29 + 160) % 256) for i in range(100)]
        pictures = [base64.b64encode(png(400, 300, c)).decode() for c in colours]
        fit = s.run_async(SAVE_AND_OPEN_AT_FIT, pictures, 10)
        s.wait_for("const f = window.__TOBREL_TEST__.images(); return f.small.size === 100 && f.loader.drawable === 100", timeout=60)
        recorded = s.execute("return window.__TOBREL_TEST__.editing.recorded()")
        small = s.execute("return window.__TOBREL_TEST__.editing.recordedArgs('load_image_pixels')")
        self.assertEqual(len(small), 100)
        self.assertEqual({a["imagePath"] for a in small}, {f"small{i}_thumb.webp" for i in range(100)})
        # No picture's own bytes came into the page.
        self.assertEqual([c for c in recorded if c["name"] == "load_image"], [])
        # Once the view rests, each is drawn from a copy with its outline in it, at the drawn size.
        s.wait_for("return window.__TOBREL_TEST__.canvas.counters().framedMade >= 100", timeout=30)
        time.sleep(0.5)
        which = [0, 9, 45, 90, 99]
        for i, got in zip(which, s.execute(COLOURS_AT, fit, which, 10)):
            for channel, want in zip(got, colours[i]):
                self.assertLessEqual(abs(channel - want), 8, f"picture {i}: {got} against {colours[i]}")
        self.assertEqual(s.test("toasts"), [])

    def test_a_cloud_path_missing_locally_is_asked_of_the_cloud_once(self):
        s = self.start()
        s.run_async(OPEN_IMAGE_BOARD, "Cloud image", ["user/b/c.webp"], 1, 200)
        s.wait_for("return window.__TOBREL_TEST__.toasts().length > 0", timeout=60)
        names = [c["name"] for c in s.execute("return window.__TOBREL_TEST__.editing.recorded()")
                 if c["name"] in ("load_image", "load_cloud_image")]
        self.assertEqual(names, ["load_image", "load_cloud_image"])
        recorded = "return window.__TOBREL_TEST__.editing.recordedArgs(arguments[0])"
        self.assertEqual(s.execute(recorded, "load_image"), [{"imagePath": "c.webp"}])
        self.assertEqual(s.execute(recorded, "load_cloud_image"), [{"storagePath": "user/b/c.webp"}])
        # Signed out, the cloud cannot answer either: one failure toast names the file.
        self.assertEqual([t["title"] for t in s.test("toasts")], ["Image Load Failed"])


if __name__ == "__main__":
    unittest.main()
